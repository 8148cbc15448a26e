/*
 * Builds a binary workbook from a model of fonts, number formats, cell styles, a shared string
 * table, a colour palette and sheets, and writes it as BIFF records into a TBiffStream. A sheet
 * either keeps its rows and cells in memory until Write, or, after StreamCells, flushes finished
 * row blocks early into a shared cell stream that Write later takes over by reference. The
 * workbook's Add* methods find or add an entry under their own mutex and return the index that
 * cells and styles refer to. SaveToStream writes the globals, remembering where each sheet's
 * offset goes, then each sheet patches that offset as it starts. CopyStream and Save then hand out
 * the bytes, encrypting record data when a password is set.
 */
#include "export/excel/biff_workbook.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "export/excel/biff_formula.h"
#include "export/excel/biff_rc4.h"
#include "platform/graphics.h"

namespace lapora {

namespace {

// Record types.
enum : std::uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kCalcCount = 0x000C,
  kCalcMode = 0x000D,
  kPrecision = 0x000E,
  kRefMode = 0x000F,
  kDelta = 0x0010,
  kIteration = 0x0011,
  kProtect = 0x0012,
  kPassword = 0x0013,
  kHeader = 0x0014,
  kFooter = 0x0015,
  kExternSheet = 0x0017,
  kWindowProtect = 0x0019,
  kHPageBreaks = 0x001B,
  kDateMode = 0x0022,
  kLeftMargin = 0x0026,
  kRightMargin = 0x0027,
  kTopMargin = 0x0028,
  kBottomMargin = 0x0029,
  kPrintHeaders = 0x002A,
  kPrintGridLines = 0x002B,
  kFilePass = 0x002F,
  kFont = 0x0031,
  kWindow1 = 0x003D,
  kBackup = 0x0040,
  kCodePage = 0x0042,
  kDefColWidth = 0x0055,
  kWriteAccess = 0x005C,
  kSaveRecalc = 0x005F,
  kColInfo = 0x007D,
  kGuts = 0x0080,
  kWsBool = 0x0081,
  kGridSet = 0x0082,
  kHCenter = 0x0083,
  kVCenter = 0x0084,
  kBoundSheet = 0x0085,
  kCountry = 0x008C,
  kHideObj = 0x008D,
  kPalette = 0x0092,
  kSetup = 0x00A1,
  kMms = 0x00C1,
  kDbCell = 0x00D7,
  kBookBool = 0x00DA,
  kXF = 0x00E0,
  kInterfaceHdr = 0x00E1,
  kInterfaceEnd = 0x00E2,
  kMergedCells = 0x00E5,
  kMsoDrawingGroup = 0x00EB,
  kMsoDrawing = 0x00EC,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kTabId = 0x013D,
  kUsesElfs = 0x0160,
  kDsf = 0x0161,
  kSupBook = 0x01AE,
  kProt4Rev = 0x01AF,
  kRefreshAll = 0x01B7,
  kProt4RevPass = 0x01BC,
  kDimensions = 0x0200,
  kBlank = 0x0201,
  kNumber = 0x0203,
  kRow = 0x0208,
  kDefaultRowHeight = 0x0225,
  kWindow2 = 0x023E,
  kStyle = 0x0293,
  kBof = 0x0809,
  kObj = 0x005D
};

// The first eight palette entries. AddColor searches the palette from index 7 only, so indexes
// below 7 are never returned by it.
constexpr std::uint32_t kFixedColors[8] = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00,
                                           0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00};

// The version word, then `type` for the substream that follows. Callers pass 0x0005 for the
// globals and 0x0010 for each sheet.
void WriteBof(TBiffStream& s, std::uint16_t type) {
  s.BeginRecord(kBof);
  s.WriteU16(0x0600);
  s.WriteU16(type);
  s.WriteU16(8211);
  s.WriteU16(1997);
  s.WriteU32(0xC009);
  s.WriteU32(0x0306);
}

// A record whose whole data is one double, as used for DELTA and the four margins.
void WriteDoubleRecord(TBiffStream& s, std::uint16_t type, double v) {
  s.BeginRecord(type);
  s.WriteDouble(v);
}

// The 20 data bytes of an XF record.
void PackXF(const TBiffXF& x, std::uint8_t out[20]) {
  // Little-endian store at byte offset `at`; put32 is two of these, low half first.
  auto put16 = [&](int at, std::uint32_t v) {
    out[at] = std::uint8_t(v);
    out[at + 1] = std::uint8_t(v >> 8);
  };
  auto put32 = [&](int at, std::uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  // Font and number format indexes, then the protection and style bits with the parent XF index in
  // the upper 12 bits of the word.
  put16(0, x.Font);
  put16(2, x.Format);
  put16(4, (x.Locked ? 1u : 0u) | (x.Hidden ? 2u : 0u) | (x.Style ? 4u : 0u) |
               (std::uint32_t(x.Parent & 0xFFF) << 4));
  out[6] = std::uint8_t((x.HAlign & 7) | (x.Wrap ? 8 : 0) | ((x.VAlign & 7) << 4) | (x.JustLast ? 0x80 : 0));
  out[7] = x.Rotation;
  out[8] = std::uint8_t((x.Indent & 0xF) | (x.Shrink ? 0x10 : 0) | ((x.ReadingOrder & 3) << 6));
  // For a style XF the used-attribute bits are stored inverted. For example, Used = 2 on a style
  // XF gives ~2 = 0xFD, masked to 0x3D and shifted to 0xF4.
  const std::uint8_t used = x.Style ? std::uint8_t(~x.Used) : x.Used;
  out[9] = std::uint8_t((used & 0x3F) << 2);
  // Four 4-bit border styles, two 7-bit colours and 2 diagonal flags fill exactly 32 bits (16 + 14
  // + 2).
  put32(10, std::uint32_t(x.LeftStyle & 0xF) | (std::uint32_t(x.RightStyle & 0xF) << 4) |
                (std::uint32_t(x.TopStyle & 0xF) << 8) | (std::uint32_t(x.BottomStyle & 0xF) << 12) |
                (std::uint32_t(x.LeftColor & 0x7F) << 16) | (std::uint32_t(x.RightColor & 0x7F) << 23) |
                (std::uint32_t(x.DiagFlags & 3) << 30));
  // Three 7-bit colours and a 4-bit diagonal style take bits 0 to 24. The 6-bit fill pattern
  // starts at bit 26, so bit 25 stays 0.
  put32(14, std::uint32_t(x.TopColor & 0x7F) | (std::uint32_t(x.BottomColor & 0x7F) << 7) |
                (std::uint32_t(x.DiagColor & 0x7F) << 14) | (std::uint32_t(x.DiagStyle & 0xF) << 21) |
                (std::uint32_t(x.Pattern & 0x3F) << 26));
  // Pattern foreground and background palette indexes, 7 bits each.
  put16(18, std::uint32_t(x.PatternFore & 0x7F) | (std::uint32_t(x.PatternBack & 0x7F) << 7));
}

// Hashes raw bytes with the standard string_view hash. Callers use it only to narrow a search and
// still compare entries for equality.
std::size_t HashBytes(const void* p, std::size_t n) {
  return std::hash<std::string_view>()(std::string_view(static_cast<const char*>(p), n));
}

}  // namespace

