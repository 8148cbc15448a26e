// Turning a range of the layout matrix's grid into one sheet of a binary
// workbook: cells with typed values (numbers stay numbers, formulas become
// formulas), merged areas, column widths, row heights, page breaks and
// pictures. TfrxBiffStyles turns the matrix's styles into cell formats.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "export/excel/biff_workbook.h"
#include "model/pages.h"

namespace lapora {

class TfrxIEMatrix;
class TfrxIEMObject;
class TfrxIEMStyle;

// The page a sheet is made from: sizes in millimetres.
struct TfrxPageInfo {
  double PaperWidth = 210, PaperHeight = 297;
  double LeftMargin = 0, RightMargin = 0, TopMargin = 0, BottomMargin = 0;
  TPrinterOrientation Orientation = TPrinterOrientation::poPortrait;
  int Copies = 1;
  int PaperSize = 9;
};

// Everything one sheet is built from (copied for each sheet).
struct TfrxBiffPageOptions {
  TfrxIEMatrix* Matrix = nullptr;
  TfrxPageInfo PageInfo;
  std::u16string SheetName;  // empty: "Page " and the sheet number
  int SheetNumber = 0;
  int FirstCol = 0, FirstRow = 0;    // of the grid range
  int ColOffset = 0, RowOffset = 0;  // where the range starts on the sheet
  int Cols = 0, Rows = 0;            // 0: as many as fit
  // Matrix objects that carry pictures (null: every object is looked at).
  const std::vector<int>* PictureObjects = nullptr;
  bool Pictures = true, SingleSheet = false, FitPages = false, GridLines = true;
  double RowHeightScale = 1;
  bool ExportFormulas = true;
  double ZeroWidth = 7;         // pixels of "0" in the workbook's first font
  double ThreeSpacesWidth = 9;  // pixels of three spaces in it
  TBiffWorkbook* Workbook = nullptr;
  // The cells of finished rows go to the workbook's cell stream as the
  // sheet is made (see TBiffSheet::StreamCells) rather than staying in memory.
  bool StreamCells = false;
  bool ShowProgress = false;
  // With SingleSheet: the first report page whose bottom the range's rows
  // are compared with, for page breaks.
  int FirstPage = 0;
};

// One cell format per (matrix style, background allowed, right-to-left).
class TfrxBiffStyles {
 public:
  explicit TfrxBiffStyles(TBiffWorkbook& wb, double threeSpacesWidth)
      : wb_(wb), threeSpaces_(threeSpacesWidth) {}
  std::uint16_t CellFormat(const TfrxIEMatrix& m, int styleIndex, bool background, bool rtl);
  // The workbook font for a matrix font with another colour and style.
  std::uint16_t Font(const TfrxIEMStyle& s, std::uint32_t color, std::uint8_t style);

 private:
  TBiffXF MakeXF(const TfrxIEMStyle& s, bool background, bool rtl);
  std::uint16_t NumberFormat(const TfrxIEMStyle& s);

  TBiffWorkbook& wb_;
  double threeSpaces_;
  std::mutex lock_;
  // By style index * 4 + background * 2 + right-to-left: the format + 1, 0 when not made yet.
  std::vector<std::uint32_t> cache_;
};

class TfrxBiffConverter {
 public:
  TfrxBiffConverter(const TfrxBiffPageOptions& options, TfrxBiffStyles& styles)
      : o_(options), styles_(styles) {}
  // Builds the sheet (not yet added to the workbook).
  std::unique_ptr<TBiffSheet> Convert();

 private:
  void MakeCell(TBiffSheet& sheet, int row, int col, TfrxIEMObject* obj, bool firstVisit);
  void AddText(TBiffSheet& sheet, int row, int col, std::uint16_t xf, std::u16string_view text);
  void AddRichText(TBiffSheet& sheet, int row, int col, std::uint16_t xf, const TfrxIEMObject& obj);

  TfrxBiffPageOptions o_;
  TfrxBiffStyles& styles_;
};

// The number in a memo text under a numeric display format: digits before
// the decimal separator are the whole part, those after it the fraction,
// other characters are skipped; a leading "-" or "(" makes it negative.
// False for a text without digits.
bool BiffParseNumber(std::u16string_view text, char16_t decimalSeparator, double& out);
// A date and/or time written as "dd.mm.yyyy hh:nn:ss" (seconds, time or date
// may be left out); false when the text is none.
bool BiffParseDateTime(std::u16string_view text, double& out);
// The number format text for a printf-like display format ("%2.2n").
std::u16string BiffPrintfFormat(std::string_view format);

}  // namespace lapora
