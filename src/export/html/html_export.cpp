/*
 * Exports a report as HTML. Every printable view goes into a TfrxIEMatrix, whose BuildGrid turns
 * the stacked pages into one grid, and WriteDocument writes that grid as table rows of spanning
 * cells with one CSS class per shared style. The writer protocol runs BeginDocument, then
 * BeginPage, WriteObject and EndPage for each page, then EndDocument. With Multipage, EndPage
 * builds, writes and resets the matrix for each page; otherwise EndDocument writes the whole
 * report once. Pictures, the background and the navigator files go beside the document, every
 * created path is kept in files_, and a failure removes them.
 */
#include "export/html/html_export.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/conversions.h"
#include "base/error.h"
#include "base/strings.h"
#include "engine/report_runtime.h"
#include "export/export_matrix.h"
#include "export/text_writer.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "platform/canvas.h"
#include "platform/picture.h"
#include "prepared/html_tags.h"
#include "prepared/preview_pages.h"

namespace lapora {

namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kGeneratorURL = "https://lapora.example/";

// Rounds half to even, then clamps to ±2e9 so the int cast cannot overflow; NaN fails the first
// test and gives the low bound. For example 2.5 gives 2 and 3.5 gives 4.
int PxRound(double v) {
  const double r = RoundHalfEven(v);
  if (!(r > -2e9)) return -2000000000;
  if (r > 2e9) return 2000000000;
  return static_cast<int>(r);
}

// "#RRGGBB" with upper-case digits, system colours resolved.
std::string CssColor(TColor c) {
  return "#" + ColorToHexText(ColorToRGB(c));
}

// Letters, digits and the characters of `keep` as they are, every other
// byte as "%XX".
std::string PercentEncoded(std::string_view s, std::string_view keep) {
  // Each escaped byte is written as its high and low nibble, so a space (0x20) becomes "%20" and a
  // multi-byte UTF-8 character becomes one escape per byte.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || keep.find(char(c)) != std::string_view::npos) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A file path as a relative URL, so that names holding "#", "?", "%" or
// spaces still find their files.
std::string PathURL(std::string_view path) {
  // Slashes are kept so folder separators stay separators, e.g. "a b/c#1.png" becomes
  // "a%20b/c%231.png".
  return PercentEncoded(path, "-._~/");
}

// A font name inside a style sheet: characters that could end the
// declaration, the rule or the style element are left out.
std::string CssFontName(std::string_view name) {
  std::string out;
  for (unsigned char c : name)
    if (c >= 32 && c != 127 && !std::strchr("<>{};\"'\\", c)) out += char(c);
  return out;
}

// A value inside a double-quoted script string in an HTML page.
std::string JsString(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    // Bytes from 0x80 up pass unchanged so UTF-8 text stays readable; quotes, backslashes, "<" and
    // "/" become \xNN escapes (a double quote becomes "\x22"), so the value can neither end the
    // string nor close the script element.
    if (std::isalnum(c) || c == ' ' || c == '.' || c == '-' || c == '_' || c >= 0x80) {
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// One ASCII character of cell text, with the four markup characters as entities.
// The character at text[i] of cell text, as UTF-8 with the markup characters
// as entities. A surrogate pair is one character (i moves to its second
// half); an unpaired surrogate becomes U+FFFD.
void AppendCellChar(std::string& out, std::u16string_view text, std::size_t& i) {
  char32_t c = text[i];
  if (c < 0x80) {
    const char ascii = char(c);
    AppendXmlEscaped(out, std::string_view(&ascii, 1));
    return;
  }
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
    // Combines a high and a low surrogate into one code point, e.g. 0xD83D, 0xDE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    ++i;
  }
  AppendUtf8(out, c);  // an unpaired surrogate becomes U+FFFD there
}

// Text without inline tags, escaped: CR dropped, CR LF as "<br>", a lone LF
// kept; UTF-16 encoded as UTF-8 in place.
void AppendPlainText(std::string& out, std::u16string_view text) {
  // Reserves roughly one byte per UTF-16 unit; entities and multi-byte characters may still grow
  // the string.
  out.reserve(out.size() + text.size() + 8);
  bool prevCR = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r') {
      // A CR is only remembered: the character after it decides whether a following LF becomes
      // "<br>" or stays a raw LF.
      prevCR = true;
      continue;
    }
    if (c == u'\n')
      out += prevCR ? "<br>" : "\n";
    else
      AppendCellChar(out, text, i);
    // Any character other than CR clears the flag, so a CR that is not followed directly by an LF
    // simply vanishes.
    prevCR = false;
  }
}

// Trims bytes up to 32 (spaces and control characters) from both ends; bytes from 128 up count as
// content, so UTF-8 text is never cut.
std::string_view TrimControls(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= 32) ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32) --b;
  return s.substr(a, b - a);
}

// True for empty text too; WriteCells gives such a cell a 1px font size.
bool BlankText(std::u16string_view s) {
  for (char16_t c : s)
    if (c > 32) return false;
  return true;
}

// Every piece of the document ends with CR LF.
void Piece(std::ostream& out, std::string_view s) {
  out.write(s.data(), std::streamsize(s.size()));
  out.write(kCRLF.data(), 2);
}