// ---- strings ------------------------------------------------------------------------------------------

bool TBiffUCS::Wide() const {
  // Without compression every character takes two bytes. With it, two are used only when some
  // character lies above 0xFF.
  if (!Compress) return true;
  for (char16_t c : Text)
    if (c > 0xFF) return true;
  return false;
}

// Writes a count of `lenBytes` bytes, a flags byte (bit 0 for two-byte characters, bit 3 for
// runs), the run count when there are runs, the characters, then each run's position and font.
// With `continuable` the string may cross into CONTINUE records: the header never splits, each
// CONTINUE that starts inside the characters repeats the width flag, and no 4-byte run is split.
// Without it, no record space is checked here.
void TBiffUCS::Write(TBiffStream& s, std::u16string_view text, std::span<const TBiffRun> runs, int lenBytes,
                     bool compress, bool continuable) {
  bool wide = !compress;
  for (std::size_t i = 0; i < text.size() && !wide; ++i) wide = text[i] > 0xFF;
  const std::size_t n = text.size();
  // For example, a 2-byte count with runs gives a header of 2 + 1 + 2 = 5 bytes.
  const std::size_t header = std::size_t(lenBytes) + 1 + (runs.empty() ? 0 : 2);
  // A continued string first needs room for the header plus one character. With 4 bytes free, a
  // header of 3 and wide characters need 5, so a CONTINUE is started before the count is written.
  const std::size_t charBytes = wide ? 2 : 1;
  // The header and at least one character go into one record.
  if (continuable && s.RecordSpace() < header + (n ? charBytes : 0)) s.Continue();
  if (lenBytes == 1)
    s.WriteU8(std::uint8_t(n));
  else
    s.WriteU16(std::uint16_t(n));
  // The width is decided once for the whole string, so a single character above 0xFF makes every
  // character two bytes.
  s.WriteU8(std::uint8_t((wide ? 1 : 0) | (runs.empty() ? 0 : 8)));
  if (!runs.empty()) s.WriteU16(std::uint16_t(runs.size()));
  // Characters are converted through this buffer: up to 512 narrow or 256 wide per pass.
  std::uint8_t buf[512];
  std::size_t done = 0;
  while (done < n) {
    std::size_t space = s.RecordSpace();
    // When not even one character fits, a new CONTINUE begins with the width flag before the
    // characters go on.
    if (continuable && space < charBytes) {
      s.Continue();
      s.WriteU8(wide ? 1 : 0);
      space = s.RecordSpace();
    }
    std::size_t k = std::min(n - done, sizeof buf / charBytes);
    // Only whole characters fit in a record. With 7 bytes free and wide characters, k = 3 (6
    // bytes), and the next pass finds 1 byte, less than 2, and continues.
    if (continuable && k > space / charBytes) k = space / charBytes;
    for (std::size_t i = 0; i < k; ++i) {
      const char16_t c = text[done + i];
      if (wide) {
        buf[2 * i] = std::uint8_t(c);
        buf[2 * i + 1] = std::uint8_t(c >> 8);
      } else {
        buf[i] = std::uint8_t(c);
      }
    }
    s.Write(buf, k * charBytes);
    done += k;
  }
  for (const TBiffRun& r : runs) {
    // Each run is 4 bytes and is moved whole into a new CONTINUE when it would not fit.
    if (continuable && s.RecordSpace() < 4) s.Continue();
    s.WriteU16(r.Pos);
    s.WriteU16(r.Font);
  }
}

std::u16string BiffSheetName(std::u16string_view name) {
  std::u16string out;
  for (char16_t c : name) {
    if (c < 0x20 || c == u':' || c == u'\\' || c == u'/' || c == u'?' || c == u'*' || c == u'[' || c == u']')
      c = u'_';
    out += c;
  }
  while (!out.empty() && out.front() == u'\'') out.erase(out.begin());
  // The cut comes before trailing apostrophes are stripped, so a cut ending on an apostrophe still
  // loses it.
  if (out.size() > 31) {
    out.resize(31);
    // Dropping a lone high surrogate leaves 30 units rather than half a pair.
    if (out.back() >= 0xD800 && out.back() <= 0xDBFF) out.pop_back();  // no half of a pair
  }
  while (!out.empty() && out.back() == u'\'') out.pop_back();
  // A name made only of apostrophes, or an empty one, ends up as "Sheet".
  if (out.empty()) out = u"Sheet";
  return out;
}

// ---- sheets -------------------------------------------------------------------------------------------

TBiffRow& TBiffSheet::RowAt(int row) {
  // Finds or inserts the row entry among rows not yet written ([rowsFrom_, end), kept sorted by
  // row). A row below writtenBelow_ has already gone to the cell stream and can take nothing more.
  if (row < writtenBelow_) throw EBiffError("Assertion failure");
  // Rows that arrive in ascending order are simply appended; only an out-of-order row pays for the
  // search and insert below.
  if (rows_.size() == rowsFrom_ || rows_.back().Row < row) {
    rows_.emplace_back();
    rows_.back().Row = std::uint16_t(row);
    return rows_.back();
  }
  if (rows_.back().Row == row) return rows_.back();
  // The search covers only the unwritten part, since written rows may already be erased or fixed.
  auto it = std::lower_bound(rows_.begin() + std::ptrdiff_t(rowsFrom_), rows_.end(), row,
                             [](const TBiffRow& r, int v) { return r.Row < v; });
  if (it != rows_.end() && it->Row == row) return *it;
  it = rows_.insert(it, TBiffRow{});
  it->Row = std::uint16_t(row);
  return *it;
}

TBiffCell& TBiffSheet::NewCell(int row, int col, std::uint16_t xf, TBiffCellKind kind) {
  // Cells are appended as they come; a second cell at the same position is added too, not merged.
  // The row gets an entry and the used range widens to include the cell.
  if (row < 0 || row > kMaxRow || col < 0 || col > kMaxCol) throw EBiffError("Assertion failure");
  RowAt(row);
  // Only a row going backwards breaks order. Columns within one row may come in any order, because
  // SortCells orders by row alone.
  if (cells_.size() > cellsFrom_ && cells_.back().Row > row) cellsInRowOrder_ = false;
  TBiffCell& c = cells_.emplace_back();
  c.Row = std::uint16_t(row);
  c.Col = std::uint16_t(col);
  c.XF = xf;
  c.Kind = kind;
  if (firstRow_ < 0 || row < firstRow_) firstRow_ = row;
  if (row > lastRow_) lastRow_ = row;
  if (firstCol_ < 0 || col < firstCol_) firstCol_ = col;
  if (col > lastCol_) lastCol_ = col;
  return c;
}

void TBiffSheet::AddBlank(int row, int col, std::uint16_t xf) {
  NewCell(row, col, xf, TBiffCellKind::Blank);
}

