// The model of a binary (Excel 97-2003) workbook and its serializer: sheets
// of rows and cells, the shared string table, fonts, cell formats, number
// formats, the colour palette, pictures and page setup, written as one BIFF8
// record stream ("Workbook").
//
// Shared tables are de-duplicated (equal strings, fonts, formats are stored
// once) and each is guarded by its own lock, so that sheets can be filled
// on several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "export/excel/biff_drawing.h"
#include "export/excel/biff_stream.h"

namespace lapora {

class TBiffLinkTable;
class TBiffRC4;

// A formatting run: from character Pos on, the text uses font Font.
struct TBiffRun {
  std::uint16_t Pos = 0;
  std::uint16_t Font = 0;
  bool operator==(const TBiffRun&) const = default;
};

// A BIFF8 Unicode string.
class TBiffUCS {
 public:
  // The format's limit for texts in cells.
  static constexpr std::size_t kMaxCellText = 32767;

  TBiffUCS() = default;
  explicit TBiffUCS(std::u16string text, int lenBytes = 2, bool compress = true)
      : Text(std::move(text)), LenBytes(lenBytes), Compress(compress) {}

  std::u16string Text;
  int LenBytes = 2;      // width of the character count: 1 or 2 bytes
  bool Compress = true;  // characters up to 255 may be written as single bytes
  std::vector<TBiffRun> Runs;

  bool Wide() const;  // written with 16-bit characters
  // Writes the string. With `continuable` it may be cut over CONTINUE
  // records as the shared string table allows: the header is never cut, a
  // continued character part repeats the 8/16-bit option byte.
  void Write(TBiffStream& s, bool continuable) const {
    Write(s, Text, Runs, LenBytes, Compress, continuable);
  }
  static void Write(TBiffStream& s, std::u16string_view text, std::span<const TBiffRun> runs, int lenBytes,
                    bool compress, bool continuable);
  bool operator==(const TBiffUCS& o) const { return Text == o.Text && Runs == o.Runs; }
};

struct TBiffFont {
  std::u16string Name = u"Arial";
  std::uint16_t Height = 240;  // twips
  bool Italic = false, StrikeOut = false;
  std::uint16_t Color = 0x7FFF;  // palette index (0x7FFF: the window text colour)
  std::uint16_t Weight = 400;
  std::uint8_t Underline = 0;
  std::uint8_t Family = 0;
  std::uint8_t Charset = 0;
  bool operator==(const TBiffFont&) const = default;
};

// Border line styles.
enum : std::uint8_t {
  kBorderNone = 0,
  kBorderThin = 1,
  kBorderMedium = 2,
  kBorderDashed = 3,
  kBorderDotted = 4,
  kBorderThick = 5,
  kBorderDouble = 6,
  kBorderHair = 7,
  kBorderMediumDashed = 8,
  kBorderDashDot = 9,
  kBorderMediumDashDot = 10,
  kBorderDashDotDot = 11,
  kBorderMediumDashDotDot = 12
};

// A cell (or style) format.
struct TBiffXF {
  std::uint16_t Font = 0;    // index as handed out by AddFont
  std::uint16_t Format = 0;  // number format number
  bool Locked = true, Hidden = false;
  bool Style = false;           // a style format
  std::uint16_t Parent = 4095;  // 4095 for style formats
  std::uint8_t HAlign = 1;      // 1 left, 2 centre, 3 right, 5 justify
  bool Wrap = true;
  std::uint8_t VAlign = 0;  // 0 top, 1 centre, 2 bottom
  bool JustLast = false;
  std::uint8_t Rotation = 0;  // 0..90 counter-clockwise, 91..180 clockwise
  std::uint8_t Indent = 0;
  bool Shrink = false;
  std::uint8_t ReadingOrder = 0;  // 0 context, 1 left-to-right, 2 right-to-left
  // Attributes this format sets: bit 0 number format, 1 font, 2 alignment,
  // 3 borders, 4 fill, 5 protection.
  std::uint8_t Used = 0;
  std::uint8_t LeftStyle = 0, RightStyle = 0, TopStyle = 0, BottomStyle = 0, DiagStyle = 0;
  std::uint8_t LeftColor = 0, RightColor = 0, TopColor = 0, BottomColor = 0, DiagColor = 0;
  std::uint8_t DiagFlags = 0;
  std::uint8_t Pattern = 0;
  std::uint8_t PatternFore = 64, PatternBack = 65;
  bool operator==(const TBiffXF&) const = default;
};

enum class TBiffCellKind : std::uint8_t { Blank, Text, Number, Formula };

// One cell. Text cells keep their shared-string index, formula cells the
// index of their tokens in the sheet.
struct TBiffCell {
  std::uint16_t Row = 0;
  std::uint16_t Col = 0;
  std::uint16_t XF = 15;
  TBiffCellKind Kind = TBiffCellKind::Blank;
  union {
    std::uint32_t SST;
    double Number;
    std::uint32_t Formula;
  };
  TBiffCell() : Number(0) {}
};

struct TBiffRow {
  std::uint16_t Row = 0;
  std::uint16_t Height = 0;  // twips; 0: the default height
  std::uint8_t Outline = 0;
  bool Hidden = false;
  std::uint16_t XF = 15;
};

struct TBiffColInfo {
  std::uint16_t Col = 0;
  std::uint16_t Width = 0;  // 1/256 of the width of "0"
};

struct TBiffPageSetup {
  std::uint16_t PaperSize = 9;  // A4
  std::uint16_t Scale = 100;
  std::uint16_t StartPage = 0;
  std::uint16_t FitWidth = 1, FitHeight = 1;
  bool LeftToRight = false;
  bool Portrait = true;
  bool NoColor = false, Draft = false, Notes = false;
  bool UsePageNumber = true;
  bool EndNotes = false;
  std::uint8_t Errors = 1;  // print errors as blank
  std::uint16_t HResolution = 300, VResolution = 300;
  double HeaderMargin = 0, FooterMargin = 0;
  std::uint16_t Copies = 1;
};

struct TBiffWindow2 {
  std::uint16_t Options = 0x06B6;
  static constexpr std::uint16_t kGridLines = 0x0002;
};

struct TBiffMergedRange {
  std::uint16_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class TBiffWorkbook;

class TBiffSheet {
 public:
  static constexpr int kMaxRow = 65535;
  static constexpr int kMaxCol = 255;