// A list's text (each line and CR LF) written as one piece.
void ListPiece(std::ostream& out, const std::vector<std::string>& lines) {
  // Joins the lines first so the stream gets one write for the whole list.
  std::string s;
  for (const std::string& l : lines) {
    s += l;
    s += kCRLF;
  }
  Piece(out, s);
}

// Maps the frame styles onto the four CSS border styles; the final return covers a value none of
// the cases names.
const char* BorderStyle(TfrxFrameStyle s) {
  switch (s) {
    case TfrxFrameStyle::fsSolid:
      return "solid";
    case TfrxFrameStyle::fsDash:
    case TfrxFrameStyle::fsDashDot:
      return "dashed";
    case TfrxFrameStyle::fsDot:
    case TfrxFrameStyle::fsDashDotDot:
    case TfrxFrameStyle::fsAltDot:
      return "dotted";
    case TfrxFrameStyle::fsDouble:
    case TfrxFrameStyle::fsSquare:
      return "double";
  }
  return "solid";
}

}  // namespace

// Describes the published properties and their defaults; the description is built once, on the
// first call.
const ClassInfo& TfrxHTMLExport::StaticClassInfo() {
  using F = TfrxHTMLExport;
  static const EnumInfo pictureTypes{"TfrxPictureType",
                                     {"gpPNG", "gpBMP", "gpEMF", "gpWMF", "gpJPG", "gpGIF"}};
  static const ClassInfo info = [] {
    ClassBuilder<F> b("TfrxHTMLExport", &TfrxCustomExportFilter::StaticClassInfo());
    b.Bool<&F::FixedWidth>("FixedWidth", true)
        .Bool<&F::ExportPictures>("ExportPictures", true)
        .Bool<&F::PicsInSameFolder>("PicsInSameFolder", false)
        .Bool<&F::ExportStyles>("ExportStyles", true)
        .Bool<&F::Navigator>("Navigator", false)
        .Bool<&F::Multipage>("Multipage", false)
        .Bool<&F::MozillaFrames>("MozillaFrames", false)
        .Bool<&F::AbsLinks>("AbsLinks", false)
        .Bool<&F::Background>("Background", false)
        .Bool<&F::Centered>("Centered", false)
        .Bool<&F::EmptyLines>("EmptyLines", true)
        .Strings<&F::HTMLDocumentBegin>("HTMLDocumentBegin")
        .Strings<&F::HTMLDocumentBody>("HTMLDocumentBody")
        .Strings<&F::HTMLDocumentEnd>("HTMLDocumentEnd")
        .String<&F::URLTarget>("URLTarget")
        .Bool<&F::Print>("Print", false)
        .Enum<&F::PictureType>("PictureType", PictureTypeIdents(), 0)
        .Creator();
    return b.Build();
  }();
  return info;
}

TfrxHTMLExport::TfrxHTMLExport(TComponent* owner) : TfrxCustomExportFilter(owner) {}

TfrxHTMLExport::~TfrxHTMLExport() = default;

// ---- paths -----------------------------------------------------------------------------------------

std::string TfrxHTMLExport::Stem() const {
  // Cuts the extension only when the last dot comes after the last slash, so "out/report.html"
  // gives "out/report" while "out/rep.v1/page" stays whole.
  const std::size_t slash = FileName.rfind('/');
  const std::size_t dot = FileName.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return FileName.substr(0, dot);
  return FileName;
}

// The stem without its folders, e.g. "out/report" gives "report".
std::string TfrxHTMLExport::StemName() const {
  const std::string stem = Stem();
  const std::size_t slash = stem.rfind('/');
  return slash == std::string::npos ? stem : stem.substr(slash + 1);
}

// Where side files go: "stem." beside the document with PicsInSameFolder, otherwise a
// "stem.files/" folder created when it does not yet exist; madeFolder_ lets RemoveWrittenFiles
// delete the folder again.
std::string TfrxHTMLExport::FilePrefix() {
  if (PicsInSameFolder) return Stem() + ".";
  const std::string dir = Stem() + ".files";
  struct stat st {};
  // lstat does not follow links, so a link under the folder's name is seen as a link and refused.
  if (::lstat(dir.c_str(), &st) == 0) {
    // A link could lead the pictures anywhere; only a real folder is used.
    if (!S_ISDIR(st.st_mode))
      throw EFileError("Cannot create folder \"" + dir + "\": a file or link of that name is in the way");
  } else {
    // A folder that appears between the check and mkdir (EEXIST) is accepted.
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
      throw EFileError("Cannot create folder \"" + dir + "\". " + std::strerror(errno));
    madeFolder_ = true;
  }
  return dir + "/";
}

// How the HTML refers to side files. Multipage pages and the navigator's main.html are written
// inside the folder themselves and need no prefix, and AbsLinks keeps the stem's folders.
std::string TfrxHTMLExport::LinkPrefix() const {
  if (PicsInSameFolder) return StemName() + ".";
  if (Multipage) return {};
  if (AbsLinks) return Stem() + ".files/";
  if (Navigator) return {};
  return StemName() + ".files/";
}

// The frameset lies beside the folder, so it names the folder even for Multipage and Navigator
// output.
std::string TfrxHTMLExport::FramePrefix() const {
  if (PicsInSameFolder) return StemName() + ".";
  return StemName() + ".files/";
}