void TBiffSheet::AddText(int row, int col, std::uint16_t xf, std::uint32_t sst) {
  // Counts every text cell, repeats of one string included. The total goes into the SST header as
  // the number of references.
  NewCell(row, col, xf, TBiffCellKind::Text).SST = sst;
  ++textCells_;
}

void TBiffSheet::AddNumber(int row, int col, std::uint16_t xf, double value) {
  NewCell(row, col, xf, TBiffCellKind::Number).Number = value;
}

void TBiffSheet::AddFormula(int row, int col, std::uint16_t xf, std::vector<std::uint8_t> tokens) {
  // The token length is a 16-bit field, and the fixed part of the record is 22 bytes (6 for
  // position and XF, 8 result, 2 flags, 4 zero, 2 length). Capping the tokens at 0xFFFF - 22 keeps
  // the record's data within 0xFFFF.
  if (tokens.size() > 0xFFFF - 22) throw EBiffError("Assertion failure");
  // The cell keeps an index into formulas_; the tokens live there until written.
  NewCell(row, col, xf, TBiffCellKind::Formula).Formula = std::uint32_t(formulas_.size());
  formulas_.push_back(std::move(tokens));
}

void TBiffSheet::SetColWidth(int col, std::uint16_t width) {
  // Columns outside 0..254 are ignored silently; a column already set only gets its width changed.
  if (col < 0 || col > 254) return;
  for (TBiffColInfo& c : cols_)
    if (c.Col == col) {
      c.Width = width;
      return;
    }
  cols_.push_back({std::uint16_t(col), width});
}

void TBiffSheet::SetRowHeight(int row, std::uint16_t height) {
  // Rows outside 0..65534 are ignored silently.
  if (row < 0 || row > 65534) return;
  RowAt(row).Height = height;
  // The row is kept, with a cell of its own if it gets none.
  if (firstRow_ < 0 || row < firstRow_) firstRow_ = row;
  if (row > lastRow_) lastRow_ = row;
}

void TBiffSheet::StreamCells(TBiffStream& cells) {
  // StreamCells may be called once per sheet. It closes any open record in `cells`, and every
  // flush then extends the range from partBegin_ to partEnd_.
  if (part_) throw EBiffError("Assertion failure");
  part_ = &cells;
  cells.EndRecord();
  partBegin_ = partEnd_ = cells.Position();
}

void TBiffSheet::SortCells() {
  // The sort is stable, so cells of one row keep their insertion order. Afterwards both rows_ and
  // cells_ are in row order from their From index, which WriteBlocks and the empty-row check rely
  // on.
  if (cellsInRowOrder_) return;
  std::stable_sort(cells_.begin() + std::ptrdiff_t(cellsFrom_), cells_.end(),
                   [](const TBiffCell& a, const TBiffCell& b) { return a.Row < b.Row; });
  cellsInRowOrder_ = true;
}

void TBiffSheet::FlushRowsBefore(int row) {
  // Only a streaming sheet flushes. Calling this promises that no cell will come in a row below
  // `row`: RowAt throws for one.
  if (!part_) return;
  // Any value beyond the last row means that every remaining row is written.
  row = std::min(row, kMaxRow + 1);
  if (row <= writtenBelow_) return;
  writtenBelow_ = row;
  // Blocks are made as the whole sheet would make them: a block whose first
  // row lies 32 rows or more above `row` can get no further rows.
  std::size_t end = rowsFrom_;
  if (row > kMaxRow) {
    end = rows_.size();
  } else {
    // Example: unwritten rows 0, 5 and 40 with row = 50. The block from 0 holds rows up to 31, so
    // 0 and 5 go (0 + 31 < 50). The block from 40 could still take rows up to 71, so it waits.
    while (end < rows_.size() && rows_[end].Row + 31 < row) {
      const int first = rows_[end].Row;
      while (end < rows_.size() && rows_[end].Row <= first + 31) ++end;
    }
  }
  // No block is complete yet, so nothing is written and the stream is left untouched.
  if (end == rowsFrom_) return;
  // The flushed records must lie end to end, because Write references partBegin_ to partEnd_ as
  // one range; records from any other writer in between would land inside it.
  if (part_->Position() != partEnd_) throw EBiffError("Assertion failure");  // another sheet wrote there
  SortCells();
  // With consume set, the written rows, cells and formula tokens leave memory.
  WriteBlocks(*part_, end, true);
  // Closing the last DBCELL makes partEnd_ fall on a record boundary.
  part_->EndRecord();
  partEnd_ = part_->Position();
}

void TBiffSheet::CountEmptyRows() {
  // Whether a row not yet written has no cell (cells and rows are in row order).
  std::size_t c = cellsFrom_;
  // WriteBlocks gives a row without cells a blank cell in column 0. In the unstreamed case that
  // happens after DIMENSIONS is written, so column 0 is added to the range here first.
  for (std::size_t i = rowsFrom_; i < rows_.size(); ++i) {
    while (c < cells_.size() && cells_[c].Row < rows_[i].Row) ++c;
    if (c == cells_.size() || cells_[c].Row != rows_[i].Row) {
      firstCol_ = 0;
      if (lastCol_ < 0) lastCol_ = 0;
      return;
    }
  }
}

void TBiffSheet::AddMergedRange(int left, int top, int right, int bottom) {
  // Inverted ranges throw before the single-cell check, so only a proper one-cell range is dropped
  // silently.
  if (right < left || bottom < top) throw EBiffError("Assertion failure");
  if (left == right && top == bottom) return;
  if (left < 0 || top < 0 || right > kMaxCol || bottom > kMaxRow) throw EBiffError("Assertion failure");
  merged_.push_back({std::uint16_t(left), std::uint16_t(top), std::uint16_t(right), std::uint16_t(bottom)});
}

void TBiffSheet::AddPageBreak(int row) {
  // Rows outside 1..kMaxRow are dropped silently; duplicates are kept here and removed in Write.
  if (row > 0 && row <= kMaxRow) breaks_.push_back(std::uint16_t(row));
}

void TBiffSheet::AddPicture(const TEscherShape& shape) {
  // The drawing is made on the first picture, so a sheet without pictures writes no drawing
  // records.
  if (!drawing_) drawing_ = std::make_unique<TEscherGroup>();
  drawing_->Shapes.push_back(shape);
}