  std::u16string Name = u"Sheet";
  std::uint8_t Visibility = 0;  // visible
  std::uint8_t SheetType = 0;   // worksheet
  TBiffPageSetup PageSetup;
  TBiffWindow2 Window2;
  double LeftMargin = 0.75, TopMargin = 1, RightMargin = 0.75, BottomMargin = 1;  // inches

  // Appends a cell to its row (a second cell at one position is not merged
  // with the first). Positions outside the sheet raise EBiffError.
  void AddBlank(int row, int col, std::uint16_t xf);
  void AddText(int row, int col, std::uint16_t xf, std::uint32_t sst);  // counts a text cell
  void AddNumber(int row, int col, std::uint16_t xf, double value);
  void AddFormula(int row, int col, std::uint16_t xf, std::vector<std::uint8_t> tokens);
  void SetColWidth(int col, std::uint16_t width);  // columns 0 to 254, others ignored
  // Rows 0 to 65534. A row that has a height but no cell when it is written
  // gets a blank cell in the first column (readers drop rows without cells).
  void SetRowHeight(int row, std::uint16_t height);

  // From now on the records of finished rows go into `cells` (a stream the
  // workbook keeps for this, see TBiffWorkbook::CellStream) as soon as
  // FlushRowsBefore says they are finished, and leave memory. Sheets are
  // made one after the other: no other sheet may write into `cells` until
  // this one is written.
  void StreamCells(TBiffStream& cells);
  // With StreamCells: the rows above `row` are complete; those that can no
  // longer share a block with later rows are written (all of them for
  // kMaxRow + 1: the sheet is finished). Cells and heights for rows above
  // `row` raise EBiffError afterwards.
  void FlushRowsBefore(int row);
  // Single cells are ignored; reversed ranges raise EBiffError.
  void AddMergedRange(int left, int top, int right, int bottom);
  void AddPageBreak(int row);
  void AddPicture(const TEscherShape& shape);