// The report's own name or, when it has none, its file name without folders (either separator) and
// extension, e.g. "C:\rep\sales.fr3" gives "sales".
std::string TfrxHTMLExport::ReportName() const {
  if (!Report) return {};
  if (!Report->ReportOptions()->Name.empty()) return Report->ReportOptions()->Name;
  std::string name = Report->FileName();
  if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string::npos)
    name.erase(0, slash + 1);
  if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
  return name;
}

std::string TfrxHTMLExport::PictureExt() const {
  return std::string(PictureTypeExtension(PictureType));
}

std::unique_ptr<std::ostream> TfrxHTMLExport::CreateFile(const std::string& path) {
  // Replacing means a new file: a link left under this name is removed, not followed.
  std::remove(path.c_str());
  auto f = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  if (!*f) throw EFileError("Cannot create file \"" + path + "\". " + std::strerror(errno));
  // Every created path is recorded so that RemoveWrittenFiles can delete it after a failure.
  files_.push_back(path);
  return f;
}

void TfrxHTMLExport::SavePicture(const TBitmap& bmp, const std::string& path) {
  const std::vector<std::uint8_t> bytes = ConvertPicture(bmp, PictureType);
  auto f = CreateFile(path);
  f->write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Flushing before the state check makes a failed write of buffered bytes show up here.
  f->flush();
  if (!*f) throw EFileError("Cannot write file \"" + path + "\"");
}

void TfrxHTMLExport::RemoveWrittenFiles() {
  for (const std::string& f : files_) std::remove(f.c_str());
  files_.clear();
  if (madeFolder_) {
    std::error_code ec;
    // The error code keeps remove from throwing when the folder still holds files of other origin.
    std::filesystem::remove(Stem() + ".files", ec);  // only when empty
    madeFolder_ = false;
  }
}

// Runs fn; a std::exception is rethrown, recorded in the runtime's or the report's error list, or
// passed to ReportError, according to the report's silent mode. Other exception types pass through
// untouched.
template <class Fn>
void TfrxHTMLExport::Trap(Fn fn) {
  std::string message;
  try {
    fn();
    return;
  } catch (const std::exception& e) {
    // Without a report the mode is simReThrow, so the Report dereferences below only run when a
    // report exists.
    const TfrxSilentMode mode = Report ? Report->EngineOptions()->NewSilentMode : TfrxSilentMode::simReThrow;
    if (mode == TfrxSilentMode::simReThrow) throw;
    message = e.what();
    if (mode == TfrxSilentMode::simSilent) {
      if (auto* rt = Report->RuntimeAs<ReportRuntime>())
        rt->AddError(message);
      else
        Report->AddError(message);
    } else {
      Report->ReportError(message);
    }
  }
}

// ---- the writer protocol ----------------------------------------------------------------------------

bool TfrxHTMLExport::BeginDocument() {
  // State from a previous run is cleared before the base class can refuse, so a refused document
  // leaves no matrix or file list behind.
  files_.clear();
  madeFolder_ = false;
  matrix_.reset();
  if (!TfrxCustomExportFilter::BeginDocument()) return false;
  pageCount_ = 0;
  pictureCount_ = 0;

  const std::string tempDir = Report ? Report->EngineOptions()->TempDir : std::string();
  matrix_ = std::make_unique<TfrxIEMatrix>(UseFileCache, tempDir);
  TfrxIEMatrix& m = *matrix_;
  // Edges closer than half a report unit merge into one grid line.
  m.Inaccuracy = 0.5;
  m.RotatedAsPicture = true;
  m.OptimizeFrames = true;
  m.Background = Background;
  m.BackgroundPicture = false;
  m.ExportNotPrintable = ExportNotPrintable;
  m.RichText = true;
  m.RichTextAsPlain = true;
  m.EmptyLines = EmptyLines;
  m.ShowProgress = ShowProgress && !Multipage;
  if (Report) {
    if (auto* rt = Report->RuntimeAs<ReportRuntime>()) {
      TfrxPreviewPages* store = &rt->PreviewPages();
      // The lambda captures a plain pointer, so the runtime's preview pages must stay alive while
      // the matrix resolves anchors.
      m.AnchorPage = [store](std::string_view name) { return store->GetAnchorPage(name); };
    }
  }

  // A stream takes one document: no files beside it.
  if (Stream) {
    // These settings are overwritten on the filter itself, so they stay off for later exports with
    // the same object.
    Multipage = false;
    ExportPictures = false;
    Navigator = false;
  }
  return true;
}

void TfrxHTMLExport::BeginPage(TfrxReportPage*, int) {
  // pageCount_ names the Multipage files and gives the navigator its page count.
  ++pageCount_;
  hasBackground_ = false;
  // The background is cleared on every page, so a single-file document shows the background of the
  // last page that had one.
  background_.SetSize(0, 0);
}