// Writes rows [rowsFrom_, end) block by block: the block's ROW records, then each row's cell
// records, then a DBCELL giving offsets to them. For example, rows 3, 10 and 40 form blocks {3,
// 10} and {40}.
void TBiffSheet::WriteBlocks(TBiffStream& s, std::size_t end, bool consume) {
  // Cells, in blocks of rows that lie within 32 row numbers of the block's
  // first row; rows_ and cells_ are both in row order.
  std::size_t c = cellsFrom_;
  // The stream position of each row's first cell record. A block holds at most 32 rows, since
  // their numbers lie within 32 of its first row.
  std::uint64_t firstCells[32];
  for (std::size_t b = rowsFrom_; b < end;) {
    std::size_t e = b;
    while (e < end && rows_[e].Row <= rows_[b].Row + 31) ++e;
    // Where each row's cells start and end.
    std::size_t from[33];
    // from[i] is where row i's cells start; from[e - b] closes the last row. Cells whose row has
    // no entry are stepped over.
    for (std::size_t i = b; i < e; ++i) {
      while (c < cells_.size() && cells_[c].Row < rows_[i].Row) ++c;
      from[i - b] = c;
      while (c < cells_.size() && cells_[c].Row == rows_[i].Row) ++c;
    }
    from[e - b] = c;
    const std::uint64_t firstRowRecord = s.Position();
    for (std::size_t i = b; i < e; ++i) {
      const TBiffRow& r = rows_[i];
      // lo and hi are the first column and one past the last. A row without cells gets 0..1 to
      // match the blank written for it below.
      int lo = 0, hi = 1;  // a row without cells gets a blank one in the first column
      if (from[i - b] < from[i - b + 1]) {
        lo = 256;
        hi = 0;
        for (std::size_t k = from[i - b]; k < from[i - b + 1]; ++k) {
          lo = std::min<int>(lo, cells_[k].Col);
          hi = std::max<int>(hi, cells_[k].Col + 1);
        }
      } else {
        firstCol_ = 0;
        if (lastCol_ < 0) lastCol_ = 0;
      }
      s.BeginRecord(kRow);
      s.WriteU16(r.Row);
      s.WriteU16(std::uint16_t(lo));
      s.WriteU16(std::uint16_t(hi));
      // A set height keeps its low 15 bits. Without one, the top bit is set, and the option bit
      // 0x40 below is likewise set only with a height.
      s.WriteU16(r.Height ? std::uint16_t(r.Height & 0x7FFF) : std::uint16_t(0x8000 | 0xFF));
      s.WriteU16(0);
      s.WriteU16(0);
      // Outline level in 3 bits, hidden as 0x20, a set height as 0x40, 0x100 always, and the row's
      // XF index in bits 16 and up.
      s.WriteU32(std::uint32_t(r.Outline & 7) | (r.Hidden ? 0x20u : 0u) | (r.Height ? 0x40u : 0u) | 0x100u |
                 (std::uint32_t(r.XF & 0xFFF) << 16));
    }
    for (std::size_t i = b; i < e; ++i) {
      firstCells[i - b] = s.Position();
      // XF 15 is the default cell XF made in the workbook's constructor.
      if (from[i - b] == from[i - b + 1]) s.Record(kBlank, {rows_[i].Row, 0, 15});
      for (std::size_t k = from[i - b]; k < from[i - b + 1]; ++k) {
        const TBiffCell& cell = cells_[k];
        switch (cell.Kind) {
          case TBiffCellKind::Blank:
            s.Record(kBlank, {cell.Row, cell.Col, cell.XF});
            break;
          case TBiffCellKind::Text:
            // The LABELSST data is the 6 position and XF bytes followed by the 32-bit string
            // index.
            s.Record(kLabelSst, {cell.Row, cell.Col, cell.XF});
            s.WriteU32(cell.SST);
            break;
          case TBiffCellKind::Number:
            s.Record(kNumber, {cell.Row, cell.Col, cell.XF});
            s.WriteDouble(cell.Number);
            break;
          case TBiffCellKind::Formula: {
            std::vector<std::uint8_t>& t = formulas_[cell.Formula];
            s.Record(kFormula, {cell.Row, cell.Col, cell.XF});
            s.WriteZeros(8);     // no result yet
            s.WriteU16(0x0001);  // calculate on load: the result above is only a placeholder
            s.WriteU32(0);
            s.WriteU16(std::uint16_t(t.size()));
            s.Write(t.data(), t.size());
            // Only the tokens are freed. The cell's index stays valid because formulas_ keeps its
            // size.
            if (consume) std::vector<std::uint8_t>().swap(t);
            break;
          }
        }
      }
    }
    // The DBCELL opens with the distance back from itself to the block's first ROW record.
    const std::uint64_t dbcell = s.Position();
    s.BeginRecord(kDbCell);
    s.WriteU32(std::uint32_t(dbcell - firstRowRecord));
    for (std::size_t i = 0; i < e - b; ++i) {
      // A ROW record takes 20 bytes, so the first row's offset counts from the end of the first
      // ROW record. Later rows count from the previous row's first cell. For example, with two
      // rows at P and P+20 and cells from P+40, the first offset is 20. Distances over 0xFFFF are
      // written as 0.
      const std::uint64_t d = firstCells[i] - (i == 0 ? firstRowRecord + 20 : firstCells[i - 1]);
      s.WriteU16(d > 0xFFFF ? 0 : std::uint16_t(d));
    }
    b = e;
  }
  // Writing the whole sheet in one go leaves the model as it is.
  if (!consume) return;
  rowsFrom_ = end;
  cellsFrom_ = c;
  // What is written leaves memory (now and then: the rest moves down).
  if (rowsFrom_ >= 1024 && rowsFrom_ * 2 >= rows_.size()) {
    rows_.erase(rows_.begin(), rows_.begin() + std::ptrdiff_t(rowsFrom_));
    rowsFrom_ = 0;
  }
  if (cellsFrom_ >= 4096 && cellsFrom_ * 2 >= cells_.size()) {
    cells_.erase(cells_.begin(), cells_.begin() + std::ptrdiff_t(cellsFrom_));
    cellsFrom_ = 0;
  }
}

