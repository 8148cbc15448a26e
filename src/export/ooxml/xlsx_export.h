// The spreadsheet package writer (".xlsx", Office Open XML SpreadsheetML).
// Every printable object goes into the layout matrix; each sheet range of
// the resulting grid becomes a worksheet whose cells hold the objects'
// texts as shared strings, with a style sheet built from the matrix styles,
// merged cells for objects spanning several cells, row breaks at the
// report's page boundaries (single-sheet mode) and pictures as drawings.
// The parts are written as files into a private staging folder and zipped
// into the output at the end; the folder is removed whatever happens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "export/export_filter.h"
#include "export/picture_file.h"
#include "export/text_writer.h"

namespace lapora {

class TfrxIEMatrix;
class TfrxStagingFolder;
class TfrxSharedStrings;
class TfrxZipArchive;
class TfrxExportProgress;

// A workbook that cannot be written (a grid wider than a worksheet).
LAPORA_DECLARE_ERROR(EXLSXExportError, Exception);

class TfrxXLSXExport : public TfrxCustomExportFilter {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxXLSXExport(TComponent* owner = nullptr);
  ~TfrxXLSXExport() override;

  // Worksheet limits of the format.
  static constexpr int kMaxSheetRows = 1048576;
  static constexpr int kMaxSheetColumns = 16384;
  // Longest text a cell may hold, in UTF-16 code units.
  static constexpr std::size_t kMaxCellText = 32767;

  // Published.
  int ChunkSize = 0;             // > 0 (SingleSheet off): sheets of this many grid rows
  bool EmptyLines = true;        // keep empty rows; off also leaves page headers and footers out
  bool ExportPageBreaks = true;  // kept for the settings; the file is the same either way
  TfrxPictureType PictureType = TfrxPictureType::gpPNG;
  bool SingleSheet = true;  // one sheet with row breaks at page boundaries
  bool Wysiwyg = true;      // matrix tolerance 2 (on) or 10 (off)

  // Grid rows a worksheet takes before the sheet goes on in the next one
  // (the format's limit; lowered only to try that overflow).
  int SheetRowLimit = kMaxSheetRows;

  std::string Description() const override { return "Microsoft Excel 2007 XML"; }
  bool BeginDocument() override;
  void WriteObject(TfrxComponent* obj) override;
  void EndPage(TfrxReportPage* page, int index) override;
  void EndDocument() override;

 private:
  struct PageRecord {
    double Left = 0, Top = 0, Right = 0, Bottom = 0;  // millimetres
    int PaperSize = 9;
    bool Landscape = false;
  };

  void Cleanup();
  // The output, opened on first use, which the archive is written into.
  std::ostream& Output();
  void WriteSheetRange(int first, int last, int sheet);
  void WriteSheet(int first, int last, int sheet);
  void WritePictures(int first, int last, int sheet, const std::vector<int>& objects);
  int CellFormat(int styleIndex);
  int PaletteIndex(TColor color);
  // The shared string item of an object's text; valid until the next call.
  const std::string& CellText(int object);

  std::unique_ptr<TfrxIEMatrix> matrix_;
  std::unique_ptr<TfrxStagingFolder> staging_;
  std::unique_ptr<TfrxFileWriter> contentTypes_, workbook_, workbookRels_;
  std::unique_ptr<TfrxSharedStrings> strings_;
  // The package: worksheets and shared strings are deflated into it as they
  // are written; the small parts are staged and added at the end.
  std::unique_ptr<TfrxZipArchive> zip_;
  std::ostream* output_ = nullptr;
  std::unique_ptr<TfrxExportProgress> progress_;
  TfrxStrList numFmts_, fonts_, fills_, borders_, cellStyleXfs_, cellXfs_;
  std::vector<std::uint32_t> palette_;
  std::u16string textScratch_;
  std::string itemScratch_;
  // One cell of the row being written.
  struct RowCell {
    int Column = 0;
    int Format = 0;
    int String = -1;            // shared string index, -1 until known
    int SameAs = -1;            // the earlier cell of the row whose string this is
    int* SpanString = nullptr;  // the spanning object's string, set when known
    std::uint32_t Hash = 0;
    std::size_t ItemAt = 0, ItemSize = 0;  // the item in rowItems_
  };
  std::vector<RowCell> rowCells_;
  std::string rowItems_;
  std::vector<int> styleXf_;  // matrix style -> cell format, for the sheet being written
  PageRecord pageRecord_;
  int nextSheet_ = 1;
  bool started_ = false;
};

}  // namespace lapora