void TfrxHTMLExport::WriteObject(TfrxComponent* obj) {
  auto* v = As<TfrxView>(obj);
  if (!v || !matrix_) return;
  if (!ExportNotPrintable && !v->Printable()) return;
  // Memos and lines always reach the matrix; other views reach it only when pictures are exported.
  if (As<TfrxCustomMemoView>(v) || As<TfrxLineView>(v) || ExportPictures) matrix_->PlaceView(v);

  if (ExportPictures && Background && v->Name() == "_pagebackground") {
    try {
      background_.SetSize(std::max(PxRound(v->Width()), 0), std::max(PxRound(v->Height()), 0), clWhite);
    } catch (const EGraphicError&) {
      return;  // a background too large for a bitmap is left out
    }
    if (background_.Empty()) return;
    TCanvas canvas(background_);
    // The view paints at its own size, shifted by its absolute position so that its top-left
    // corner lands at 0,0 of the bitmap.
    v->PaintView(canvas, 1, 1, -v->AbsLeft(), -v->AbsTop());
    hasBackground_ = true;
  }
}

void TfrxHTMLExport::EndPage(TfrxReportPage* page, int index) {
  // After a failure nothing more is written for the remaining pages.
  if (!matrix_ || ExportFailed()) return;
  if (Multipage) {
    Trap([&] {
      std::unique_ptr<std::ostream> f;
      try {
        // In Multipage mode the grid holds only this page's objects, and the matrix is reset on
        // success and on failure so that the next page starts empty; BeginMatrixPage is not needed
        // here.
        matrix_->BuildGrid();
        f = CreateFile(FilePrefix() + std::to_string(pageCount_) + ".html");
        WriteDocument(*f);
        f->flush();
        if (!*f) throw EFileError("Cannot write file \"" + files_.back() + "\"");
      } catch (...) {
        matrix_->ResetMatrix();
        throw;
      }
      matrix_->ResetMatrix();
    });
    return;
  }
  // In single-document mode the page is closed in the stacked layout: the paper size is converted
  // to report units, and the margins are passed unconverted.
  matrix_->BeginMatrixPage(page->Orientation(), page->PaperWidth() * fr01cm, page->PaperHeight() * fr01cm,
                           page->LeftMargin, page->TopMargin, page->RightMargin, page->BottomMargin,
                           page->MirrorMargins, index);
}

void TfrxHTMLExport::EndDocument() {
  if (!matrix_) return;
  // A failed export leaves no partial files behind.
  if (ExportFailed()) {
    matrix_.reset();
    RemoveWrittenFiles();
    return;
  }
  try {
    if (!Multipage) {
      Trap([&] {
        try {
          matrix_->BuildGrid();
          if (Stream) {
            WriteDocument(*Stream);
          } else if (Navigator) {
            auto f = CreateFile(FilePrefix() + "main.html");
            WriteDocument(*f);
            f->flush();
            if (!*f) throw EFileError("Cannot write file \"" + files_.back() + "\"");
          } else {
            // OpenOutput gives the target the base filter prepared; CommitOutput below moves it
            // into place.
            WriteDocument(OpenOutput());
          }
        } catch (...) {
          matrix_->ResetMatrix();
          throw;
        }
        matrix_->ResetMatrix();
      });
    }
    // The navigator adds nav.html in the side folder and writes the frameset as the main output,
    // in Multipage mode too.
    if (Navigator) {
      Trap([&] { WriteNavigator(); });
      Trap([&] { WriteFrameset(OpenOutput()); });
    }
    matrix_.reset();
    // The document is moved into place here, so that pictures written for
    // a document that cannot be placed go with it.
    CommitOutput();
  } catch (...) {
    matrix_.reset();
    // Only errors that Trap rethrows reach this point; an error Trap records lets the export go on
    // to CommitOutput.
    RemoveWrittenFiles();
    throw;
  }
}

// ---- the document -----------------------------------------------------------------------------------

std::string TfrxHTMLExport::SafeURL(std::string_view url) {
  // Browsers ignore leading spaces and control characters and tabs or line
  // breaks anywhere in a scheme: look at the URL the way they will.
  std::string plain;
  // Spaces and control characters are dropped and letters lower-cased only for the scheme check,
  // so " JavaScript:x" shows scheme "javascript", which is refused.
  for (unsigned char c : url)
    if (c > 32) plain += char(std::tolower(c));
  const std::size_t colon = plain.find(':');
  if (colon != std::string::npos) {
    const std::string_view scheme = std::string_view(plain).substr(0, colon);
    // A prefix holding characters a scheme cannot have (e.g. "a/b" in "a/b:c") is no scheme, and
    // the URL passes as a relative one.
    bool isScheme = !scheme.empty();
    for (char c : scheme)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') isScheme = false;
    if (isScheme) {
      static constexpr std::string_view kAllowed[] = {"http", "https", "ftp", "mailto",
                                                      "file", "news",  "tel"};
      bool allowed = false;
      for (std::string_view a : kAllowed)
        if (scheme == a) allowed = true;
      if (!allowed) return {};
    }
  }
  // The original URL is escaped and returned, not the stripped copy.
  return XmlEscape(url);
}