// The sheet substream: settings, cells and drawing, then window, merged ranges and EOF. Both the
// final flush and the empty-row check run before DIMENSIONS is written, so the range already
// covers column 0 when a row gets a stand-alone blank.
void TBiffSheet::Write(TBiffStream& s, std::uint64_t* boundSheetPos) {
  SortCells();
  if (part_) {
    // Flushes every remaining row to the cell stream, which must not have been written to by
    // anything else since the last flush.
    FlushRowsBefore(kMaxRow + 1);  // the rest of the rows follow those written before
  } else {
    CountEmptyRows();
  }
  // Nothing of this sheet is in `s` yet, so the position is where its BOF starts. It fills the
  // 4-byte field kept by WriteGlobals.
  if (boundSheetPos) s.Patch(*boundSheetPos, std::uint32_t(s.Position()), 4);
  WriteBof(s, 0x0010);
  s.Record(kCalcMode, {1});
  s.Record(kCalcCount, {100});
  s.Record(kRefMode, {1});
  s.Record(kIteration, {0});
  WriteDoubleRecord(s, kDelta, 0.001);
  s.Record(kSaveRecalc, {1});
  s.Record(kPrintHeaders, {0});
  s.Record(kPrintGridLines, {0});
  s.Record(kGridSet, {1});
  s.Record(kGuts, {0, 0, 0, 0});
  s.Record(kDefaultRowHeight, {0, 300});
  s.Record(kWsBool, {0x00C1});
  // Each break entry is the row followed by first column 0 and last column 254; breaks are sorted
  // and duplicates dropped first.
  if (!breaks_.empty()) {
    // Readers take at most 1026 breaks per sheet; the rest only loses print layout.
    std::vector<std::uint16_t> rows(breaks_);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.size() > 1026) rows.resize(1026);
    s.BeginRecord(kHPageBreaks);
    s.WriteU16(std::uint16_t(rows.size()));
    for (std::uint16_t r : rows) {
      s.WriteU16(r);
      s.WriteU16(0);
      s.WriteU16(254);
    }
  }
  // HEADER and FOOTER are written with no data.
  s.BeginRecord(kHeader);
  s.BeginRecord(kFooter);
  s.Record(kHCenter, {0});
  s.Record(kVCenter, {0});
  WriteDoubleRecord(s, kLeftMargin, LeftMargin);
  WriteDoubleRecord(s, kTopMargin, TopMargin);
  WriteDoubleRecord(s, kRightMargin, RightMargin);
  WriteDoubleRecord(s, kBottomMargin, BottomMargin);
  const TBiffPageSetup& p = PageSetup;
  s.BeginRecord(kSetup);
  // Paper size, scale, first page number and fit-to width and height, in that order.
  for (std::uint16_t v : {p.PaperSize, p.Scale, p.StartPage, p.FitWidth, p.FitHeight}) s.WriteU16(v);
  s.WriteU16(std::uint16_t((p.LeftToRight ? 1 : 0) | (p.Portrait ? 2 : 0) | (p.NoColor ? 8 : 0) |
                           (p.Draft ? 0x10 : 0) | (p.Notes ? 0x20 : 0) | (p.UsePageNumber ? 0x80 : 0) |
                           (p.EndNotes ? 0x200 : 0) | ((p.Errors & 3) << 10)));
  s.WriteU16(p.HResolution);
  s.WriteU16(p.VResolution);
  s.WriteDouble(p.HeaderMargin);
  s.WriteDouble(p.FooterMargin);
  s.WriteU16(p.Copies);
  s.Record(kDefColWidth, {8});
  // Each COLINFO covers one column, with its width and XF 15.
  for (const TBiffColInfo& c : cols_) s.Record(kColInfo, {c.Col, c.Col, c.Width, 15, 0, 0});
  s.BeginRecord(kDimensions);
  // First row and one past the last. For example, cells in rows 2 to 9 give 2 and 10; an empty
  // sheet gives zeros.
  s.WriteU32(firstRow_ < 0 ? 0 : std::uint32_t(firstRow_));
  s.WriteU32(lastRow_ < 0 ? 0 : std::uint32_t(lastRow_ + 1));
  s.WriteU16(firstCol_ < 0 ? 0 : std::uint16_t(firstCol_));
  s.WriteU16(lastCol_ < 0 ? 0 : std::uint16_t(lastCol_ + 1));
  s.WriteU16(0);

  if (part_) {
    // The cell records are not copied: their bytes stay in the cell stream and are read when `s`
    // is copied out, so that stream must stay unchanged until then.
    s.Reference(*part_, partBegin_, partEnd_);
  } else {
    WriteBlocks(s, rows_.size(), false);
  }

  if (drawing_ && !drawing_->Shapes.empty()) {
    // Each drawing piece gets its own MSODRAWING record followed by an OBJ record with object id i
    // + 1.
    const auto pieces = drawing_->Pieces();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      s.Record(kMsoDrawing, pieces[i].data(), pieces[i].size());
      s.BeginRecord(kObj);
      s.WriteU16(0x15);  // common object data
      s.WriteU16(18);
      s.WriteU16(8);  // a picture
      s.WriteU16(std::uint16_t(i + 1));
      s.WriteU16(0x6011);  // locked, printed, automatic fill and line
      s.WriteZeros(12);
      s.WriteU16(0x07);  // clipboard format
      s.WriteU16(2);
      s.WriteU16(0xFFFF);
      s.WriteU16(0x08);  // picture options
      s.WriteU16(2);
      s.WriteU16(0);
      s.WriteU32(0);  // end
    }
  }
  // WINDOW2 takes its options from Window2; the remaining fields are fixed.
  s.BeginRecord(kWindow2);
  s.WriteU16(Window2.Options);
  s.WriteU16(0);
  s.WriteU16(0);
  s.WriteU16(64);
  s.WriteZeros(10);
  // Ranges go out in records of up to 1026. For example, 2100 ranges give records of 1026, 1026
  // and 48, each range as top, bottom, left, right.
  for (std::size_t i = 0; i < merged_.size(); i += 1026) {
    const std::size_t n = std::min<std::size_t>(1026, merged_.size() - i);
    s.BeginRecord(kMergedCells);
    s.WriteU16(std::uint16_t(n));
    for (std::size_t k = i; k < i + n; ++k) {
      const TBiffMergedRange& m = merged_[k];
      for (std::uint16_t v : {m.Top, m.Bottom, m.Left, m.Right}) s.WriteU16(v);
    }
  }
  s.BeginRecord(kEof);
}

// ---- workbook -----------------------------------------------------------------------------------------

std::size_t TBiffWorkbook::SstHash(const SstEntry& e) const {
  // The characters are hashed as 2 bytes each, and a string with runs mixes in the hash of its run
  // array.
  std::size_t h = HashBytes(sstChars_.data() + e.Offset, std::size_t(e.Length) * 2);
  if (e.RunCount) h ^= HashBytes(sstRuns_.data() + e.FirstRun, e.RunCount * sizeof(TBiffRun)) * 31;
  return h;
}

bool TBiffWorkbook::SstEqual(const SstEntry& a, const SstEntry& b) const {
  // Runs count towards equality, so one text with different formatting gives separate entries.
  return a.Length == b.Length && a.RunCount == b.RunCount &&
         std::u16string_view(sstChars_).substr(a.Offset, a.Length) ==
             std::u16string_view(sstChars_).substr(b.Offset, b.Length) &&
         std::equal(sstRuns_.begin() + a.FirstRun, sstRuns_.begin() + a.FirstRun + a.RunCount,
                    sstRuns_.begin() + b.FirstRun);
}

void TBiffWorkbook::SstGrow() {
  // An open-addressing table of power-of-two size (1024, then doubling). Each slot holds an entry
  // index plus 1, with 0 meaning empty, and is rebuilt from sst_ by linear probing.
  std::vector<std::uint32_t> table(sstTable_.empty() ? 1024 : sstTable_.size() * 2, 0);
  const std::size_t mask = table.size() - 1;
  for (std::uint32_t i = 0; i < sst_.size(); ++i) {
    std::size_t at = SstHash(sst_[i]) & mask;
    while (table[at]) at = (at + 1) & mask;
    table[at] = i + 1;
  }
  sstTable_.swap(table);
}