  const std::vector<TBiffMergedRange>& MergedRanges() const { return merged_; }
  const std::vector<std::uint16_t>& PageBreaks() const { return breaks_; }
  const std::vector<TBiffColInfo>& Columns() const { return cols_; }
  TEscherGroup* Drawing() const { return drawing_.get(); }
  std::uint32_t TextCells() const { return textCells_; }
  int FirstRow() const { return firstRow_; }
  int LastRow() const { return lastRow_; }
  int FirstCol() const { return firstCol_; }
  int LastCol() const { return lastCol_; }

 private:
  friend class TBiffWorkbook;
  TBiffCell& NewCell(int row, int col, std::uint16_t xf, TBiffCellKind kind);
  TBiffRow& RowAt(int row);
  void SortCells();
  // Writes the rows [rowsFrom_, end) of rows_ (whole blocks) and their
  // cells; with `consume` they leave memory.
  void WriteBlocks(TBiffStream& s, std::size_t end, bool consume);
  // The columns of the dimensions take in the blank cell of rows without cells.
  void CountEmptyRows();
  void Write(TBiffStream& s, std::uint64_t* boundSheetPos);

  // By row number, every row with a cell or a height; those before
  // rowsFrom_ are written (with StreamCells).
  std::vector<TBiffRow> rows_;
  std::size_t rowsFrom_ = 0;
  // The cells of the rows not yet written: those before cellsFrom_ are.
  std::vector<TBiffCell> cells_;
  std::size_t cellsFrom_ = 0;
  bool cellsInRowOrder_ = true;
  TBiffStream* part_ = nullptr;  // with StreamCells: where the written rows went
  std::uint64_t partBegin_ = 0, partEnd_ = 0;
  int writtenBelow_ = 0;  // rows below this can no longer change
  std::vector<TBiffColInfo> cols_;
  std::vector<TBiffMergedRange> merged_;
  std::vector<std::uint16_t> breaks_;
  std::vector<std::vector<std::uint8_t>> formulas_;
  std::unique_ptr<TEscherGroup> drawing_;
  std::uint32_t textCells_ = 0;
  int firstRow_ = -1, lastRow_ = -1, firstCol_ = -1, lastCol_ = -1;
};

class TBiffWorkbook {
 public:
  // With `useFile` the cells of sheets made with StreamCells go to a
  // temporary file in `tempDir` (the system's temporary folder when empty).
  explicit TBiffWorkbook(bool useFile = false, std::string tempDir = {});
  ~TBiffWorkbook();
  TBiffWorkbook(const TBiffWorkbook&) = delete;
  TBiffWorkbook& operator=(const TBiffWorkbook&) = delete;

  // Takes the sheet; answers its position.
  int AddSheet(std::unique_ptr<TBiffSheet> sheet);
  int SheetCount() const;
  TBiffSheet& Sheet(int i) const { return *sheets_[std::size_t(i)]; }

  // Answers the shared-string index of an equal string, adding it when new.
  // Texts longer than a cell can hold are cut.
  std::uint32_t AddString(const TBiffUCS& s) { return AddString(s.Text, s.Runs); }
  std::uint32_t AddString(std::u16string_view text, std::span<const TBiffRun> runs = {});
  std::size_t StringCount() const;
  TBiffUCS String(std::size_t i) const;