// Without tags the text goes through AppendPlainText in one pass. With tags, each line is expanded
// by TfrxHTMLTagsList and its characters are grouped into runs of equal style and colour; each run
// is then wrapped in its own markup.
std::string TfrxHTMLExport::CellText(std::u16string_view text, bool tags) {
  // Characters with their style and colour; line breaks carry the state at
  // the end of their line.
  struct Run {
    std::uint8_t Style;
    TColor Color;
    std::string Text;
  };
  std::vector<Run> runs;
  // Adds the character at text[i] (both halves of a surrogate pair).
  auto add = [&](std::u16string_view chars, std::size_t& i, std::uint8_t style, TColor color, bool& prevCR) {
    if (runs.empty() || runs.back().Style != style || runs.back().Color != color) {
      runs.push_back({style, color, {}});
      prevCR = false;
    }
    std::string& out = runs.back().Text;
    const char16_t c = chars[i];
    if (c == u'\r') {
      prevCR = true;
      return;
    }
    if (c == u'\n')
      out += prevCR ? "<br>" : "\n";
    else
      AppendCellChar(out, chars, i);
    prevCR = false;
  };

  bool prevCR = false;
  if (!tags) {
    std::string out;
    AppendPlainText(out, text);
    const std::string_view trimmed = TrimControls(out);
    // Text with nothing visible becomes a non-breaking space entity.
    if (trimmed.empty()) return "&nbsp;";
    // Copies only when trimming removed something.
    return trimmed.size() == out.size() ? out : std::string(trimmed);
  } else {
    TfrxHTMLTagsList list;
    list.SetDefaults(0, 10, 0);
    list.AllowTags = true;
    std::u16string para;
    std::vector<TfrxHTMLTag> attrs;
    std::size_t start = 0;
    while (true) {
      const std::size_t end = text.find(u'\n', start);
      const bool last = end == std::u16string_view::npos;
      // The same tag list serves every line, so its CurStyle and CurColor after a line are the
      // state at that line's end, which the line break then takes.
      list.ExpandHTMLTags(text.substr(start, (last ? text.size() : end) - start), para, attrs);
      // A line made only of tags adds no characters, but its line break is still added.
      if (!list.OnlyTags) {
        for (std::size_t i = 0; i < para.size(); ++i) add(para, i, attrs[i].Style, attrs[i].Color, prevCR);
      }
      if (last) break;
      std::size_t lf = 0;
      add(u"\n", lf, list.CurStyle, list.CurColor, prevCR);
      start = end + 1;
    }
  }

  std::string out;
  for (Run& r : runs) {
    if (r.Text.empty()) continue;
    std::string s = std::move(r.Text);
    // Wrapping goes from the inside out: bold, then italic, underline and strike-out, and the
    // colour span outermost, so bold italic text gives "<i><b>x</b></i>".
    if (r.Style & kFontBold) s = "<b>" + s + "</b>";
    if (r.Style & kFontItalic) s = "<i>" + s + "</i>";
    if (r.Style & kFontUnderline) s = "<u>" + s + "</u>";
    if (r.Style & kFontStrikeOut) s = "<s>" + s + "</s>";
    // Black (0) gets no span. The low byte is printed first as red, so 0x0000FF gives "#ff0000".
    if (r.Color != 0) {
      char buf[40];
      std::snprintf(buf, sizeof buf, "<span style=\"color:#%02x%02x%02x\">", unsigned(r.Color & 0xFF),
                    unsigned((r.Color >> 8) & 0xFF), unsigned((r.Color >> 16) & 0xFF));
      s = buf + s + "</span>";
    }
    out += s;
  }
  const std::string_view trimmed = TrimControls(out);
  if (trimmed.empty()) return "&nbsp;";
  return std::string(trimmed);
}

// Writes the declarations of one style's CSS class, one line each.
std::string TfrxHTMLExport::StyleText(const TfrxIEMStyle& s) {
  std::string out;
  auto line = [&](const std::string& l) {
    out += l;
    out += kCRLF;
  };
  {
    std::string f = " font-family: " + CssFontName(s.Font.Name) + ";";
    f += kCRLF;
    // Points to pixels at 96/72, e.g. 10 pt gives 13.33 and so "13px".
    f += " font-size: " + std::to_string(PxRound(s.Font.Size * 96.0 / 72.0)) + "px;";
    f += kCRLF;
    f += " color: " + CssColor(s.Font.Color) + ";";
    if (s.Font.Style & kFontBold) f += " font-weight: bold;";
    f += (s.Font.Style & kFontItalic) ? " font-style: italic;" : " font-style: normal;";
    const bool under = s.Font.Style & kFontUnderline, strike = s.Font.Style & kFontStrikeOut;
    // Both decorations are one space-separated value.
    if (under)
      f += strike ? " text-decoration: underline line-through;" : " text-decoration: underline;";
    else if (strike)
      f += " text-decoration: line-through;";
    line(f);
  }
  line(s.Color == clNone ? " background-color: transparent;"
                         : " background-color: " + CssColor(s.Color) + ";");
  if (s.ParagraphGap > 0) {
    char buf[64];
    // A whole gap is printed without decimals and any other with two: 4 gives "4", 2.5 gives
    // "2.50".
    if (s.ParagraphGap == std::floor(s.ParagraphGap) && s.ParagraphGap < 1e9)
      std::snprintf(buf, sizeof buf, "%.0f", s.ParagraphGap);
    else
      std::snprintf(buf, sizeof buf, "%.2f", s.ParagraphGap);
    line(std::string("  text-indent: ") + buf + "px;");
  }
  if (s.FrameTyp != 0) {
    struct Side {
      const char* Name;
      std::uint8_t Bit;
      const TfrxIEMFrameLine& Line;
    };
    const Side sides[] = {{"left", ftLeft, s.LeftLine},
                          {"right", ftRight, s.RightLine},
                          {"top", ftTop, s.TopLine},
                          {"bottom", ftBottom, s.BottomLine}};
    for (const Side& side : sides) {
      const std::string n = side.Name;
      if (s.FrameTyp & side.Bit) {
        // The width is scaled by 1.2, or by 3 for a double line: a 1-unit solid line gives 1px and
        // a 1-unit double line gives 3px.
        const double w = side.Line.Width * (side.Line.Style == TfrxFrameStyle::fsDouble ? 3 : 1.2);
        line(" border-" + n + "-color:" + CssColor(side.Line.Color) + "; border-" + n +
             "-style: " + BorderStyle(side.Line.Style) + "; border-" + n +
             "-width: " + std::to_string(PxRound(w)) + "px;");
      } else {
        // Once any side is framed, every unframed side gets an explicit zero width; a style with
        // no frame writes no border declarations at all.
        line(" border-" + n + "-width: 0px;");
      }
    }
  }
  static constexpr const char* kH[] = {"Left", "Right", "Center", "Justify"};
  static constexpr const char* kV[] = {"Top", "Bottom", "Middle"};
  // The mask and the clamp keep both indices inside kH and kV.
  line(std::string(" text-align: ") + kH[static_cast<int>(s.HAlign) & 3] +
       "; vertical-align: " + kV[std::min(static_cast<int>(s.VAlign), 2)] + ";");
  return out;
}