TBiffWorkbook::TBiffWorkbook(bool useFile, std::string tempDir)
    : useFile_(useFile), tempDir_(std::move(tempDir)) {
  // Four default fonts take the first list positions.
  for (int i = 0; i < 4; ++i) fonts_.push_back(TBiffFont{});
  // XFs 0 to 14 are style XFs, XF 0 with all used bits set; XF 15 is turned into the default cell
  // XF below.
  for (int i = 0; i < 16; ++i) {
    TBiffXF x;
    x.Style = true;
    x.Used = i == 0 ? 0xFF : 2;
    xfs_.push_back(x);
  }
  TBiffXF& def = xfs_[15];
  def.Style = false;
  def.Parent = 0;
  def.Used = 0;
  for (std::uint16_t i = 0; i < 16; ++i) {
    std::uint8_t packed[20];
    PackXF(xfs_[i], packed);
    // Registering the built-in XFs lets AddXF return them for an equal XF instead of adding a
    // copy.
    xfIndex_.emplace(HashBytes(packed, 20), i);
  }
  // The palette begins with the eight fixed colours; AddColor appends after them.
  palette_.assign(std::begin(kFixedColors), std::end(kFixedColors));
}

TBiffWorkbook::~TBiffWorkbook() = default;

int TBiffWorkbook::AddSheet(std::unique_ptr<TBiffSheet> sheet) {
  // The returned index is the sheet's position in sheets_ and in the written workbook.
  if (!sheet) throw EBiffError("Assertion failure");
  std::lock_guard<std::mutex> g(sheetLock_);
  sheets_.push_back(std::move(sheet));
  return int(sheets_.size()) - 1;
}

int TBiffWorkbook::SheetCount() const {
  std::lock_guard<std::mutex> g(sheetLock_);
  return int(sheets_.size());
}

std::uint32_t TBiffWorkbook::AddString(std::u16string_view text, std::span<const TBiffRun> runs) {
  // Text longer than kMaxCellText is cut before interning, so two texts that differ only past the
  // cut share one entry.
  if (text.size() > TBiffUCS::kMaxCellText) {
    text = text.substr(0, TBiffUCS::kMaxCellText);
    if (text.back() >= 0xD800 && text.back() <= 0xDBFF) text.remove_suffix(1);  // no half of a pair
  }
  std::lock_guard<std::mutex> g(sstLock_);
  // The candidate goes to the ends of the pools; it is taken back when an
  // equal string is there already.
  SstEntry e;
  // The entry points at the ends of both pools, where the candidate is appended.
  e.Offset = std::uint32_t(sstChars_.size());
  e.Length = std::uint32_t(text.size());
  e.FirstRun = std::uint32_t(sstRuns_.size());
  sstChars_.append(text);
  if (!runs.empty()) {
    // Runs in order, one per position, all within the text.
    sstRuns_.insert(sstRuns_.end(), runs.begin(), runs.end());
    auto first = sstRuns_.begin() + e.FirstRun;
    std::stable_sort(first, sstRuns_.end(),
                     [](const TBiffRun& a, const TBiffRun& b) { return a.Pos < b.Pos; });
    auto out = first;
    for (auto it = first; it != sstRuns_.end(); ++it) {
      // Runs at or past the end of the text are dropped, and of runs at one position only the last
      // in the given order stays. For example, runs (5,f1), (2,f2), (5,f3) on 10 characters give
      // (2,f2), (5,f3).
      if (it->Pos >= text.size()) continue;
      if (out != first && (out - 1)->Pos == it->Pos) --out;  // the later run wins
      *out++ = *it;
    }
    sstRuns_.erase(out, sstRuns_.end());
    e.RunCount = std::uint32_t(sstRuns_.size() - e.FirstRun);
  }
  // The table grows before the entry count would pass half its size. This also builds it on first
  // use, when its size is 0.
  if ((sst_.size() + 1) * 2 > sstTable_.size()) SstGrow();
  const std::size_t mask = sstTable_.size() - 1;
  std::size_t at = SstHash(e) & mask;
  // With the load at most one half an empty slot always exists, so the probe ends.
  for (; sstTable_[at]; at = (at + 1) & mask) {
    const std::uint32_t i = sstTable_[at] - 1;
    if (SstEqual(sst_[i], e)) {
      // An equal string already exists, so the candidate is cut off both pools and the existing
      // index returned.
      sstChars_.resize(e.Offset);
      sstRuns_.resize(e.FirstRun);
      return i;
    }
  }
  sst_.push_back(e);
  // The slot stores the index plus 1, since 0 marks an empty slot.
  sstTable_[at] = std::uint32_t(sst_.size());
  return std::uint32_t(sst_.size() - 1);
}

std::size_t TBiffWorkbook::StringCount() const {
  std::lock_guard<std::mutex> g(sstLock_);
  return sst_.size();
}

TBiffUCS TBiffWorkbook::String(std::size_t i) const {
  std::lock_guard<std::mutex> g(sstLock_);
  const SstEntry& e = sst_[i];
  // Text and runs are copied out under the lock, so the result stays valid while other threads add
  // strings.
  TBiffUCS u(sstChars_.substr(e.Offset, e.Length));
  u.Runs.assign(sstRuns_.begin() + e.FirstRun, sstRuns_.begin() + e.FirstRun + e.RunCount);
  return u;
}

std::uint16_t TBiffWorkbook::AddFont(const TBiffFont& f) {
  std::lock_guard<std::mutex> g(fontLock_);
  // Search is linear over all fonts, the defaults included.
  std::size_t i = 0;
  while (i < fonts_.size() && !(fonts_[i] == f)) ++i;
  if (i == fonts_.size()) {
    // Once 510 fonts are held, a new font gets index 0.
    if (fonts_.size() >= 510) return 0;  // readers take no more: the default font
    fonts_.push_back(f);
  }
  // The returned index skips 4: list position 4 is returned as 5, 5 as 6, and so on.
  return std::uint16_t(i >= 4 ? i + 1 : i);
}

std::uint16_t TBiffWorkbook::AddXF(const TBiffXF& xf) {
  std::uint8_t packed[20];
  PackXF(xf, packed);
  // Hashing the packed bytes happens outside the lock; a hash match is confirmed by comparing the
  // XF itself.
  const std::size_t h = HashBytes(packed, 20);
  std::lock_guard<std::mutex> g(xfLock_);
  auto [b, e] = xfIndex_.equal_range(h);
  for (auto it = b; it != e; ++it)
    if (xfs_[it->second] == xf) return it->second;
  // Past 4000 XFs, a new style maps to XF 15.
  if (xfs_.size() >= 4000) return 15;  // readers take no more: the cell keeps the default look
  xfs_.push_back(xf);
  const std::uint16_t i = std::uint16_t(xfs_.size() - 1);
  xfIndex_.emplace(h, i);
  return i;
}

std::uint16_t TBiffWorkbook::AddFormat(std::u16string_view text) {
  // Text is cut to 255 units before comparing, so formats that differ only past the cut share one
  // number.
  std::u16string t(text.substr(0, 255));
  std::lock_guard<std::mutex> g(formatLock_);
  for (const auto& [n, f] : formats_)
    if (f == t) return n;
  // Automatic numbers run from nextFormat_ up to 164 + 4000; beyond that, format 0 is returned.
  if (nextFormat_ >= 164 + 4000) return 0;  // General
  formats_.emplace_back(nextFormat_, std::move(t));
  return nextFormat_++;
}