  // The index of an equal font; the fifth position is never handed out.
  std::uint16_t AddFont(const TBiffFont& f);
  std::size_t FontCount() const { return fonts_.size(); }
  std::uint16_t AddXF(const TBiffXF& xf);
  std::size_t XFCount() const { return xfs_.size(); }
  const TBiffXF& XF(std::size_t i) const { return xfs_[i]; }
  // A number format by its text (the number of an equal one, else the next
  // free number from 164). Texts are cut to 255 characters.
  std::uint16_t AddFormat(std::u16string_view text);
  // An explicit number; raises "Format #%d already exists" when it is taken.
  void AddFormat(std::uint16_t number, std::u16string_view text);
  // The palette index of a colour (see the palette rule in the .cpp).
  std::uint8_t AddColor(std::uint32_t color);
  std::uint32_t PaletteColor(int i) const { return palette_[std::size_t(i)]; }
  int PaletteCount() const { return int(palette_.size()); }
  // A PNG picture; answers its 1-based blip number.
  std::uint32_t AddPicture(std::vector<std::uint8_t> png) { return pictures_.AddBlip(std::move(png)); }
  const TEscherStorage& Pictures() const { return pictures_; }

  // The table of sheets that formulas name (made on first use).
  TBiffLinkTable& Links();
  bool HasLinks() const { return links_ != nullptr; }

  // Encrypts the written stream with this password; empty turns it off.
  // 256 characters or more raise.
  void SetPassword(std::u16string_view password);

  // The stream the cells of sheets go into while they are made (see
  // TBiffSheet::StreamCells), made on first use.
  TBiffStream& CellStream();

  // Writes the whole workbook into `s` (the streamed cells of sheets by
  // reference: the workbook must stay while `s` is read).
  void SaveToStream(TBiffStream& s);
  // After SaveToStream: what the workbook held for writing leaves memory
  // (sheets, strings, pictures); CopyStream still works.
  void ReleaseModel();
  // Hands the bytes of `s`, written by SaveToStream, to `sink`: encrypted
  // when a password is set.
  void CopyStream(TBiffStream& s, const TBiffStream::Sink& sink);
  // Writes the whole workbook into `s` and answers the stream's bytes,
  // encrypted when a password is set.
  std::vector<std::uint8_t> Save(TBiffStream& s);

 private:
  // A shared string: its characters and runs in the pools below.
  struct SstEntry {
    std::uint32_t Offset = 0, Length = 0, FirstRun = 0, RunCount = 0;
  };
  std::size_t SstHash(const SstEntry& e) const;
  bool SstEqual(const SstEntry& a, const SstEntry& b) const;
  void SstGrow();

  void WriteGlobals(TBiffStream& s, std::vector<std::uint64_t>& boundSheetPos);
  std::vector<std::u16string> SheetNames() const;

  mutable std::mutex sheetLock_, sstLock_, fontLock_, xfLock_, formatLock_, paletteLock_, linkLock_;
  std::vector<std::unique_ptr<TBiffSheet>> sheets_;
  // Shared strings are kept flat: millions of cells with many distinct texts
  // cost little more than their characters.
  std::vector<SstEntry> sst_;
  std::u16string sstChars_;
  std::vector<TBiffRun> sstRuns_;
  std::vector<std::uint32_t> sstTable_;  // open addressing: string index + 1, 0 when free
  std::vector<TBiffFont> fonts_;
  std::vector<TBiffXF> xfs_;
  std::unordered_multimap<std::size_t, std::uint16_t> xfIndex_;
  std::vector<std::pair<std::uint16_t, std::u16string>> formats_;
  std::uint16_t nextFormat_ = 164;
  std::vector<std::uint32_t> palette_;
  TEscherStorage pictures_;
  std::unique_ptr<TBiffLinkTable> links_;
  std::u16string password_;
  std::unique_ptr<TBiffRC4> rc4_;
  bool useFile_;
  std::string tempDir_;
  std::unique_ptr<TBiffStream> cellStream_;
};

// A sheet name a reader accepts: the characters : \ / ? * [ ] and control
// characters become "_", a leading or trailing apostrophe is dropped, the
// name is cut to 31 characters, and an empty name becomes "Sheet".
std::u16string BiffSheetName(std::u16string_view name);

}  // namespace lapora
