/*
 * Writes a finished report as a zipped XLSX workbook. BeginDocument opens a staging folder, the
 * shared string table, the zip writer and the parts that stay open, such as content types,
 * workbook and workbook relationships. WriteObject places each printable view into a TfrxIEMatrix
 * grid. Depending on ChunkSize and SingleSheet, that grid becomes worksheets either per page in
 * EndPage or all at once in EndDocument. WriteSheet streams each worksheet straight into the
 * archive, adding cell styles and palette colours to tables that are shared across the whole
 * workbook. EndDocument then writes styles.xml and sharedStrings.xml, closes the open parts and
 * zips the staging folder into the same output stream, so the call order BeginDocument,
 * WriteObject/EndPage, EndDocument is required.
 */
#include "export/ooxml/xlsx_export.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/error.h"
#include "base/temp_file.h"
#include "export/export_matrix.h"
#include "export/export_progress.h"
#include "export/ooxml/shared_strings.h"
#include "export/zip_archive.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"

namespace lapora {

namespace {

// Prefixed to every XML part written here; it ends with CR LF.
constexpr std::string_view kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Relationship() appends a short type name such as "worksheet" or "image" to this prefix.
constexpr std::string_view kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Excel refuses taller rows and wider columns.
constexpr double kMaxRowHeight = 409.5;  // points
// Column widths from the grid are cut to this with std::min in WriteSheet.
constexpr double kMaxColumnWidth = 255;  // characters
// Spreadsheet programs refuse fonts beyond these.
constexpr int kMaxFontSize = 409;               // points
// FontName counts this limit in code points, so a surrogate pair counts as one character.
constexpr std::size_t kMaxFontNameLength = 31;  // characters
// Number format ids from here on must be defined by the workbook itself.
constexpr int kFirstCustomNumFmt = 164;

// 24 bytes hold any long long (at most 20 characters with sign), so the to_chars result is not
// checked; r.ptr marks the end of the digits.
void AppendInt(std::string& out, long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// String form of AppendInt for use in concatenations.
std::string IntText(long long v) {
  std::string s;
  AppendInt(s, v);
  return s;
}

// Column letters: 0 is "A", 25 "Z", 26 "AA", 701 "ZZ", 702 "AAA" ... 16383 "XFD".
void AppendColumn(std::string& out, int col) {
  // Bijective base 26: each step takes (c-1)%26 as the lowest letter and continues with (c-1)/26.
  // Example: col 27 gives c=28, letter 'B', then c=1, letter 'A', and the reversed result is "AB".
  // Eight bytes are enough for the three letters of the last column.
  char buf[8];
  int n = 0;
  for (int c = col + 1; c > 0; c = (c - 1) / 26) buf[n++] = char('A' + (c - 1) % 26);
  while (n > 0) out += buf[--n];
}

// Zero-based column and row to an A1-style reference; the row is 1-based in the text, so (2, 4)
// gives "C5".
std::string CellRef(int col, int row) {
  std::string s;
  AppendColumn(s, col);
  AppendInt(s, row + 1);
  return s;
}

// Used only to recognise an underscore that starts a "_xHHHH_" sequence.
bool IsHex(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// At least four upper-case hex digits, e.g. code point 0x1F becomes "_x001F_".
void AppendEscapedCodePoint(std::string& out, char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "_x%04X_", unsigned(cp));
  out += buf;
}

// The shared string item of a cell: the lines joined with line feeds, cut
// to the longest text a cell holds, as valid XML. Characters that XML does
// not allow (control characters, U+FFFE, U+FFFF) are written in the
// workbook's own "_xHHHH_" form, and an underscore that would otherwise
// read as the start of such a form is written as "_x005F_"; unpaired
// surrogates become U+FFFD.
// `text` is scratch space; the item is written to `item`.
void SharedItem(const std::vector<std::u16string>& lines, std::u16string& text, std::string& item) {
  // The cell's lines become one text with a line feed between each pair; an empty line list gives
  // an empty text.
  text.clear();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += u'\n';
    text += lines[i];
  }
  // The body is written after the longer of the two openings and moved
  // back when the shorter one is due.
  constexpr std::string_view kOpen = "<si><t>", kOpenPreserve = "<si><t xml:space=\"preserve\">";
  // `body` aliases `item`, so everything escaped below lands right after the preserve opening.
  item.assign(kOpenPreserve);
  std::string& body = item;
  // UTF-16 code units taken so far, checked against kMaxCellText; escaping does not count, only
  // source units.
  std::size_t units = 0;
  // Printable ASCII that is copied byte for byte; '&', '"', '<', '>' need entities and '_' needs
  // the escape-sequence check.
  auto plain = [](char16_t c) {
    return c >= 0x20 && c < 0x7F && c != u'&' && c != u'"' && c != u'<' && c != u'>' && c != u'_';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (plain(text[i])) {
      // A run of printable ASCII characters that need no escaping.
      const std::size_t limit = std::min(text.size(), i + (TfrxXLSXExport::kMaxCellText - units));
      if (limit <= i) break;  // the cell is full
      std::size_t j = i + 1;
      while (j < limit && plain(text[j])) ++j;
      const std::size_t at = body.size();
      // Resizing once and writing through a pointer avoids an append per character.
      body.resize(at + (j - i));
      char* d = body.data() + at;
      for (std::size_t k = i; k < j; ++k) *d++ = char(text[k]);
      units += j - i;
      // Set to the last copied index because the for loop adds one.
      i = j - 1;
      continue;
    }
    char32_t cp = text[i];
    std::size_t width = 1;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // A high and low surrogate combine into one code point, e.g. D83D DE00 gives 0x10000 + (0x3D
      // << 10) + 0x200 = 0x1F600, and both units are consumed.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      width = 2;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    // A pair is never split: if only one unit of room is left, the pair is dropped and the text
    // ends there.
    if (units + width > TfrxXLSXExport::kMaxCellText) break;
    units += width;
    i += width - 1;
    // Tab and line feed stay literal; other C0 controls and U+FFFE/U+FFFF use the "_xHHHH_" form.
    if ((cp < 0x20 && cp != u'\t' && cp != u'\n') || cp == 0xFFFE || cp == 0xFFFF) {
      AppendEscapedCodePoint(body, cp);
    } else if (cp == u'_' && i + 6 < text.size() + 0 && text[i + 1] == u'x' && IsHex(text[i + 2]) &&
               IsHex(text[i + 3]) && IsHex(text[i + 4]) && IsHex(text[i + 5]) && text[i + 6] == u'_') {
      // Only the underscore is replaced. For "_x0041_" the text becomes "_x005F_x0041_", so a
      // reader shows the original characters instead of decoding them; the final '_' gets the same
      // check on a later pass.
      body += "_x005F_";
    } else if (cp == '&') {
      body += "&amp;";
    } else if (cp == '"') {
      body += "&quot;";
    } else if (cp == '<') {
      body += "&lt;";
    } else if (cp == '>') {
      body += "&gt;";
    } else {
      // Everything not handled above, including all non-ASCII code points and an ordinary
      // underscore, goes through AppendUtf8.
      AppendUtf8(body, cp);
    }
  }
  // Leading or trailing blanks are lost by XML readers unless xml:space="preserve" is kept.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  const std::size_t b = kOpenPreserve.size();
  // item[b] is the first body byte and item.back() the last; an empty body keeps nothing. " a"
  // keeps the preserve opening, while "a" has it swapped for "<si><t>" and the body shifted back.
  const bool preserve = item.size() > b && (blank(item[b]) || blank(item.back()));
  if (!preserve) item.replace(0, b, kOpen);
  item += "</t></si>";
}

// A font name a spreadsheet program takes: valid UTF-8, at most 31
// characters, never empty.
std::string FontName(const std::string& name) {
  // Surrogate pairs are counted as one character while walking the UTF-16 form, so the cut never
  // falls inside a pair.
  std::u16string w = Utf8ToUtf16(name);
  std::size_t units = 0, chars = 0;
  while (units < w.size() && chars < kMaxFontNameLength) {
    // A high surrogate followed by another unit advances two units; at the very end it advances
    // one.
    units += (w[units] >= 0xD800 && w[units] <= 0xDBFF && units + 1 < w.size()) ? 2 : 1;
    ++chars;
  }
  w.resize(std::min(units, w.size()));
  std::string out = Utf16ToUtf8(w);
  // An empty name, or one that is empty after conversion, falls back to "Arial".
  return out.empty() ? std::string("Arial") : out;
}

// fsSolid and any style not listed map to "thin"; fsAltDot shares "dashDot" with fsDashDot.
std::string_view BorderStyle(TfrxFrameStyle s) {
  switch (s) {
    case TfrxFrameStyle::fsSolid:
      return "thin";
    case TfrxFrameStyle::fsDash:
      return "dashed";
    case TfrxFrameStyle::fsDot:
      return "dotted";
    case TfrxFrameStyle::fsDashDot:
      return "dashDot";
    case TfrxFrameStyle::fsDashDotDot:
      return "dashDotDot";
    case TfrxFrameStyle::fsDouble:
      return "double";
    case TfrxFrameStyle::fsAltDot:
      return "dashDot";
    default:
      return "thin";
  }
}

// A side that is off is still written as an empty element such as "<left/>"; one that is on
// carries its style and ARGB colour, e.g. <top style="dashed"><color rgb="..."/></top>.
void AppendSide(std::string& out, std::string_view side, bool on, const TfrxIEMFrameLine& line) {
  if (!on) {
    out += '<';
    out += side;
    out += "/>";
    return;
  }
  out += '<';
  out += side;
  out += " style=\"";
  out += BorderStyle(line.Style);
  out += "\"><color rgb=\"";
  out += ColorToArgbText(line.Color);
  out += "\"/></";
  out += side;
  out += '>';
}

// Opening of a relationships part; the caller must write "</Relationships>" itself.
std::string RelationshipsHead() {
  return std::string(kXmlDecl) + "<Relationships xmlns=\"" + std::string(kPkgRelNs) + "\">";
}

// The Type attribute is kRelType followed by the short type name.
std::string Relationship(std::string_view id, std::string_view type, std::string_view target) {
  return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(kRelType) + std::string(type) +
         "\" Target=\"" + std::string(target) + "\"/>";
}

// One content-type override for a single part path.
std::string ContentTypeOverride(std::string_view part, std::string_view type) {
  return "<Override PartName=\"" + std::string(part) + "\" ContentType=\"" + std::string(type) + "\"/>";
}

}  // namespace

// The property list is built once, on the first call, through a function-local static.
const ClassInfo& TfrxXLSXExport::StaticClassInfo() {
  using F = TfrxXLSXExport;
  static const ClassInfo info = [] {
    ClassBuilder<F> b("TfrxXLSXExport", &TfrxCustomExportFilter::StaticClassInfo());
    // Defaults: ChunkSize 0 with SingleSheet true puts the whole report on one sheet in
    // EndDocument. SingleSheet false with ChunkSize 0 writes one sheet per page in EndPage.
    // SingleSheet false with a positive ChunkSize cuts the grid into chunks in EndDocument.
    b.Integer<&F::ChunkSize>("ChunkSize", 0)
        .Bool<&F::EmptyLines>("EmptyLines", true)
        .Bool<&F::ExportPageBreaks>("ExportPageBreaks", true)
        .Enum<&F::PictureType>("PictureType", PictureTypeIdents(), 0)
        .Bool<&F::SingleSheet>("SingleSheet", true)
        .Bool<&F::Wysiwyg>("Wysiwyg", true)
        .Creator();
    return b.Build();
  }();
  return info;
}

TfrxXLSXExport::TfrxXLSXExport(TComponent* owner) : TfrxCustomExportFilter(owner) {}

TfrxXLSXExport::~TfrxXLSXExport() {
  // Removes the staging folder even when EndDocument was never reached.
  Cleanup();
}

// Resets every piece of per-export state, so it may run any number of times; started_ false makes
// a later EndDocument do nothing. output_ is only forgotten, not closed, and staging_ goes last
// because the string table's working file lives in its folder.
void TfrxXLSXExport::Cleanup() {
  zip_.reset();
  output_ = nullptr;
  progress_.reset();
  contentTypes_.reset();
  workbook_.reset();
  workbookRels_.reset();
  strings_.reset();
  matrix_.reset();
  staging_.reset();  // removes the folder and everything in it
  started_ = false;
}

// The stream is opened on first use; worksheets, sharedStrings.xml and the zipped folder all go
// into this one stream.
std::ostream& TfrxXLSXExport::Output() {
  if (!output_) output_ = &OpenOutput();
  return *output_;
}

bool TfrxXLSXExport::BeginDocument() {
  // Drops anything left from an earlier run before state is set up again.
  Cleanup();
  if (IsQuick) {
    // On behalf of another component: a file in the temporary folder, named
    // after the report's file when it has one.
    const std::string tempDir = Report ? Report->EngineOptions()->TempDir : std::string();
    const std::string reportFile = Report ? Report->FileName() : std::string();
    if (!reportFile.empty()) {
      std::error_code ec;
      std::string folder = tempDir;
      // The report engine's temporary folder is used when it is a real directory, otherwise the
      // system one; ec keeps filesystem errors from throwing.
      if (folder.empty() || !std::filesystem::is_directory(folder, ec))
        folder = std::filesystem::temp_directory_path(ec).string();
      // For example, a report file "sales.fr3" gives "<folder>/sales.xlsx".
      FileName = (std::filesystem::path(folder) /
                  std::filesystem::path(reportFile).filename().replace_extension(".xlsx"))
                     .string();
    } else {
      // A fresh temporary name; the empty file that reserved it goes.
      const std::string reserved = CreateTempFile(tempDir);
      std::remove(reserved.c_str());
      // ".xlsx" is appended to the reserved name rather than replacing its extension.
      FileName = reserved + ".xlsx";
    }
  }
  // On failure started_ stays false, so EndDocument will not touch the half-made state.
  if (!TfrxCustomExportFilter::BeginDocument()) return false;
  started_ = true;
  // Grid tolerance: tighter when Wysiwyg. WriteObject also moves each page's top by this amount.
  const double tolerance = Wysiwyg ? 2 : 10;
  const std::string tempDir = Report ? Report->EngineOptions()->TempDir : std::string();
  matrix_ = std::make_unique<TfrxIEMatrix>(UseFileCache, tempDir);
  matrix_->Background = false;
  matrix_->BackgroundPicture = false;
  matrix_->ExportNotPrintable = ExportNotPrintable;
  matrix_->RichText = false;
  matrix_->RichTextAsPlain = false;
  matrix_->DeleteTags = true;
  matrix_->Pictures = true;
  matrix_->WrapText = false;
  matrix_->ShowProgress = false;
  matrix_->BrushAsBitmap = false;
  matrix_->MetafilePictures = true;
  matrix_->EmptyLines = EmptyLines;
  matrix_->Inaccuracy = tolerance;
  matrix_->DotMatrix = Report && Report->DotMatrixReport;
  // Page headers and footers are suppressed exactly when empty lines are not kept.
  SuppressPageHeadersFooters = !EmptyLines;

  // Each table's positions are the ids written into styles.xml, so the tables must be empty before
  // the base entries below are added at index 0.
  numFmts_.Clear();
  fonts_.Clear();
  fills_.Clear();
  borders_.Clear();
  cellStyleXfs_.Clear();
  cellXfs_.Clear();
  palette_.clear();
  // 1 means no worksheet yet; EndDocument adds an empty sheet in that case.
  nextSheet_ = 1;

  staging_ = std::make_unique<TfrxStagingFolder>(tempDir);
  // Every file staged in these folders is zipped by AddFolderTree at the end of EndDocument.
  for (const char* sub : {"xl", "xl/_rels", "_rels", "xl/worksheets", "xl/worksheets/_rels", "xl/drawings",
                          "xl/drawings/_rels", "xl/media", "docProps"})
    staging_->AddSubfolder(sub);
  const std::string& root = staging_->Path();
  // The shared string table's working file sits in the staging root and is removed before the
  // folder is zipped.
  strings_ = std::make_unique<TfrxSharedStrings>(root + "strings.tmp");
  zip_ = std::make_unique<TfrxZipArchive>();
  if (ShowProgress) {
    progress_ = std::make_unique<TfrxExportProgress>(true);
    // Reports progress after each archive entry is written.
    zip_->OnEntryWritten = [this](TfrxZipArchive& z) {
      progress_->Show("Packing entry " + IntText(z.EntriesWritten()) + " of " + IntText(z.EntryCount()));
    };
  }

  // Kept open: each WriteSheet and WritePictures call appends its overrides, and EndDocument
  // writes "</Types>".
  contentTypes_ = std::make_unique<TfrxFileWriter>(root + "[Content_Types].xml");
  contentTypes_->Write({kXmlDecl,
                        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">",
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>",
                        "<Default Extension=\"rels\" "
                        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"});
  // A default is written for every picture extension, whatever PictureType is chosen.
  for (TfrxPictureType t : {TfrxPictureType::gpPNG, TfrxPictureType::gpBMP, TfrxPictureType::gpEMF,
                            TfrxPictureType::gpWMF, TfrxPictureType::gpJPG, TfrxPictureType::gpGIF})
    contentTypes_->Write({"<Default Extension=\"", PictureTypeExtension(t), "\" ContentType=\"",
                          PictureTypeMimeType(t), "\"/>"});
  contentTypes_->Write(
      {ContentTypeOverride("/xl/styles.xml",
                           "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"),
       ContentTypeOverride("/xl/workbook.xml",
                           "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"),
       ContentTypeOverride("/xl/sharedStrings.xml",
                           "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"),
       ContentTypeOverride("/docProps/core.xml",
                           "application/vnd.openxmlformats-package.core-properties+xml")});

  {
    // The package relationships and core properties are complete at once, so they are written and
    // closed here.
    TfrxFileWriter rels(root + "_rels/.rels");
    rels.Write(
        {RelationshipsHead(), Relationship("rId4000", "officeDocument", "xl/workbook.xml"),
         "<Relationship Id=\"rId5000\" "
         "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
         "Target=\"docProps/core.xml\"/>",
         "</Relationships>"});
    rels.Close();
    TfrxFileWriter core(root + "docProps/core.xml");
    core.Write({kXmlDecl,
                "<cp:coreProperties "
                "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
                "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">",
                "<dc:creator>Lapora</dc:creator></cp:coreProperties>"});
    core.Close();
  }

  // "<sheets>" is left open; WriteSheet adds a <sheet> per worksheet and EndDocument closes the
  // element.
  workbook_ = std::make_unique<TfrxFileWriter>(root + "xl/workbook.xml");
  workbook_->Write({kXmlDecl, "<workbook xmlns=\"", kMainNs, "\" xmlns:r=\"", kRelNs, "\">",
                    "<fileVersion appName=\"xl\" lastEdited=\"4\" lowestEdited=\"4\" rupBuild=\"4505\"/>",
                    "<workbookPr defaultThemeVersion=\"124226\"/>",
                    "<bookViews><workbookView xWindow=\"0\" yWindow=\"0\" windowWidth=\"15480\" "
                    "windowHeight=\"8190\" tabRatio=\"400\" firstSheet=\"0\" activeTab=\"0\"/></bookViews>",
                    "<sheets>"});
  workbookRels_ = std::make_unique<TfrxFileWriter>(root + "xl/_rels/workbook.xml.rels");
  // Worksheet relationships are appended later by WriteSheet with ids "rId<n>".
  workbookRels_->Write({RelationshipsHead(), Relationship("rId1000", "styles", "styles.xml"),
                        Relationship("rId3000", "sharedStrings", "sharedStrings.xml")});

  numFmts_.Add("<numFmt numFmtId=\"5\" formatCode=\"#,##0&quot;R.&quot;;\\-#,##0&quot;R.&quot;\"/>");
  // Base entries at index 0: cell formats built later all refer to xfId 0, and fonts and fills
  // start from these.
  cellStyleXfs_.Add(
      "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"><alignment horizontal=\"left\" "
      "vertical=\"top\" wrapText=\"1\"/></xf>");
  cellXfs_.Add(
      "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"><alignment horizontal=\"left\" "
      "vertical=\"top\" wrapText=\"1\"/></xf>");
  // Fills 0 and 1 are the two pattern fills the format reserves; CellFormat's fills come after
  // them.
  fills_.Add("<fill><patternFill patternType=\"none\"/></fill>");
  fills_.Add("<fill><patternFill patternType=\"gray125\"/></fill>");
  fonts_.Add("<font><sz val=\"12\"/><color rgb=\"FF000000\"/><name val=\"Arial\"/></font>");
  // The empty border: cell formats refer to border 0 even before a sheet exists.
  borders_.Add("<border><left/><right/><top/><bottom/></border>");
  // Seeds the palette with eight distinct colours at indexes 0 to 7, in this order.
  for (TColor c : {RGB(0, 0, 0), RGB(255, 255, 255), RGB(0, 0, 255), RGB(0, 255, 0), RGB(255, 0, 0),
                   RGB(0, 255, 255), RGB(255, 0, 255), RGB(255, 255, 0)})
    PaletteIndex(c);
  return true;
}

// Before BeginDocument, or with a null object, nothing happens. Only the nearest report page above
// the object has its top set, to the grid tolerance.
void TfrxXLSXExport::WriteObject(TfrxComponent* obj) {
  if (!matrix_ || !obj) return;
  for (TfrxComponent* p = obj; p; p = p->Parent())
    if (auto* page = As<TfrxReportPage>(p)) {
      page->SetTop(matrix_->Inaccuracy);
      break;
    }
  // Page background objects are never placed in the grid.
  if (obj->Name() == "_pagebackground") return;
  auto* view = As<TfrxView>(obj);
  // Components that are not views are ignored.
  if (view && (ExportNotPrintable || view->Printable())) matrix_->PlaceView(view);
}

void TfrxXLSXExport::EndPage(TfrxReportPage* page, int index) {
  if (!matrix_ || !page) return;
  // Only the last page's margins and paper reach sheets written in EndDocument, because each page
  // overwrites this record.
  pageRecord_.Left = page->LeftMargin;
  pageRecord_.Top = page->TopMargin;
  pageRecord_.Right = page->RightMargin;
  pageRecord_.Bottom = page->BottomMargin;
  pageRecord_.PaperSize = page->PaperSize();
  pageRecord_.Landscape = page->Orientation() == TPrinterOrientation::poLandscape;
  matrix_->BeginMatrixPage(page->Orientation(), page->PaperWidth() * fr01cm, page->PaperHeight() * fr01cm,
                           page->LeftMargin, page->TopMargin, page->RightMargin, page->BottomMargin,
                           page->MirrorMargins, index);
  // Per-page mode: the grid has Height() lines and so Height()-1 rows, e.g. 5 lines give rows 0 to
  // 3, written as sheet index+1. The matrix is reset so the next page starts empty.
  if (ChunkSize == 0 && !SingleSheet && !ExportFailed()) {
    matrix_->BuildGrid();
    WriteSheetRange(0, matrix_->Height() - 2, index + 1);
    matrix_->ResetMatrix();
  }
}

void TfrxXLSXExport::WriteSheetRange(int first, int last, int sheet) {
  // The configured row limit is clamped to at least 1 and at most kMaxSheetRows.
  const int limit = std::clamp(SheetRowLimit, 1, kMaxSheetRows);
  // A range that fits becomes one sheet, and nextSheet_ moves past the highest sheet written.
  if (last - first + 1 <= limit) {
    WriteSheet(first, last, sheet);
    nextSheet_ = std::max(nextSheet_, sheet + 1);
    return;
  }
  // A grid taller than a worksheet goes on over further sheets.
  if (!SingleSheet && ChunkSize == 0)
    throw EXLSXExportError("Page " + IntText(sheet) + " has more rows than a worksheet holds (" +
                           IntText(limit) + ")");
  // With limit 100 and rows 0 to 249, sheet s gets rows 0 to 99 and the next free sheets get 100
  // to 199 and 200 to 249; nextSheet_ ends one past the last.
  for (int f = first; f <= last; f += limit) {
    WriteSheet(f, std::min(last, f + limit - 1), sheet);
    nextSheet_ = std::max(nextSheet_, sheet + 1);
    sheet = nextSheet_;
  }
}

void TfrxXLSXExport::EndDocument() {
  // Nothing to finish when BeginDocument failed or was never called.
  if (!started_) return;
  // A failed export writes no workbook; the staged parts are discarded.
  if (ExportFailed()) {
    Cleanup();
    return;
  }
  try {
    // In per-page mode the sheets were already written in EndPage.
    if (SingleSheet || ChunkSize > 0) {
      matrix_->BuildGrid();
      const int rows = matrix_->Height() - 1;
      if (SingleSheet) {
        WriteSheetRange(0, rows - 1, 1);
      } else {
        // A chunk never exceeds the row limit, so WriteSheetRange never splits it. ChunkSize 1000
        // and 2500 rows give sheets 1, 2 and 3 with rows 0 to 999, 1000 to 1999 and 2000 to 2499.
        const int chunk = std::min(ChunkSize, std::clamp(SheetRowLimit, 1, kMaxSheetRows));
        int n = 1;
        for (int f = 0; f < rows; f += chunk) WriteSheetRange(f, std::min(f + chunk - 1, rows - 1), n++);
      }
      matrix_->ResetMatrix();
    }
    matrix_.reset();
    // This also covers a chunked grid with no rows, where the loop writes nothing.
    if (nextSheet_ == 1) {
      // A workbook needs at least one sheet: an empty report gives one empty sheet.
      matrix_ = std::make_unique<TfrxIEMatrix>(false, std::string());
      // last = -1 gives zero rows, so the sheet has only the "A1" dimension and no cells.
      WriteSheet(0, -1, 1);
      matrix_.reset();
    }

    const std::string& root = staging_->Path();
    // Closed only now because every WriteSheet call appended to these parts.
    contentTypes_->Write("</Types>");
    contentTypes_->Close();
    workbook_->Write("</sheets><calcPr calcId=\"124519\"/></workbook>");
    workbook_->Close();
    {
      // Written last because CellFormat adds fonts, fills, borders and formats while sheets are
      // written; the tables follow the order the schema requires.
      TfrxFileWriter styles(root + "xl/styles.xml");
      styles.Write({kXmlDecl, "<styleSheet xmlns=\"", kMainNs, "\">"});
      styles.WriteTable("numFmts", numFmts_);
      styles.WriteTable("fonts", fonts_);
      styles.WriteTable("fills", fills_);
      styles.WriteTable("borders", borders_);
      styles.WriteTable("cellStyleXfs", cellStyleXfs_);
      styles.WriteTable("cellXfs", cellXfs_);
      styles.Write(
          "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
          "<dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" "
          "defaultPivotStyle=\"PivotStyleLight16\"/><colors><indexedColors>");
      // Colours are listed in the order PaletteIndex assigned them, so each fill's indexed value
      // is its position here.
      for (std::uint32_t c : palette_) styles.WriteFmt("<rgbColor rgb=\"FF%06X\"/>", unsigned(c));
      styles.Write("</indexedColors></colors></styleSheet>");
      styles.Close();
    }
    {
      // Streamed into the archive from the working file: count is every cell reference,
      // uniqueCount the distinct strings.
      std::ostream& out = Output();
      zip_->BeginEntry(out, "xl/sharedStrings.xml");
      std::string head(kXmlDecl);
      head += "<sst xmlns=\"";
      head += kMainNs;
      head += "\" count=\"" + IntText(static_cast<long long>(strings_->References())) + "\" uniqueCount=\"" +
              IntText(strings_->Count()) + "\">";
      zip_->WriteEntry(head);
      strings_->CopyTo([this](std::string_view piece) { zip_->WriteEntry(piece); });
      zip_->WriteEntry("</sst>");
      zip_->EndEntry();
    }
    strings_.reset();  // removes its working file before the folder is zipped
    workbookRels_->Write("</Relationships>");
    workbookRels_->Close();

    // Every staged part is added with paths relative to the staging root, after the entries
    // already streamed.
    zip_->BaseFolder = root;
    zip_->AddFolderTree(root);
    std::ostream& out = Output();
    zip_->WriteArchive(out);
    out.flush();
    // A stream error after the final flush becomes an EFileError, which the handler below also
    // cleans up.
    if (!out) throw EFileError("Cannot write file \"" + FileName + "\"");
  } catch (...) {
    Cleanup();
    throw;
  }
  Cleanup();
}

// Finds the palette entry with the smallest sum of per-byte XOR values; best starts above the
// largest possible sum of 4 × 255. An exact match returns its index. Otherwise the colour is
// appended while the palette holds fewer than 56 entries, and after that the closest entry is
// returned. Example: 0x000001 against the seeded palette is 1 away from black, so it is appended
// as index 8.
int TfrxXLSXExport::PaletteIndex(TColor color) {
  const std::uint32_t c = ColorToRRGGBB(color);
  std::uint32_t best = 1000000;
  int index = 0;
  for (std::size_t i = 0; i < palette_.size(); ++i) {
    const std::uint32_t x = palette_[i] ^ c;
    const std::uint32_t d = (x & 0xFF) + ((x >> 8) & 0xFF) + ((x >> 16) & 0xFF) + ((x >> 24) & 0xFF);
    if (d < best) {
      best = d;
      index = int(i);
    }
  }
  if (best == 0 || palette_.size() >= 56) return index;
  palette_.push_back(c);
  return int(palette_.size() - 1);
}

// Builds font, border, fill and cell-format entries for one grid style and returns the cellXfs
// index. WriteSheet caches the result per style for one sheet.
int TfrxXLSXExport::CellFormat(int styleIndex) {
  const TfrxIEMStyle& st = *matrix_->GetStyleById(styleIndex);
  // Number format: the first style with the same numeric format decides.
  int numFmt = 0;
  if (st.DisplayFormat.Kind == TfrxFormatKind::fkNumeric) {
    int numeric = 0;
    for (int i = 0; i < matrix_->StylesCount(); ++i) {
      const TfrxIEMStyle& o = *matrix_->GetStyleById(i);
      if (o.DisplayFormat.Kind != TfrxFormatKind::fkNumeric) continue;
      ++numeric;
      if (o.DisplayFormat.FormatStr == st.DisplayFormat.FormatStr) {
        numFmt = i + numeric;
        break;
      }
    }
    if (numFmt >= kFirstCustomNumFmt) numFmt = 0;  // ids from here on would need a definition
  }

  // Size is clamped to 1..409 and charset to 0..255; the name is cut by FontName and then
  // XML-escaped.
  std::string font = "<font>";
  if (st.Font.Style & fsBold) font += "<b/>";
  if (st.Font.Style & fsItalic) font += "<i/>";
  if (st.Font.Style & fsUnderline) font += "<u/>";
  font += "<sz val=\"" + IntText(std::clamp(st.Font.Size, 1, kMaxFontSize)) + "\"/><color rgb=\"" +
          ColorToArgbText(st.Font.Color) + "\"/><name val=\"" + XmlEscape(FontName(st.Font.Name)) +
          "\"/><charset val=\"" + IntText(std::clamp(st.Font.Charset, 0, 255)) + "\"/></font>";
  const int fontId = fonts_.Add(std::move(font));

  std::string border = "<border>";
  // FrameTyp is a bit mask; each side is drawn only when its bit is set.
  AppendSide(border, "left", st.FrameTyp & ftLeft, st.LeftLine);
  AppendSide(border, "right", st.FrameTyp & ftRight, st.RightLine);
  AppendSide(border, "top", st.FrameTyp & ftTop, st.TopLine);
  AppendSide(border, "bottom", st.FrameTyp & ftBottom, st.BottomLine);
  border += "</border>";
  const int borderId = borders_.Add(std::move(border));

  // Both bsSolid and bsClear give a solid fill; the colour is masked to 24 bits and mapped to a
  // palette index.
  const bool solid = st.BrushStyle == TBrushStyle::bsSolid || st.BrushStyle == TBrushStyle::bsClear;
  std::string fill = std::string("<fill><patternFill patternType=\"") + (solid ? "solid" : "none") +
                     "\"><fgColor indexed=\"" + IntText(PaletteIndex(st.Color & 0xFFFFFF)) +
                     "\"/></patternFill></fill>";
  const int fillId = fills_.Add(std::move(fill));

  // Number format is written but not applied (applyNumberFormat="0"); font, fill, border and
  // alignment are.
  std::string xf = "<xf numFmtId=\"" + IntText(numFmt) + "\" fontId=\"" + IntText(fontId) + "\" fillId=\"" +
                   IntText(fillId) + "\" borderId=\"" + IntText(borderId) +
                   "\" xfId=\"0\" applyNumberFormat=\"0\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\" "
                   "applyAlignment=\"1\" applyProtection=\"1\"><alignment horizontal=\"";
  // Any horizontal alignment other than right or centre is written as left.
  switch (st.HAlign) {
    case TfrxHAlign::haRight:
      xf += "right";
      break;
    case TfrxHAlign::haCenter:
      xf += "center";
      break;
    default:
      xf += "left";
  }
  xf += "\" vertical=\"";
  // Any vertical alignment other than bottom or centre is written as top.
  switch (st.VAlign) {
    case TfrxVAlign::vaBottom:
      xf += "bottom";
      break;
    case TfrxVAlign::vaCenter:
      xf += "center";
      break;
    default:
      xf += "top";
  }
  xf += "\" wrapText=\"1\"";
  // Rotation in degrees counter-clockwise; the format takes 1..90 for
  // counter-clockwise and 91..180 for 1..90 degrees clockwise.
  const int a = st.Rotation;
  if (a != 0) {
    // Examples: 45 stays 45, 270 becomes 180 (90 degrees clockwise), 300 becomes 150, and 180
    // becomes 0.
    int v = 0;
    if (a >= 1 && a <= 90)
      v = a;
    else if (a >= 270 && a < 360)
      v = 450 - a;
    // Anything else (91..269, or outside a turn) is written level.
    xf += " textRotation=\"" + IntText(v) + "\"";
  }
  xf += " readingOrder=\"1\"/></xf>";
  return cellXfs_.Add(std::move(xf));
}

// The item lives in member scratch buffers that the next call overwrites, so WriteSheet copies it
// into rowItems_ at once.
const std::string& TfrxXLSXExport::CellText(int object) {
  SharedItem(matrix_->GetObjectById(object)->Memo(), textScratch_, itemScratch_);
  return itemScratch_;
}

// Registers sheet `sheet` as "Page <n>" in content types, workbook and its relationships, then
// streams rows first to last of the current grid into its own archive entry.
void TfrxXLSXExport::WriteSheet(int first, int last, int sheet) {
  const std::string n = IntText(sheet);
  const int W = matrix_->Width();
  // Width() counts vertical grid lines, so there is one column fewer; an empty grid has none.
  const int columns = std::max(0, W - 1);
  if (columns > kMaxSheetColumns)
    throw EXLSXExportError("The report is wider than a worksheet: " + IntText(columns) +
                           " columns (at most " + IntText(kMaxSheetColumns) + ")");
  const int rows = last - first + 1;

  contentTypes_->Write(
      ContentTypeOverride("/xl/worksheets/sheet" + n + ".xml",
                          "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"));
  workbook_->Write({"<sheet name=\"Page ", n, "\" sheetId=\"", n, "\" r:id=\"rId", n, "\"/>"});
  workbookRels_->Write(Relationship("rId" + n, "worksheet", "worksheets/sheet" + n + ".xml"));

  // The worksheet goes straight into the archive.
  zip_->BeginEntry(Output(), "xl/worksheets/sheet" + n + ".xml");
  std::string buf;
  buf.reserve(1 << 17);
  // The buffer is flushed into the entry once it reaches 64 KiB, and always at the end; reserving
  // 128 KiB keeps it from growing in between.
  auto spill = [&](bool force) {
    if (force || buf.size() >= (1 << 16)) {
      zip_->WriteEntry(buf);
      buf.clear();
    }
  };
  buf += kXmlDecl;
  buf += "<worksheet xmlns=\"";
  buf += kMainNs;
  buf += "\" xmlns:r=\"";
  buf += kRelNs;
  // An empty sheet has the dimension "A1" alone; 3 columns and 10 rows give "A1:C10".
  buf += "\"><dimension ref=\"A1";
  if (columns > 0 && rows > 0) {
    buf += ':';
    buf += CellRef(columns - 1, rows - 1);
  }
  buf += "\"/><sheetViews><sheetView showGridLines=\"1\" workbookViewId=\"0\"/></sheetViews>";
  if (columns > 0) {
    buf += "<cols>";
    for (int c = 0; c < columns; ++c) {
      // Each width comes from the spacing of two column lines, scaled and capped at
      // kMaxColumnWidth.
      const double w =
          std::min(kMaxColumnWidth, (matrix_->GetXPosById(c + 1) - matrix_->GetXPosById(c)) * 0.111317);
      buf += "<col min=\"";
      AppendInt(buf, c + 1);
      buf += "\" max=\"";
      AppendInt(buf, c + 1);
      buf += "\" width=\"";
      buf += FloatText(w);
      buf += "\" customWidth=\"1\"/>";
    }
    buf += "</cols>";
  }

  // Cell formats of this grid's styles.
  styleXf_.assign(std::size_t(matrix_->StylesCount()), -1);

  // Objects spanning several cells: their bounds within this sheet, and
  // their string (asked for once).
  struct Span {
    // Extreme starting values so the first covered cell sets all four bounds.
    int MinX = 1000000, MinY = 1000000, MaxX = -1, MaxY = -1;
    // -1 means no string yet; a value of 0 or more is the shared string index; -2-k points at
    // position k in rowCells_ of the row being built.
    int String = -1;
  };
  std::map<int, Span> spans;

  buf += "<sheetData>";
  for (int r = first; r <= last; ++r) {
    // Row heights come from the spacing of two row lines, scaled and capped at kMaxRowHeight.
    const double h =
        std::min(kMaxRowHeight, (matrix_->GetYPosById(r + 1) - matrix_->GetYPosById(r)) * 0.754967);
    buf += "<row r=\"";
    // Row numbers restart at 1 on each sheet.
    AppendInt(buf, r - first + 1);
    buf += "\" ht=\"";
    buf += FloatText(h);
    buf += "\" customHeight=\"1\">";
    // The row's cells are gathered first and their strings looked up
    // together, so that the string table's memory is fetched for all of
    // them at once.
    rowCells_.clear();
    rowItems_.clear();
    for (int c = 0; c < columns; ++c) {
      // A negative value means no object occupies this cell.
      const int i = matrix_->Cell(c, r);
      if (i < 0) continue;
      const TfrxIEMObjectList& pl = matrix_->Placement(i);
      RowCell rc;
      rc.Column = c;
      const TfrxIEMObject* obj = pl.Obj;
      // A style index outside the cache keeps RowCell's default format.
      if (obj->StyleIndex >= 0 && obj->StyleIndex < int(styleXf_.size())) {
        int& cached = styleXf_[std::size_t(obj->StyleIndex)];
        if (cached < 0) cached = CellFormat(obj->StyleIndex);
        rc.Format = cached;
      }
      bool ownItem = true;
      // Every cell an object covers is written with the same string; the span's bounds within this
      // sheet feed mergeCells.
      if (pl.DX > 1 || pl.DY > 1) {
        Span& s = spans[i];
        s.MinX = std::min(s.MinX, c);
        s.MaxX = std::max(s.MaxX, c);
        s.MinY = std::min(s.MinY, r - first);
        s.MaxY = std::max(s.MaxY, r - first);
        // Resolved on an earlier row: only a reference is counted.
        if (s.String >= 0) {
          rc.String = s.String;
          strings_->AddReference();
          ownItem = false;
        } else if (s.String <= -2) {
          rc.SameAs = -2 - s.String;  // its string is looked up with an earlier cell of this row
          ownItem = false;
        } else {
          // First cell of the span: it adds the string, and SpanString lets the second pass store
          // the real index back into the span. std::map nodes do not move on insertion, so the
          // pointer stays valid.
          s.String = -2 - int(rowCells_.size());
          rc.SpanString = &s.String;
        }
      }
      // Items are kept by offset in rowItems_ because CellText reuses its buffer; the hash is
      // prefetched now and used in the second pass.
      if (ownItem) {
        const std::string& item = CellText(i);
        rc.ItemAt = rowItems_.size();
        rc.ItemSize = item.size();
        rowItems_ += item;
        rc.Hash = TfrxSharedStrings::Hash(item);
        strings_->Prefetch(rc.Hash);
      }
      rowCells_.push_back(rc);
    }
    // A SameAs cell always follows the cell it points to in rowCells_, so that cell's index is
    // already set when it is read.
    for (RowCell& rc : rowCells_) {
      if (rc.String < 0) {
        if (rc.SameAs >= 0) {
          rc.String = rowCells_[std::size_t(rc.SameAs)].String;
          strings_->AddReference();
        } else {
          rc.String = strings_->Add(std::string_view(rowItems_).substr(rc.ItemAt, rc.ItemSize), rc.Hash);
          if (rc.SpanString) *rc.SpanString = rc.String;
        }
      }
      buf += "<c r=\"";
      AppendColumn(buf, rc.Column);
      AppendInt(buf, r - first + 1);
      buf += "\" s=\"";
      AppendInt(buf, rc.Format);
      // Every cell is written as a shared string, whatever its content.
      buf += "\" t=\"s\"><v>";
      AppendInt(buf, rc.String);
      buf += "</v></c>";
    }
    buf += "</row>";
    // The buffer may be flushed only between whole rows.
    spill(false);
  }
  buf += "</sheetData>";

  // Only spans covering more than one cell on this sheet are merged; a span cut by a sheet
  // boundary is merged only within each sheet.
  std::vector<std::string> merges;
  for (const auto& [i, s] : spans)
    if (s.MaxX > s.MinX || s.MaxY > s.MinY)
      merges.push_back(CellRef(s.MinX, s.MinY) + ":" + CellRef(s.MaxX, s.MaxY));
  if (!merges.empty()) {
    buf += "<mergeCells count=\"";
    AppendInt(buf, static_cast<long long>(merges.size()));
    buf += "\">";
    for (const std::string& m : merges) {
      buf += "<mergeCell ref=\"" + m + "\"/>\r\n";
      spill(false);
    }
    buf += "</mergeCells>";
  }

  // Pictures whose rows lie wholly inside this sheet.
  std::vector<int> pictures;
  // (A report without pictures skips the walk over every object.)
  const int candidates = matrix_->ContentStore()->ImagesSet() > 0 ? matrix_->ObjectsCount() : 0;
  for (int i = 0; i < candidates; ++i) {
    const TfrxIEMObjectList& pl = matrix_->Placement(i);
    const TfrxIEMObject* o = pl.Obj;
    // Text objects, empty placements and objects of zero or negative size are skipped.
    if (!pl.Exists || o->IsText || o->Width <= 0 || o->Height <= 0) continue;
    // A picture whose rows cross either sheet boundary is left out of both sheets.
    if (pl.Y < first || pl.Y + pl.DY - 1 > last) continue;
    if (o->Image()) pictures.push_back(i);
  }
  // The drawing parts are staged now; the <drawing r:id="rId1"/> below matches the sheet
  // relationship WritePictures writes.
  if (!pictures.empty()) WritePictures(first, last, sheet, pictures);

  // All four margins are scaled by the same factor; header and footer distances are 0.
  buf += "<pageMargins left=\"" + FloatText(pageRecord_.Left * 0.03937007874015748) + "\" right=\"" +
         FloatText(pageRecord_.Right * 0.03937007874015748) + "\" top=\"" +
         FloatText(pageRecord_.Top * 0.03937007874015748) + "\" bottom=\"" +
         FloatText(pageRecord_.Bottom * 0.03937007874015748) + "\" header=\"0\" footer=\"0\"/>";
  // A negative paper size is written as 0.
  buf += "<pageSetup paperSize=\"" + IntText(std::max(0, pageRecord_.PaperSize)) +
         "\" firstPageNumber=\"0\" orientation=\"" + (pageRecord_.Landscape ? "landscape" : "portrait") +
         "\" useFirstPageNumber=\"1\" errors=\"blank\" horizontalDpi=\"300\" verticalDpi=\"300\"/>";
  buf += "<headerFooter alignWithMargins=\"0\"/>";

  // Page breaks only in single-sheet mode. Pages are taken in order, and each page whose Value is
  // at or above a row's top marks a break before that row. The loop relies on pages being sorted
  // by Value. A break at the sheet's first row is dropped, so on later sheets the pages before
  // `first` are used up silently.
  if (SingleSheet) {
    std::vector<int> breaks;
    int p = 0;
    for (int r = first; r <= last; ++r) {
      bool due = false;
      while (p < matrix_->PagesCount() && matrix_->GetPage(p).Value <= matrix_->GetYPosById(r)) {
        due = true;
        ++p;
      }
      // Break ids are sheet-relative row indexes, e.g. a page ending at row 40 of a sheet starting
      // at row 0 gives id 40.
      if (due && r > first) breaks.push_back(r - first);
    }
    // The element is written even with no breaks, with a count of 0.
    buf += "<rowBreaks count=\"" + IntText(static_cast<long long>(breaks.size())) + "\" manualBreakCount=\"" +
           IntText(static_cast<long long>(breaks.size())) + "\">";
    for (int b : breaks) {
      buf += "<brk id=\"" + IntText(b) + "\" max=\"16383\" man=\"1\"/>\r\n";
      spill(false);
    }
    buf += "</rowBreaks>";
  }
  if (!pictures.empty()) buf += "<drawing r:id=\"rId1\"/>";
  buf += "</worksheet>";
  // Writes what remains before the entry is closed.
  spill(true);
  zip_->EndEntry();
}

// Writes drawing<n>.xml, its relationships and the sheet's relationship to it, and saves each
// picture in xl/media under PictureType. Anchors are found from grid lines.
void TfrxXLSXExport::WritePictures(int first, int last, int sheet, const std::vector<int>& objects) {
  (void)last;
  const std::string& root = staging_->Path();
  const std::string n = IntText(sheet);
  contentTypes_->Write(ContentTypeOverride("/xl/drawings/drawing" + n + ".xml",
                                           "application/vnd.openxmlformats-officedocument.drawing+xml"));
  {
    TfrxFileWriter rels(root + "xl/worksheets/_rels/sheet" + n + ".xml.rels");
    rels.Write({RelationshipsHead(), Relationship("rId1", "drawing", "../drawings/drawing" + n + ".xml"),
                "</Relationships>"});
    rels.Close();
  }
  const int W = matrix_->Width(), H = matrix_->Height();
  // Index of the first grid line at or after v, with a 1e-6 tolerance, or count when v lies beyond
  // them all. With lines at 0, 50 and 120, v = 60 gives 2 and v = 50 gives 1. Each call scans from
  // the start.
  auto lineAfter = [](int count, auto pos, double v) {
    for (int i = 0; i < count; ++i)
      if (pos(i) > v - 0.000001) return i;
    return count;
  };
  auto xLine = [&](double v) {
    return lineAfter(
        W, [&](int i) { return matrix_->GetXPosById(i); }, v);
  };
  auto yLine = [&](double v) {
    return lineAfter(
        H, [&](int i) { return matrix_->GetYPosById(i); }, v);
  };

  TfrxFileWriter rels(root + "xl/drawings/_rels/drawing" + n + ".xml.rels");
  rels.Write(RelationshipsHead());
  TfrxFileWriter dr(root + "xl/drawings/drawing" + n + ".xml");
  dr.Write({kXmlDecl,
            "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
            "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" xmlns:r=\"",
            kRelNs, "\">"});
  const std::string ext(PictureTypeExtension(PictureType));
  int k = 0;
  for (int i : objects) {
    ++k;
    const TfrxIEMObject* o = matrix_->GetObjectById(i);
    const std::shared_ptr<const TBitmap> image = o->Image();
    // Names are unique per sheet and picture, e.g. "image-s3-p2." followed by PictureType's
    // extension.
    const std::string name = "image-s" + n + "-p" + IntText(k) + "." + ext;
    // Every picture is saved in the single chosen PictureType, whatever its source.
    SavePictureFile(*image, PictureType, root + "xl/media/" + name);
    // Image relationships are rId1 to rIdk in the same order, matching the r:embed values below.
    rels.Write(Relationship("rId" + IntText(k), "image", "../media/" + name));
    // Columns are absolute grid lines, while rows are shifted by `first` to be relative to this
    // sheet.
    const int fromCol = xLine(o->Left), fromRow = yLine(o->Top) - first;
    const int toCol = xLine(o->Left + o->Width), toRow = yLine(o->Top + o->Height) - first;
    // Pictures take ids 2 to k+1; the placeholder shapes below start at k+2 so the ids never
    // collide.
    const std::string id = IntText(k + 1);
    dr.Write({"<xdr:twoCellAnchor><xdr:from><xdr:col>", IntText(fromCol),
              "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>", IntText(fromRow),
              "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>", IntText(toCol),
              "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>", IntText(toRow),
              "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"", id,
              "\" name=\"Picture ", IntText(k),
              "\"/><xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\" noChangeArrowheads=\"1\"/></xdr:cNvPicPr>"
              "</xdr:nvPicPr><xdr:blipFill><a:blip r:embed=\"rId",
              IntText(k),
              "\"/>"
              "<a:srcRect/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr bwMode=\"auto\">"
              "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"9525\" cy=\"9525\"/></a:xfrm>"
              "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:noFill/></xdr:spPr></xdr:pic>"
              "<xdr:clientData/></xdr:twoCellAnchor>"});
  }
  // One zero-size placeholder shape per picture, anchored at A1 and not printed.
  for (int j = 1; j <= k; ++j) {
    dr.Write(
        {"<xdr:twoCellAnchor editAs=\"absolute\"><xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff>"
         "<xdr:row>0</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>0</xdr:col>"
         "<xdr:colOff>0</xdr:colOff><xdr:row>0</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>"
         "<xdr:sp macro=\"\" textlink=\"\"><xdr:nvSpPr><xdr:cNvPr id=\"",
         IntText(k + 1 + j), "\" name=\"AutoShape ", IntText(j),
         "\"/><xdr:cNvSpPr><a:spLocks noChangeAspect=\"1\" noChangeArrowheads=\"1\"/></xdr:cNvSpPr>"
         "</xdr:nvSpPr><xdr:spPr bwMode=\"auto\"><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/>"
         "</a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:noFill/></xdr:spPr></xdr:sp>"
         "<xdr:clientData fPrintsWithSheet=\"0\"/></xdr:twoCellAnchor>"});
  }
  // The drawing and its relationships are closed before the staging folder is zipped in
  // EndDocument.
  dr.Write("</xdr:wsDr>");
  dr.Close();
  rels.Write("</Relationships>");
  rels.Close();
}

}  // namespace lapora