void TfrxHTMLExport::WriteCells(std::string& row, int r, std::vector<bool>& written) {
  TfrxIEMatrix& m = *matrix_;
  // Column c lies between edges c and c+1, so a grid of Width() edges has Width()-1 cells per row.
  for (int c = 0; c + 1 < m.Width(); ++c) {
    const int i = m.Cell(c, r);
    if (i < 0) {
      row += "<td/>";
      continue;
    }
    // A placement is written once, at the first cell met in reading order, which is its top-left
    // cell; the spans cover the rest.
    if (written[std::size_t(i)]) continue;
    written[std::size_t(i)] = true;
    const TfrxIEMObjectList& p = m.Placement(i);
    const TfrxIEMObject* obj = p.Obj;
    row += "<td";
    if (p.DX >= 2) row += " colspan=\"" + std::to_string(p.DX) + "\"";
    if (p.DY >= 2) row += " rowspan=\"" + std::to_string(p.DY) + "\"";
    if (ExportStyles && obj->StyleIndex >= 0) row += " class=\"s" + std::to_string(obj->StyleIndex) + "\"";
    const std::u16string text = obj->IsText ? obj->Text() : std::u16string();
    if (BlankText(text)) row += " style=\"font-size:1px\"";
    row += ">";

    std::string href;
    if (const std::string& url = obj->URL(); !url.empty()) {
      // "@N" comes from an anchor resolved to page N: in Multipage mode it links to that page's
      // file, e.g. "@3" gives the prefix plus "3.html", and otherwise to the "#PageN3" anchor.
      if (url[0] == '@') {
        const std::string page(TrimControls(std::string_view(url).substr(1)));
        href = Multipage ? XmlEscape(PathURL(LinkPrefix()) + PathURL(page) + ".html")
                         : XmlEscape("#PageN" + page);
      } else {
        // A URL with a refused scheme gives an empty href, and the cell gets no link.
        href = SafeURL(url);
      }
    }
    if (!href.empty()) {
      row += "<a href=\"" + href + "\"";
      if (!URLTarget.empty()) row += " target=\"" + XmlEscape(URLTarget) + "\"";
      row += ">";
    }
    if (obj->IsText) {
      row += CellText(text, obj->HTMLTags);
    } else if (std::shared_ptr<const TBitmap> bmp = obj->Image()) {
      const std::string name = "img" + std::to_string(pictureCount_) + "." + PictureExt();
      SavePicture(*bmp, FilePrefix() + name);
      ++pictureCount_;
      // The img size is the bitmap's own size in pixels.
      row += "<img src=\"" + XmlEscape(PathURL(LinkPrefix() + name)) + "\" width=\"" +
             std::to_string(bmp->Width()) + "\" height=\"" + std::to_string(bmp->Height()) + "\" alt=\"\">";
    }
    if (!href.empty()) row += "</a>";
    row += "</td>";
  }
}