void TBiffWorkbook::AddFormat(std::uint16_t number, std::u16string_view text) {
  std::lock_guard<std::mutex> g(formatLock_);
  for (const auto& f : formats_)
    if (f.first == number) throw EBiffError("Format #" + std::to_string(number) + " already exists");
  formats_.emplace_back(number, std::u16string(text.substr(0, 255)));
  // Automatic numbers continue above the largest number given here.
  if (number >= nextFormat_) nextFormat_ = std::uint16_t(number + 1);
}

std::uint8_t TBiffWorkbook::AddColor(std::uint32_t color) {
  // The match is on the 24-bit RGB value given by ColorToRGB.
  const std::uint32_t c = ColorToRGB(color) & 0xFFFFFF;
  std::lock_guard<std::mutex> g(paletteLock_);
  std::size_t best = 7;
  int bestDistance = 1 << 30;
  for (std::size_t i = 7; i < palette_.size(); ++i) {
    const std::uint32_t x = palette_[i] ^ c;
    // The distance is the sum of the XOR's bytes, not a true colour distance. For example,
    // 0xFF0000 against 0xFE0000 gives 1.
    const int d = int(x & 0xFF) + int((x >> 8) & 0xFF) + int((x >> 16) & 0xFF) + int(x >> 24);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  // An exact match, or a full palette of 64, returns the nearest entry. Otherwise the colour is
  // appended.
  if (bestDistance == 0 || palette_.size() >= 64) return std::uint8_t(best);
  palette_.push_back(c);
  return std::uint8_t(palette_.size() - 1);
}

TBiffLinkTable& TBiffWorkbook::Links() {
  std::lock_guard<std::mutex> g(linkLock_);
  // The link table is made on first use, so a workbook that never asks writes no SUPBOOK or
  // EXTERNSHEET.
  if (!links_) links_ = std::make_unique<TBiffLinkTable>();
  return *links_;
}

void TBiffWorkbook::SetPassword(std::u16string_view password) {
  // Longer passwords throw here, before anything is written.
  if (password.size() > TBiffRC4::kMaxPasswordLength)
    throw EBiffError("Attempting to set a password of " + std::to_string(password.size()) +
                     " characters. The maximum allowed length of a password is " +
                     std::to_string(TBiffRC4::kMaxPasswordLength) + " characters.");
  password_ = password;
}

std::vector<std::u16string> TBiffWorkbook::SheetNames() const {
  // Readers refuse two sheets of one name (case ignored): later ones get a number.
  std::vector<std::u16string> names;
  std::unordered_set<std::u16string> seen;
  auto key = [](std::u16string s) {
    for (char16_t& c : s)
      if (c < 0x80) c = char16_t(std::tolower(int(c)));
    return s;
  };
  for (const auto& sh : sheets_) {
    std::u16string n = BiffSheetName(sh->Name);
    for (int k = 2; seen.count(key(n)); ++k) {
      std::u16string suffix = u" (";
      for (char c : std::to_string(k)) suffix += char16_t(c);
      suffix += u')';
      std::u16string base = BiffSheetName(sh->Name);
      // The base is cut so that the name with its suffix stays within 31 units; a 31-unit base
      // with " (2)" keeps 27.
      if (base.size() + suffix.size() > 31) base.resize(31 - suffix.size());
      n = base + suffix;
    }
    seen.insert(key(n));
    names.push_back(std::move(n));
  }
  return names;
}

void TBiffWorkbook::WriteGlobals(TBiffStream& s, std::vector<std::uint64_t>& boundSheetPos) {
  WriteBof(s, 0x0005);
  // Each save starts without a key, so a workbook without a password is copied out unencrypted.
  rc4_.reset();
  if (!password_.empty()) {
    rc4_ = std::make_unique<TBiffRC4>(password_);
    const std::vector<std::uint8_t> fp = rc4_->FilePassData();
    // FILEPASS follows the BOF directly; CopyStream encrypts each record after it using the same
    // key object.
    s.Record(kFilePass, fp.data(), fp.size());
  }
  s.Record(kInterfaceHdr, {1200});
  s.Record(kMms, {0});
  s.BeginRecord(kInterfaceEnd);
  s.BeginRecord(kWriteAccess);
  s.WriteU16(2);
  s.WriteU8(0);
  s.WriteU8(0);
  s.WriteU8(0x20);
  // 5 bytes plus 107 spaces make 112 bytes of record data.
  std::vector<std::uint8_t> spaces(112 - 5, 0x20);
  s.Write(spaces.data(), spaces.size());
  s.Record(kCodePage, {1200});
  s.Record(kDsf, {0});
  // TABID is written only for 1 to 4112 sheets, numbering them from 1.
  if (!sheets_.empty() && sheets_.size() <= 4112) {
    s.BeginRecord(kTabId);
    for (std::size_t i = 0; i < sheets_.size(); ++i) s.WriteU16(std::uint16_t(i + 1));
  }
  for (std::uint16_t t : {kWindowProtect, kProtect, kPassword, kProt4Rev, kProt4RevPass}) s.Record(t, {0});
  s.Record(kWindow1, {0, 0, 15600, 8190, 0x0038, 0, 0, 1, 400});
  s.Record(kBackup, {0});
  s.Record(kHideObj, {0});
  s.Record(kDateMode, {0});
  s.Record(kPrecision, {1});
  s.Record(kRefreshAll, {0});
  s.Record(kBookBool, {0});
  for (const TBiffFont& f : fonts_) {
    s.BeginRecord(kFont);
    // Heights below 20 are written as 0 and heights above 8191 as 8191.
    s.WriteU16(f.Height < 20 ? 0 : f.Height > 8191 ? 8191 : f.Height);
    // Bit 0 repeats boldness for readers of older versions.
    s.WriteU16(std::uint16_t((f.Weight >= 700 ? 1 : 0) | (f.Italic ? 2 : 0) | (f.StrikeOut ? 8 : 0)));
    s.WriteU16(f.Color);
    s.WriteU16(f.Weight);
    s.WriteU16(0);
    s.WriteU8(f.Underline);
    s.WriteU8(f.Family);
    s.WriteU8(f.Charset);
    s.WriteU8(0);
    // The font name is cut to 31 units and carries a 1-byte length.
    TBiffUCS name(f.Name.substr(0, 31), 1);
    name.Write(s, false);
  }
  for (const auto& [n, text] : formats_) {
    // Record 0x041E carries each format's number and its text with a 2-byte length.
    s.BeginRecord(0x041E);
    s.WriteU16(n);
    TBiffUCS(text, 2).Write(s, false);
  }
  // XFs go out in index order, so the indexes held by cells match.
  for (const TBiffXF& x : xfs_) {
    std::uint8_t packed[20];
    PackXF(x, packed);
    s.Record(kXF, packed, 20);
  }
  s.Record(kStyle, {0x8000, 0xFF00});  // the built-in "Normal" style on format 0
  // 56 entries cover palette indexes 8 to 63; unused ones are written as 0.
  s.BeginRecord(kPalette);
  s.WriteU16(56);
  for (std::size_t i = 8; i < 64; ++i) {
    const std::uint32_t c = i < palette_.size() ? palette_[i] : 0;
    const std::uint8_t rgb[4] = {GetRValue(c), GetGValue(c), GetBValue(c), 0};
    s.Write(rgb, 4);
  }
  s.Record(kUsesElfs, {0});
  const std::vector<std::u16string> names = SheetNames();
  boundSheetPos.clear();
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    s.BeginRecord(kBoundSheet);
    // The position of the 4-byte sheet offset, written as 0 now and patched by TBiffSheet::Write.
    boundSheetPos.push_back(s.Position());
    s.WriteU32(0);
    s.WriteU8(sheets_[i]->Visibility);
    s.WriteU8(sheets_[i]->SheetType);
    TBiffUCS(names[i], 1).Write(s, false);
  }
  s.Record(kCountry, {7, 7});
  std::vector<TEscherGroup*> drawings;
  for (const auto& sh : sheets_)
    if (sh->Drawing() && !sh->Drawing()->Shapes.empty()) drawings.push_back(sh->Drawing());
  if (!drawings.empty()) {
    // The group data is split into pieces of kMaxRecordData bytes, each in its own record.
    const std::vector<std::uint8_t> group = pictures_.GroupData(drawings);
    // A drawing group longer than one record goes on in further drawing-group records.
    for (std::size_t at = 0; at < group.size(); at += TBiffStream::kMaxRecordData)
      s.Record(kMsoDrawingGroup, group.data() + at,
               std::min<std::size_t>(TBiffStream::kMaxRecordData, group.size() - at));
  }
  if (!sst_.empty()) {
    std::uint32_t total = 0;
    // The SST header gives the number of text cells in all sheets, then the number of distinct
    // strings.
    for (const auto& sh : sheets_) total += sh->TextCells();
    s.BeginRecord(kSst);
    s.WriteU32(total);
    s.WriteU32(std::uint32_t(sst_.size()));
    // Strings use 2-byte lengths and may cross CONTINUE records.
    for (const SstEntry& e : sst_)
      TBiffUCS::Write(s, std::u16string_view(sstChars_).substr(e.Offset, e.Length),
                      std::span<const TBiffRun>(sstRuns_.data() + e.FirstRun, e.RunCount), 2, true, true);
  }
  if (links_ && links_->Count() > 0) {
    const std::vector<std::uint8_t> sup = TBiffLinkTable::SupBookData(std::uint16_t(sheets_.size()));
    s.Record(kSupBook, sup.data(), sup.size());
    // A sheet name is resolved against the final written names, ignoring ASCII case, and gives -1
    // when none matches.
    const std::vector<std::uint8_t> ext = links_->ExternSheetData([&](std::u16string_view name) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].size() != name.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k) {
          char16_t a = names[i][k], b = name[k];
          if (a < 0x80) a = char16_t(std::tolower(int(a)));
          if (b < 0x80) b = char16_t(std::tolower(int(b)));
          same = a == b;
        }
        if (same) return int(i);
      }
      return -1;
    });
    s.Record(kExternSheet, ext.data(), ext.size());
  }
  s.BeginRecord(kEof);
}

