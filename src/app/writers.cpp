/*
 * Holds the constant tables that describe each output writer, plus a registry of writer factories
 * that ignores case. kWriters has one row per format, in the order Writers hands them out, and
 * each row points to its own settings array; kCommon is handed out separately through
 * CommonWriterSettings. WriterRegistry upper-cases class names when storing and when looking up,
 * so "tfrxpdfexport" finds the factory stored under "TfrxPDFExport". GlobalWriterRegistry hands
 * out one shared registry, which finds nothing until RegisterBuiltInWriters has filled it.
 */
#include "app/writers.h"

#include "base/strings.h"

namespace lapora {
namespace {

// Name/value pairs in the text notation described for WriterSetting; each array is reached only
// through its span in kWriters or, for this one, through CommonWriterSettings.
constexpr WriterSetting kCommon[] = {
    {"UseFileCache", "True"},        {"OverwritePrompt", "False"}, {"DataOnly", "False"},
    {"ExportNotPrintable", "False"}, {"OpenAfterExport", "False"},
};

constexpr WriterSetting kPDF[] = {
    {"Compressed", "True"},
    {"EmbeddedFonts", "False"},
    {"EmbedFontsIfProtected", "True"},
    {"PrintOptimized", "True"},
    {"Outline", "False"},
    {"Background", "False"},
    {"HTMLTags", "True"},
    {"Quality", "95"},
    {"Title", ""},
    {"Author", "Lapora"},
    {"Subject", "Lapora PDF export"},
    {"Keywords", ""},
    {"Creator", "Lapora"},
    {"Producer", ""},
    {"UserPassword", ""},
    {"OwnerPassword", ""},
    {"ProtectionFlags", "[ePrint,eModify,eCopy,eAnnot]"},
    {"HideToolbar", "False"},
    {"HideMenubar", "False"},
    {"HideWindowUI", "False"},
    {"FitWindow", "False"},
    {"CenterWindow", "False"},
    {"PrintScaling", "False"},
};

constexpr WriterSetting kXMLSpreadsheet[] = {
    {"ExportStyles", "True"},
    {"ExportPageBreaks", "True"},
    {"OpenExcelAfterExport", "False"},
    {"Wysiwyg", "True"},
    {"Background", "True"},
    {"Creator", "Lapora"},
    {"EmptyLines", "True"},
    {"SuppressPageHeadersFooters", "False"},
    {"RowsCount", "0"},
    {"Split", "ssNotSplit"},
};

constexpr WriterSetting kBIFF[] = {
    {"SingleSheet", "True"}, {"DeleteEmptyRows", "False"},
    {"RowHeightScale", "1"}, {"ChunkSize", "0"},
    {"GridLines", "True"},   {"Inaccuracy", "10"},
    {"FitPages", "False"},   {"Pictures", "True"},
    {"Author", "Lapora"},    {"Comment", ""},
    {"Keywords", ""},        {"Revision", ""},
    {"Subject", ""},         {"Category", ""},
    {"Company", ""},         {"Title", ""},
    {"Manager", ""},         {"Password", ""},
    {"ParallelPages", "0"},  {"ExportFormulas", "True"},
};

constexpr WriterSetting kHTML[] = {
    {"FixedWidth", "True"},     {"ExportPictures", "True"}, {"PicsInSameFolder", "False"},
    {"ExportStyles", "True"},   {"Navigator", "False"},     {"Multipage", "False"},
    {"MozillaFrames", "False"}, {"AbsLinks", "False"},      {"Background", "False"},
    {"Centered", "False"},      {"EmptyLines", "True"},     {"HTMLDocumentBegin", ""},
    {"HTMLDocumentBody", ""},   {"HTMLDocumentEnd", ""},    {"URLTarget", ""},
    {"Print", "False"},         {"PictureType", "gpPNG"},
};

constexpr WriterSetting kRTF[] = {
    {"PictureType", "gpPNG"},       {"ExportPageBreaks", "True"},
    {"ExportPictures", "True"},     {"Wysiwyg", "True"},
    {"Creator", "Lapora"},          {"SuppressPageHeadersFooters", "False"},
    {"HeaderFooterMode", "hfText"}, {"AutoSize", "False"},
};

constexpr WriterSetting kODS[] = {
    {"PictureType", "gpPNG"},
    {"ExportStyles", "True"},
    {"ExportPageBreaks", "False"},
    {"Wysiwyg", "True"},
    {"Background", "True"},
    {"Creator", "Lapora"},
    {"EmptyLines", "True"},
    {"SingleSheet", "True"},
    {"Language", "en"},
    {"SuppressPageHeadersFooters", "True"},
};

constexpr WriterSetting kODT[] = {
    {"PictureType", "gpPNG"},     {"ExportStyles", "True"},
    {"ExportPageBreaks", "True"}, {"Wysiwyg", "True"},
    {"Background", "True"},       {"Creator", "Lapora"},
    {"EmptyLines", "True"},       {"SingleSheet", "True"},
    {"Language", "en"},           {"SuppressPageHeadersFooters", "False"},
};

// Besides the common settings, DOCX sets only the picture type.
constexpr WriterSetting kDOCX[] = {{"PictureType", "gpPNG"}};

constexpr WriterSetting kXLSX[] = {
    {"ChunkSize", "0"},       {"EmptyLines", "True"},  {"ExportPageBreaks", "False"},
    {"PictureType", "gpPNG"}, {"SingleSheet", "True"}, {"Wysiwyg", "True"},
};

// Sized by kWriterCount so that Writers can return a fixed-extent span. class_name is the key
// looked up in WriterRegistry, so it must match the name given to Register, apart from case.
constexpr WriterInfo kWriters[kWriterCount] = {
    {"PDF", "PDF", "ExportToPDF", "frxPDF", "TfrxPDFExport", ".pdf", kPDF},
    {"XML", "XML spreadsheet", "ExportToXMLSpreadsheet", "frxXML", "TfrxXMLExport", ".xls", kXMLSpreadsheet},
    {"XLS", "BIFF workbook", "ExportToBIFF", "frxBIFF", "TfrxBIFFExport", ".xls", kBIFF},
    {"HTML", "HTML", "ExportToHTML", "frxHTML", "TfrxHTMLExport", ".html", kHTML},
    {"RTF", "RTF", "ExportToRTF", "frxRTF", "TfrxRTFExport", ".doc", kRTF},
    {"ODS", "ODS", "ExportToODS", "frxODS", "TfrxODSExport", ".ods", kODS},
    {"ODT", "ODT", "ExportToODT", "frxODT", "TfrxODTExport", ".odt", kODT},
    {"DOCX", "DOCX", "ExportToDOCX", "frxDOCX", "TfrxDOCXExport", ".docx", kDOCX},
    {"XLSX", "XLSX", "ExportToXLSX", "frxXLSX", "TfrxXLSXExport", ".xlsx", kXLSX},
};

}  // namespace

// The array has static storage, so the returned view never dangles.
std::span<const WriterInfo, kWriterCount> Writers() {
  return kWriters;
}

std::span<const WriterSetting> CommonWriterSettings() {
  return kCommon;
}

std::string ChangeFileExt(std::string_view name, std::string_view ext) {
  // Only the last "." counts: "a.b.pdf" with ".ods" gives "a.b.ods". An empty ext strips the
  // extension, so "report.pdf" becomes "report".
  const std::size_t dot = name.rfind('.');
  std::string out(dot == std::string_view::npos ? name : name.substr(0, dot));
  out += ext;
  return out;
}

void WriterRegistry::Register(std::string_view class_name, WriterFactory factory) {
  // Registering the same name again, in any case, replaces the earlier factory.
  factories_[UpperCase(class_name)] = std::move(factory);
}

const WriterFactory* WriterRegistry::Find(std::string_view class_name) const {
  const auto it = factories_.find(UpperCase(class_name));
  // The pointer refers to the map's own element and stays valid while the registry lives, because
  // std::map does not move elements on later inserts. Re-registering the name changes what it
  // points to.
  return it == factories_.end() ? nullptr : &it->second;
}

WriterRegistry& GlobalWriterRegistry() {
  // A function-local static, constructed once on first call, so no file's static initialization
  // order matters.
  static WriterRegistry registry;
  return registry;
}

}  // namespace lapora