// Writes the head, the style classes, the body, and then the grid as one table per page.
void TfrxHTMLExport::WriteDocument(std::ostream& out) {
  TfrxIEMatrix& m = *matrix_;
  // The caller's HTMLDocumentBegin lines come before the doctype.
  std::vector<std::string> begin = HTMLDocumentBegin;
  begin.push_back("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">");
  begin.push_back("<html><head>");
  begin.push_back("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
  begin.push_back("<meta name=Generator content=\"Lapora 5.0 " + std::string(kGeneratorURL) + "\">");
  ListPiece(out, begin);
  if (Print)
    Piece(
        out,
        "<script language=\"javascript\" type=\"text/javascript\"> parent.focus(); parent.print();</script>");
  Piece(out, "<title>" + XmlEscape(ReportName()) + "</title>");
  if (ExportStyles) {
    Piece(out, "<style type=\"text/css\"><!-- ");
    Piece(out, ".page_break {page-break-before: always;}");
    // Class "sN" belongs to style index N, the same name WriteCells puts on each cell.
    for (int i = 0; i < m.StylesCount(); ++i) {
      Piece(out, ".s" + std::to_string(i) + " {");
      out << StyleText(*m.GetStyleById(i));
      Piece(out, "}");
    }
    Piece(out, "--></style>");
  }
  Piece(out, "</head>");
  std::string body = "<body";
  if (hasBackground_ && ExportPictures) {
    const std::string name = "backgrnd." + PictureExt();
    SavePicture(background_, FilePrefix() + name);
    body += " background=\"" + XmlEscape(PathURL(LinkPrefix() + name)) + "\"";
  }
  body += " bgcolor=\"#FFFFFF\" text=\"#000000\">";
  Piece(out, body);
  ListPiece(out, HTMLDocumentBody);
  // Later pages get "PageN2", "PageN3" and so on as their tables begin.
  Piece(out, "<a name=\"PageN1\"></a>");

  std::string table = "<table";
  // The width of the grid itself: from its first to its last column edge.
  // (The matrix's leading left is replaced by a later object's left when an
  // object sits at 0, which would squeeze the table.)
  if (FixedWidth)
    table += " width=\"" +
             std::to_string(m.Width() < 2 ? 0 : PxRound(m.GetXPosById(m.Width() - 1) - m.GetXPosById(0))) +
             "\"";
  if (Centered) table += " align=\"center\"";
  table += " border=\"0\" cellspacing=\"0\" cellpadding=\"0\"";
  // A 1px first row fixes each column's width from its edge gap, e.g. edges 0, 50.4 and 120 give
  // widths 50 and 70; every page's table repeats it.
  std::string columns = "<tr style=\"height: 1px\">";
  if (m.Width() < 2) {
    columns += "<td/>";
  } else {
    for (int i = 0; i + 1 < m.Width(); ++i)
      columns += "<td width=\"" + std::to_string(PxRound(m.GetXPosById(i + 1) - m.GetXPosById(i))) + "\"/>";
  }
  columns += "</tr>";
  Piece(out, table + ">");
  Piece(out, columns);
  bool tableOpen = true;

  // One flag per placement, so that a spanning cell is written only once.
  std::vector<bool> written(std::size_t(m.ObjectsCount()), false);
  int nextPage = 0, pagesEnded = 0;
  std::string row;
  for (int r = 0; r + 1 < m.Height(); ++r) {
    const double top = m.GetYPosById(r), bottom = m.GetYPosById(r + 1);
    bool endsPage = false;
    // Pages are matched in order, at most one per row: a row ends a page when its rounded bottom
    // edge reaches the page's rounded end.
    if (nextPage < m.PagesCount() && PxRound(bottom) >= PxRound(m.GetPage(nextPage).Value)) {
      endsPage = true;
      ++nextPage;
      ++pagesEnded;
    }
    // Row heights are divided by 1.03 and kept at least 1px, e.g. a 20.6-unit row gives 20px.
    int h = PxRound((bottom - top) / 1.03);
    if (h == 0) h = 1;
    row.clear();
    row += "<tr style=\"height:" + std::to_string(h) + "px\">";
    row += kCRLF;
    WriteCells(row, r, written);
    row += kCRLF;
    row += "</tr>";
    row += kCRLF;
    out.write(row.data(), std::streamsize(row.size()));
    if (endsPage) {
      Piece(out, "</table>");
      tableOpen = false;
      // A new table opens only while rows remain; it carries the page_break class and an anchor
      // for the next page.
      if (r + 2 < m.Height()) {
        Piece(out, "<a name=\"PageN" + std::to_string(pagesEnded + 1) + "\"></a>");
        Piece(out, table + " class=\"page_break\">");
        Piece(out, columns);
        tableOpen = true;
      }
    }
  }
  if (tableOpen) Piece(out, "</table>");
  std::vector<std::string> end = HTMLDocumentEnd;
  end.push_back("</body></html>");
  ListPiece(out, end);
  // The stream state is checked once at the end, so any failed write above becomes an
  // EStreamError.
  if (!out) throw EStreamError("Cannot write the HTML document");
}

// ---- navigation -------------------------------------------------------------------------------------

void TfrxHTMLExport::WriteNavigator() {
  // Builds nav.html in one string. The script gets the page count, the report file name for the
  // refresh link, the Multipage flag and, with PicsInSameFolder, the "stem." prefix, so that
  // DoPage opens "stem.3.html" or "stem.main.html#PageN3" for page 3.
  const std::string pgCnt = std::to_string(pageCount_);
  // With an empty keep set, every byte except letters and digits is escaped, so the name cannot
  // end the script string.
  const std::string repName = PercentEncoded(Report ? Report->FileName() : std::string(), "");
  const std::string multipage = Multipage ? "1" : "0";
  const std::string prefix = PicsInSameFolder ? JsString(StemName() + ".") : std::string();
  std::string s;
  auto add = [&](std::string_view l) {
    s += l;
    s += kCRLF;
  };
  add("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">");
  add("<html><head>");
  add("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
  add("<meta name=Generator content=\"Lapora 5.0 " + std::string(kGeneratorURL) + "\">");
  add("<title></title>");
  add("<style type=\"text/css\"><!--");
  add("body {font-family: Tahoma; font-size: 8pt}");
  add(".nav {font-family: Tahoma; font-size: 9pt; font-weight: bold; color: #283e66}");
  add("--></style>");
  add("<script language=\"javascript\" type=\"text/javascript\">");
  add("var frPgCnt = " + pgCnt + ";");
  add("var frRepName = \"" + repName + "\";");
  add("var frMultipage = " + multipage + ";");
  add("var frPrefix = \"" + prefix + "\";");
  add("function RefreshRep() { parent.location = \"result?report=\" + frRepName + \"&multipage=\" + "
      "frMultipage; }");
  add("function PrintRep() { parent.mainFrame.focus(); parent.mainFrame.print(); }");
  add("function DoPage(PgN) {");
  // A page number out of range, or equal to the current one, only puts the current number back
  // into the edit box.
  add("  if ((PgN > 0) && (PgN <= frPgCnt) && (PgN != parent.frCurPage)) {");
  add("    if (frMultipage > 0) parent.mainFrame.location = frPrefix + PgN + \".html\";");
  add("    else parent.mainFrame.location = frPrefix + \"main.html#PageN\" + PgN;");
  add("    UpdateNav(PgN);");
  add("  } else document.PgForm.PgEdit.value = parent.frCurPage;");
  add("}");
  add("function UpdateNav(PgN) {");
  add("  parent.frCurPage = PgN;");
  add("  document.PgForm.PgEdit.value = PgN;");
  add("  var first = (PgN == 1), last = (PgN == frPgCnt);");
  add("  document.PgForm.bFirst.disabled = first; document.PgForm.bPrev.disabled = first;");
  add("  document.PgForm.bNext.disabled = last; document.PgForm.bLast.disabled = last;");
  add("}");
  add("</script></head>");
  add("<body bgcolor=\"#DDDDDD\" text=\"#000000\" leftmargin=\"0\" topmargin=\"4\" "
      "onload=\"UpdateNav(parent.frCurPage)\">");
  add("<form name=\"PgForm\" onsubmit=\"DoPage(document.PgForm.PgEdit.value); return false;\" action=\"\">");
  add("<table cellspacing=\"0\" align=\"left\" cellpadding=\"0\" border=\"0\" width=\"100%\"><tr "
      "valign=\"middle\">");
  add("<td width=\"60\" align=\"center\"><button name=\"bFirst\" class=\"nav\" type=\"button\" "
      "onclick=\"DoPage(1); return false;\">First</button></td>");
  add("<td width=\"60\" align=\"center\"><button name=\"bPrev\" class=\"nav\" type=\"button\" "
      "onclick=\"if (parent.frCurPage > 1) DoPage(parent.frCurPage - 1); return false;\">Prev</button></td>");
  add("<td width=\"100\" align=\"center\"><input type=\"text\" class=\"nav\" name=\"PgEdit\" "
      "value=\"1\" size=\"4\"></td>");
  add("<td width=\"60\" align=\"center\"><button name=\"bNext\" class=\"nav\" type=\"button\" "
      "onclick=\"if (parent.frCurPage < frPgCnt) DoPage(parent.frCurPage + 1); return "
      "false;\">Next</button></td>");
  add("<td width=\"60\" align=\"center\"><button name=\"bLast\" class=\"nav\" type=\"button\" "
      "onclick=\"DoPage(frPgCnt); return false;\">Last</button></td>");
  add("<td width=\"20\">&nbsp;</td>");
  add("");
  add("<td align=\"right\">Total pages: <script language=\"javascript\" "
      "type=\"text/javascript\"> document.write(frPgCnt);</script></td>");
  add("<td width=\"10\">&nbsp;</td>");
  add("</tr></table></form>");
  add("</body></html>");
  // The navigator lives in the side folder, next to main.html or the page files.
  auto f = CreateFile(FilePrefix() + "nav.html");
  f->write(s.data(), std::streamsize(s.size()));
  f->flush();
  if (!*f) throw EFileError("Cannot write file \"" + files_.back() + "\"");
}

// Writes a frameset: a 32px navigation frame above a main frame that opens the first page file or
// main.html, both found through FramePrefix.
void TfrxHTMLExport::WriteFrameset(std::ostream& out) {
  const std::string prefix = XmlEscape(PathURL(FramePrefix()));
  Piece(out,
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\" "
        "\"http://www.w3.org/TR/html4/frameset.dtd\">");
  Piece(out, "<html><head>");
  Piece(out, "<title>" + XmlEscape(ReportName()) + "</title>");
  Piece(out, "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
  Piece(out, "<script language=\"javascript\" type=\"text/javascript\"> var frCurPage = 1;</script></head>");
  Piece(out, "<frameset rows=\"32,*\" cols=\"*\">");
  Piece(out, "<frame name=\"topFrame\" src=\"" + prefix + "nav.html\" noresize scrolling=\"no\">");
  Piece(out, "<frame name=\"mainFrame\" src=\"" + prefix + (Multipage ? "1.html\">" : "main.html\">"));
  Piece(out, "</frameset>");
  Piece(out, "</html>");
  if (!out) throw EStreamError("Cannot write the frameset document");
}

}  // namespace lapora