void TBiffWorkbook::SaveToStream(TBiffStream& s) {
  // The lock is held throughout, so no sheet is added while offsets are being patched;
  // boundSheetPos lines up with sheets_.
  std::lock_guard<std::mutex> g(sheetLock_);
  std::vector<std::uint64_t> boundSheetPos;
  WriteGlobals(s, boundSheetPos);
  for (std::size_t i = 0; i < sheets_.size(); ++i) sheets_[i]->Write(s, &boundSheetPos[i]);
}

void TBiffWorkbook::ReleaseModel() {
  std::lock_guard<std::mutex> g(sheetLock_);
  // Swapping with empty containers frees their memory. The cell stream is kept, so ranges
  // referenced from it stay readable for CopyStream.
  decltype(sheets_)().swap(sheets_);
  decltype(sst_)().swap(sst_);
  decltype(sstChars_)().swap(sstChars_);
  decltype(sstRuns_)().swap(sstRuns_);
  decltype(sstTable_)().swap(sstTable_);
  pictures_.Clear();
}

TBiffStream& TBiffWorkbook::CellStream() {
  std::lock_guard<std::mutex> g(sheetLock_);
  // The stream is made on first use with the workbook's file settings and is shared by every
  // streaming sheet.
  if (!cellStream_) cellStream_ = std::make_unique<TBiffStream>(useFile_, tempDir_);
  return *cellStream_;
}

// Without a password the bytes pass straight through.
void TBiffWorkbook::CopyStream(TBiffStream& s, const TBiffStream::Sink& sink) {
  if (!rc4_) {
    s.CopyTo(sink);
    return;
  }
  // Records are encrypted one by one as their bytes go by; headers stay plain.
  std::uint64_t pos = 0;  // stream position of the next byte
  std::uint8_t header[4];
  std::size_t headerBytes = 0;  // of the next record's header seen so far
  std::uint16_t type = 0;
  std::size_t offset = 0, left = 0;  // in the current record's data
  std::uint64_t dataPos = 0;
  std::vector<std::uint8_t> out;
  s.CopyTo([&](const std::uint8_t* p, std::size_t n) {
    // The incoming bytes are const, so each piece is copied before its record data is encrypted in
    // place.
    out.assign(p, p + n);
    // Pieces may split a record anywhere, so a header is gathered one byte at a time across pieces
    // and data is encrypted in parts.
    for (std::size_t i = 0; i < n;) {
      if (left == 0) {
        header[headerBytes++] = out[i++];
        ++pos;
        if (headerBytes == 4) {
          headerBytes = 0;
          type = std::uint16_t(header[0] | (header[1] << 8));
          left = std::size_t(header[2] | (header[3] << 8));
          offset = 0;
          // dataPos is the stream position of the record's first data byte, and offset counts data
          // bytes already encrypted.
          dataPos = pos;
        }
        continue;
      }
      const std::size_t k = std::min(left, n - i);
      rc4_->EncryptRecordPart(type, dataPos, offset, out.data() + i, k);
      i += k;
      pos += k;
      offset += k;
      left -= k;
    }
    sink(out.data(), n);
  });
  // The stream must end on a record boundary; ending inside a header or inside data throws.
  if (headerBytes != 0 || left != 0) throw EBiffError("Assertion failure");
}

std::vector<std::uint8_t> TBiffWorkbook::Save(TBiffStream& s) {
  SaveToStream(s);
  std::vector<std::uint8_t> bytes;
  // Position covers every byte, referenced ranges included, so the vector is reserved once.
  bytes.reserve(std::size_t(s.Position()));
  CopyStream(s, [&](const std::uint8_t* p, std::size_t n) { bytes.insert(bytes.end(), p, p + n); });
  return bytes;
}

}  // namespace lapora
