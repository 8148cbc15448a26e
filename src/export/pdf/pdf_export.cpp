/*
 * Writes the report's prepared pages as a PDF document, object by object, through out_.
 * BeginDocument opens the output and reserves object 1 for the page tree. Each page's drawing
 * operators build up in content_, and EndPage either writes the page at once or hands its stream
 * to a background deflater; FinishPendingPage writes the deflated result before the next page's
 * image objects or page objects. Lines, shapes and plain memos become vector and text operators,
 * while other views, hatched memos and memos with HTML tags are painted to bitmaps and embedded as
 * JPEG images, with an optional soft mask. EndDocument then writes the fonts, page tree, info,
 * outline, link annotations, catalog, cross-reference table and trailer.
 */
#include "export/pdf/pdf_export.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>

#include "base/strings.h"
#include "engine/report_runtime.h"
#include "model/pages.h"
#include "model/views.h"
#include "platform/canvas.h"
#include "platform/picture.h"
#include "prepared/draw_text.h"
#include "prepared/memo_layout.h"
#include "prepared/preview_pages.h"

namespace lapora {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Device pixels per report unit at which memo text is placed: the text
// layout's reference resolution, where text is drawn with the font it was
// measured with.
constexpr double kPlaceScale = TfrxDrawText::kRefScale;

// The time the document says it was made: SOURCE_DATE_EPOCH when set (so the
// same job gives the same bytes), otherwise now in local time.
std::string PdfDate(bool& reproducible) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  reproducible = false;
  if (const char* e = std::getenv("SOURCE_DATE_EPOCH"); e && *e) {
    char* end = nullptr;
    const long long v = std::strtoll(e, &end, 10);
    // Only a complete, non-negative decimal is taken; a value such as "123x" or "-5" leaves the
    // current local time in place.
    if (end && *end == 0 && v >= 0) {
      t = std::time_t(v);
      reproducible = true;
    }
  }
  // A fixed epoch is rendered in UTC, so the same value gives the same text on every machine; the
  // current time uses the local zone.
  if (reproducible)
    gmtime_r(&t, &tm);
  else
    localtime_r(&t, &tm);
  char buf[96];
  // For example, an epoch of 0 gives "D:19700101000000"; no time-zone suffix is written.
  std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string NewGuidText() {
  std::random_device rd;
  // Seeded from two random_device draws mixed with the current time.
  std::mt19937_64 g((std::uint64_t(rd()) << 32) ^ rd() ^ std::uint64_t(std::time(nullptr)));
  char buf[40];
  const std::uint64_t a = g(), b = g();
  // Laid out in the GUID pattern, with the version nibble forced to 4 by (a & 0x0FFF) | 0x4000 and
  // the top variant bits forced to 10 by ((b >> 48) & 0x3FFF) | 0x8000.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%04X-%012llX}", unsigned(a >> 32),
                unsigned((a >> 16) & 0xFFFF), unsigned((a & 0x0FFF) | 0x4000),
                unsigned(((b >> 48) & 0x3FFF) | 0x8000),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return buf;
}

// A page colour component: "0", "1", or "0." and two digits of c × 100 div 256.
std::string PageColorPart(int c) {
  // The two extremes are written as whole numbers.
  if (c == 0) return "0";
  if (c == 255) return "1";
  // For example, c = 128 gives 12800 / 256 = 50, written "0.50", and c = 3 gives 1, written
  // "0.01". Up to c = 254 the quotient stays at or below 99, so two digits always suffice.
  const int v = c * 100 / 256;
  std::string s = "0.";
  s += char('0' + v / 10);
  s += char('0' + v % 10);
  return s;
}

std::string PageColor(TColor c) {
  // The colour is resolved to RGB first, so each component comes from that value.
  c = ColorToRGB(c);
  return PageColorPart(GetRValue(c)) + " " + PageColorPart(GetGValue(c)) + " " + PageColorPart(GetBValue(c));
}

bool IsHatched(const TfrxView* v) {
  if (v->FillType() != TfrxFillType::ftBrush) return false;
  auto* b = static_cast<const TfrxBrushFill*>(v->Fill());
  // Only a brush fill whose style comes after bsClear in the enum counts; solid and clear brushes
  // and every other fill type do not.
  return b->Style > TBrushStyle::bsClear;
}

}  // namespace

// The member names of ProtectionFlags as the class info publishes them.
const EnumInfo& PDFProtectionIdents() {
  static const EnumInfo e{"TfrxPDFEncBits", {"ePrint", "eModify", "eCopy", "eAnnot"}};
  return e;
}

const ClassInfo& TfrxPDFExport::StaticClassInfo() {
  using F = TfrxPDFExport;
  // The published properties and their defaults, built once on the first call by the
  // function-local static initialiser.
  static const ClassInfo info = [] {
    ClassBuilder<F> b("TfrxPDFExport", &TfrxCustomExportFilter::StaticClassInfo());
    b.Bool<&F::Compressed>("Compressed", true)
        .Bool<&F::EmbeddedFonts>("EmbeddedFonts", false)
        .Bool<&F::EmbedFontsIfProtected>("EmbedFontsIfProtected", true)
        .Bool<&F::PrintOptimized>("PrintOptimized", false)
        .Bool<&F::Outline>("Outline", false)
        .Bool<&F::Background>("Background", false)
        .Bool<&F::HTMLTags>("HTMLTags", true)
        .Integer<&F::Quality>("Quality", 95)
        .String<&F::Title>("Title")
        .String<&F::Author>("Author")
        .String<&F::Subject>("Subject")
        .String<&F::Keywords>("Keywords")
        .String<&F::Creator>("Creator")
        .String<&F::Producer>("Producer")
        .String<&F::UserPassword>("UserPassword")
        .String<&F::OwnerPassword>("OwnerPassword")
        .Set<&F::ProtectionFlags>("ProtectionFlags", PDFProtectionIdents(), ePrint | eModify | eCopy | eAnnot)
        .Bool<&F::HideToolbar>("HideToolbar", false)
        .Bool<&F::HideMenubar>("HideMenubar", false)
        .Bool<&F::HideWindowUI>("HideWindowUI", false)
        .Bool<&F::FitWindow>("FitWindow", false)
        .Bool<&F::CenterWindow>("CenterWindow", false)
        .Bool<&F::PrintScaling>("PrintScaling", false)
        .Creator();
    return b.Build();
  }();
  return info;
}

TfrxPDFExport::TfrxPDFExport(TComponent* owner) : TfrxCustomExportFilter(owner) {}

TfrxPDFExport::~TfrxPDFExport() {
  // A document still open when the filter is destroyed is abandoned rather than completed.
  if (open_) out_.Abandon();
}

const std::string& TfrxPDFExport::ColorText(TColor c) {
  // Caches the text of the last colour, so consecutive strokes and fills in one colour format it
  // once. The empty check covers a first call where lastColor_ happens to equal c; BeginPage
  // resets both.
  if (c != lastColor_ || lastColorText_.empty()) {
    lastColor_ = c;
    lastColorText_ = PdfColor(c);
  }
  return lastColorText_;
}

void TfrxPDFExport::StrokeColor(TColor c) {
  content_ += ColorText(c);
  content_ += " RG\r\n";
}

void TfrxPDFExport::FillColor(TColor c) {
  content_ += ColorText(c);
  content_ += " rg\r\n";
}

void TfrxPDFExport::Dash(int style, double w) {
  // The dash lengths are scaled by the line width: style 2 with w = 1.5 writes the array 3 9.
  // Styles outside 1 to 4, including 0, write an empty array, which is a solid line.
  static const double kPatterns[][6] = {{0}, {6}, {2, 6}, {6, 6, 2, 6}, {6, 6, 2, 6, 2, 6}};
  static const int kCounts[] = {0, 1, 2, 4, 6};
  content_ += '[';
  if (style >= 1 && style <= 4)
    for (int i = 0; i < kCounts[style]; ++i) {
      PdfNum(content_, kPatterns[style][i] * w);
      content_ += ' ';
    }
  content_ += "] 0 d\r\n";
}

bool TfrxPDFExport::BeginDocument() {
  if (!TfrxCustomExportFilter::BeginDocument()) return false;
  RegisterTextLayout();  // memo text is placed by the text layout
  embedAll_ = EmbeddedFonts;
  // With either password set, EmbedFontsIfProtected replaces EmbeddedFonts for the whole document.
  if (!UserPassword.empty() || !OwnerPassword.empty()) embedAll_ = EmbedFontsIfProtected;
  // A caller's stream gets the document at the end; a file is written as we go.
  bool reproducible = false;
  // Called here only to learn whether the date is fixed; the date text itself is produced again in
  // EndDocument.
  PdfDate(reproducible);
  // With a fixed date the output keeps a running digest, and the file identifier is made from it
  // at the end.
  out_.KeepDigest = reproducible;
  // An empty path means the document is built in memory and copied to Stream in EndDocument.
  const std::string path = OpenOutputPath();
  if (path.empty())
    out_.OpenMemory();
  else
    out_.OpenFile(path);
  open_ = true;
  out_.Line("%PDF-1.5");
  // Without a fixed date the identifier is a digest of a new GUID; with one
  // it is derived from the content at the end.
  fileId_ = reproducible ? std::string() : MD5Hex(MD5(NewGuidText()));
  fonts_.Clear();
  tfFont_ = nullptr;
  // The compressing thread lives as long as the document.
  pending_ = PendingPage();
  // Without Compressed no worker exists, and EndPage writes each page's stream uncompressed at
  // once.
  deflater_ = Compressed ? std::make_unique<TDeflateWorker>(TDeflateFormat::Zlib, Z_BEST_SPEED, 1) : nullptr;
  pageObjects_.clear();
  pageIndexes_.clear();
  pageHeights_.clear();
  pageMarginTops_.clear();
  links_.clear();
  images_.clear();
  // Reserved first so that every page object can name its parent as 1 0 R before the tree itself
  // is written.
  out_.ReserveObject();  // 1: the page tree root
  return true;
}

void TfrxPDFExport::BeginPage(TfrxReportPage* page, int index) {
  // The report's page index, kept so that anchor links and outline items can be mapped to
  // positions in pageObjects_.
  pageIndexes_.push_back(index);
  pageImages_.clear();
  pageFonts_.clear();
  pageLinks_.clear();
  images_.clear();
  // From the paper size in millimetres: page widths in pixels are rounded,
  // an A4 media box is 595.28 by 841.89 points.
  pageWidth_ = page->PaperWidth() * 3.77953 * 0.75;
  pageHeight_ = page->PaperHeight() * 3.77953 * 0.75;
  pageHeights_.push_back(pageHeight_);
  marginLeft_ = page->LeftMargin * 0.05;
  marginTop_ = page->TopMargin * 0.05;
  pageMarginTops_.push_back(marginTop_);
  content_.clear();
  // The colour cache is reset so that the first colour on a page is always written into the new
  // content stream.
  lastColor_ = clNone;
  lastColorText_.clear();
  // A coloured page is stroked and filled inside its margins with a zero-width line before any
  // object is drawn.
  if (page->Color() != clNone) {
    // Converts millimetres to points.
    const double k = 72 / 25.4;
    const double x1 = page->LeftMargin * k, y1 = page->BottomMargin * k;
    const double x2 = pageWidth_ - page->RightMargin * k, y2 = pageHeight_ - page->TopMargin * k;
    const std::string c = PageColor(page->Color());
    Op("0.00 w");
    content_ += c + " RG\r\n" + c + " rg\r\n";
    Num(x1), Num(y1), Op("m");
    Num(x2), Num(y1), Op("l");
    Num(x2), Num(y2), Op("l");
    Num(x1), Num(y2), Op("l");
    Op("B");
  }
}

void TfrxPDFExport::EndPage(TfrxReportPage* page, int /*index*/) {
  if (ExportFailed()) {
    // The document is thrown away: nothing of this page is written.
    DropPendingPage();
    content_.clear();
    images_.clear();
    pageImages_.clear();
    pageFonts_.clear();
    pageLinks_.clear();
    return;
  }
  // 1. The page frame.
  const TfrxFrame& fr = *page->Frame();
  // Drawn only when the frame has sides and a colour: the margin box is stroked, and also filled
  // when the page has a colour.
  if (fr.Typ && fr.Color() != clNone) {
    Dash(int(fr.Style()), fr.Width());
    StrokeColor(fr.Color());
    Num(fr.Width() * 0.75), Op("w");
    if (page->Color() != clNone) FillColor(page->Color());
    const double k = 72 / 25.4;
    const double x1 = page->LeftMargin * k, y1 = page->BottomMargin * k;
    const double x2 = pageWidth_ - page->RightMargin * k, y2 = pageHeight_ - page->TopMargin * k;
    Num(x1), Num(y1);
    content_ += "\r\n";
    // re takes the lower-left corner followed by the size, so x2 - x1 and y2 - y1 are the width
    // and height.
    Num(x2 - x1), Num(y2 - y1), Op("re");
    content_ += page->Color() == clNone ? "S\r\n" : "B\r\n";
  }

  // 2. The content stream is compressed while the next page is built; the
  // page's objects are written when it is ready. Without compression they
  // are written at once.
  PendingPage p;
  // Length is the uncompressed size, written as /Length1 next to the compressed /Length.
  p.Length = content_.size();
  p.Width = pageWidth_;
  p.Height = pageHeight_;
  p.Fonts.swap(pageFonts_);
  p.Links.swap(pageLinks_);
  // Each image used on the page is recorded as its resource index plus its object number, because
  // images_ is cleared below before the page may be written.
  for (int i : pageImages_) p.Images.emplace_back(i, images_[std::size_t(i)].Object);
  if (deflater_) {
    FinishPendingPage();  // the previous page, unless an image of this one wrote it
    deflater_->Submit(std::move(content_));
    // content_ was moved into Submit, so it is replaced with the worker's Buffer() before the next
    // page appends to it.
    content_ = deflater_->Buffer();
    pending_ = std::move(p);
    pending_.Active = true;
  } else {
    FinishPendingPage();
    WritePageObjects(content_, false, p);
    content_.clear();
    // The capacity of a very large stream, over 64 MiB, is released so that one huge page does not
    // hold that memory for the rest of the document.
    if (content_.capacity() > (64u << 20)) content_.shrink_to_fit();
  }

  // Images are shared within one page only.
  images_.clear();
  pageImages_.clear();
  pageFonts_.clear();
  pageLinks_.clear();
}

void TfrxPDFExport::FinishPendingPage() {
  // Nothing waits when there is no compression, or when an image of the next page has already
  // written the pending page.
  if (!pending_.Active) return;
  pending_.Active = false;
  // Take() yields the compressed stream of the last Submit; the buffer goes back through Recycle
  // once it has been written.
  TDeflated z = deflater_->Take();
  WritePageObjects(z.Data, true, pending_);
  deflater_->Recycle(std::move(z));
}

void TfrxPDFExport::DropPendingPage() {
  pending_ = PendingPage();
  deflater_.reset();  // waits for the stream in flight and ends the thread
}

void TfrxPDFExport::WritePageObjects(std::string_view stream, bool compressed, const PendingPage& p) {
  // Each page is written as two objects: first its content stream, then the page dictionary, so
  // the stream's number is known when the page refers to it.
  const int contents = out_.BeginObject();
  std::string h = "<< ";
  if (compressed) {
    h += "/Filter /FlateDecode /Length ";
    PdfInt(h, std::int64_t(stream.size()));
    h += " /Length1 ";
    PdfInt(h, std::int64_t(p.Length));
  } else {
    h += "/Length ";
    PdfInt(h, std::int64_t(stream.size()));
  }
  h += " >>";
  out_.Line(h);
  out_.Line("stream");
  out_.Write(stream);
  out_.Line("");
  out_.Line("endstream");
  out_.EndObject();

  // Fonts first used on this page get their numbers now.
  for (TfrxPDFFont* f : p.Fonts)
    if (!f->ObjectNumber) f->ObjectNumber = out_.ReserveObject();
  // Link annotations are written at the end; their numbers are needed now.
  for (int li : p.Links) links_[std::size_t(li)].Object = out_.ReserveObject();

  // The page object.
  const int pageObj = out_.BeginObject();
  pageObjects_.push_back(pageObj);
  out_.Line("<<");
  out_.Line("/Type /Page");
  // Object 1 is the page tree root reserved in BeginDocument.
  out_.Line("/Parent 1 0 R");
  h = "/MediaBox [0 0 ";
  PdfNum(h, p.Width);
  h += ' ';
  PdfNum(h, p.Height);
  h += " ]";
  out_.Line(h);
  if (!p.Links.empty()) {
    out_.Line("/Annots [");
    for (int li : p.Links) out_.Line(std::to_string(links_[std::size_t(li)].Object) + " 0 R");
    out_.Line("]");
  }
  out_.Line("/Resources <<");
  h = "/Font << ";
  // Every font numbered so far is listed, so the resources include fonts from earlier pages as
  // well as this page's own.
  for (auto& f : fonts_.Fonts())
    if (f->ObjectNumber) {
      h += f->ResourceName();
      h += ' ';
      PdfInt(h, f->ObjectNumber);
      h += " 0 R ";
    }
  h += ">>";
  out_.Line(h);
  if (!p.Images.empty()) {
    h = "/XObject << ";
    // Each image is named /Im plus its index in images_, the name the content stream uses with Do.
    for (const auto& [i, obj] : p.Images) {
      h += "/Im";
      PdfInt(h, i);
      h += ' ';
      PdfInt(h, obj);
      h += " 0 R ";
    }
    h += ">>";
    out_.Line(h);
  }
  out_.Line("/ProcSet [/PDF /Text /ImageC ]");
  out_.Line(">>");
  out_.Line("/Contents " + std::to_string(contents) + " 0 R");
  out_.Line(">>");
  out_.EndObject();
}

void TfrxPDFExport::EndDocument() {
  // There is nothing to finish when BeginDocument did not open the output, or when the document
  // has already been ended or abandoned.
  if (!open_) return;
  if (ExportFailed()) {
    // The output is thrown away; release the file without finishing it.
    DropPendingPage();
    out_.Abandon();
    open_ = false;
    fonts_.Clear();
    tfFont_ = nullptr;
    links_.clear();
    return;
  }
  try {
    // The last page may still be in the deflater; it is written before the worker is stopped.
    FinishPendingPage();
    deflater_.reset();
    for (auto& f : fonts_.Fonts())
      if (f->ObjectNumber) f->WriteObjects(out_, embedAll_ || f->IsSubstitute(), Compressed);

    // Object 1 was only reserved; its offset is set now because the page tree lists every page
    // object, which are known only after the last page.
    out_.SetObjectOffset(1);
    out_.Line("1 0 obj");
    out_.Line("<<");
    out_.Line("/Type /Pages");
    std::string kids = "/Kids [";
    for (int p : pageObjects_) {
      PdfInt(kids, p);
      kids += " 0 R ";
    }
    out_.Line(kids);
    out_.Line("]");
    out_.Line("/Count " + std::to_string(pageObjects_.size()));
    out_.Line(">>");
    out_.EndObject();

    bool reproducible = false;
    // Produced again here; with SOURCE_DATE_EPOCH set, the creation and modification dates are the
    // same fixed text.
    const std::string date = PdfDate(reproducible);
    const int info = out_.BeginObject();
    out_.Line("<<");
    out_.Line("/Title " + PdfHexTextString(Utf8ToUtf16(Title)));
    out_.Line("/Author " + PdfHexTextString(Utf8ToUtf16(Author)));
    out_.Line("/Subject " + PdfHexTextString(Utf8ToUtf16(Subject)));
    out_.Line("/Keywords " + PdfHexTextString(Utf8ToUtf16(Keywords)));
    out_.Line("/Creator " + PdfHexTextString(Utf8ToUtf16(Creator)));
    out_.Line("/Producer " + PdfHexTextString(Utf8ToUtf16(Producer)));
    out_.Line("/CreationDate (" + date + ")");
    out_.Line("/ModDate (" + date + ")");
    out_.Line(">>");
    out_.EndObject();

    // The value is 0 when Outline is off or no outline item lies on a written page; the catalog
    // then has no /Outlines entry.
    const int outlineRoot = Outline ? WriteOutline() : 0;

    for (const Link& l : links_) {
      // Written under the number reserved when its page was written, which that page's /Annots
      // already names.
      out_.BeginObject(l.Object);
      out_.Line("<<");
      out_.Line("/Type /Annot");
      out_.Line("/Subtype /Link");
      std::string r = "/Rect [";
      PdfNum(r, l.Left);
      r += ' ';
      PdfNum(r, l.Bottom);
      r += ' ';
      PdfNum(r, l.Right);
      r += ' ';
      PdfNum(r, l.Top);
      r += "]";
      out_.Line(r);
      if (l.Uri) {
        out_.Line("/BS << /W 0 >>");
        out_.Line("/A <<");
        out_.Line("/URI " + PdfLinkString(l.Target));
        out_.Line("/Type /Action");
        out_.Line("/S /URI");
        out_.Line(">>");
      } else if (const int target = LinkTarget(l); target >= 0) {
        const std::size_t t = std::size_t(target);
        // For example, a page 841.89 points high with a stored top margin of 10 and a TargetTop of
        // 100 gives y = 841.89 - 10 - 75 = 756.89, written rounded as 757.
        const double y = pageHeights_[t] - pageMarginTops_[t] - l.TargetTop * 0.75;
        out_.Line("/Border [16 16 0]");
        out_.Line("/Dest [" + std::to_string(pageObjects_[t]) + " 0 R /XYZ null " +
                  std::to_string(std::lround(y)) + " null]");
      } else {
        // A link to a page that is not in the document goes nowhere.
        out_.Line("/Border [0 0 0]");
      }
      out_.Line(">>");
      out_.EndObject();
    }

    const int catalog = out_.BeginObject();
    out_.Line("<<");
    out_.Line("/Type /Catalog");
    out_.Line("/Pages 1 0 R");
    out_.Line(Outline ? "/PageMode /UseOutlines" : "/PageMode /UseNone");
    if (outlineRoot) out_.Line("/Outlines " + std::to_string(outlineRoot) + " 0 R");
    out_.Line("/ViewerPreferences <<");
    // DisplayDocTitle is requested only when there is a title to show.
    if (!Title.empty()) out_.Line("/DisplayDocTitle true");
    if (HideToolbar) out_.Line("/HideToolbar true");
    if (HideMenubar) out_.Line("/HideMenubar true");
    if (HideWindowUI) out_.Line("/HideWindowUI true");
    if (FitWindow) out_.Line("/FitWindow true");
    if (CenterWindow) out_.Line("/CenterWindow true");
    // Print scaling is turned off unless PrintScaling is set.
    if (!PrintScaling) out_.Line("/PrintScaling /None");
    out_.Line(">>");
    out_.Line(">>");
    out_.EndObject();

    // The cross-reference table covers every object begun so far, and its offset goes after
    // startxref.
    const std::uint64_t xref = out_.WriteXRef();
    // With a fixed date fileId_ was left empty, so the identifier is the MD5 of the content
    // written so far and repeats for the same input.
    if (fileId_.empty()) fileId_ = MD5Hex(out_.ContentDigest());
    out_.Line("trailer");
    out_.Line("<<");
    // Size is one more than the object count, because object 0 also has an entry in the
    // cross-reference table.
    out_.Line("/Size " + std::to_string(out_.ObjectCount() + 1));
    out_.Line("/Root " + std::to_string(catalog) + " 0 R");
    out_.Line("/Info " + std::to_string(info) + " 0 R");
    out_.Line("/ID [<" + fileId_ + "><" + fileId_ + ">]");
    out_.Line(">>");
    out_.Line("startxref");
    out_.Line(std::to_string(xref));
    out_.Line("%%EOF");
    out_.Close();
    // When a caller's stream is set, out_.Data() is copied into it only after the document is
    // complete.
    if (Stream) Stream->write(out_.Data().data(), std::streamsize(out_.Data().size()));
    open_ = false;
  } catch (...) {
    // A half-written file must not pass for a document.
    DropPendingPage();
    out_.Abandon();
    open_ = false;
    fonts_.Clear();
    tfFont_ = nullptr;
    // The exception is rethrown after the output is abandoned and the fonts are cleared; links_ is
    // left for the next BeginDocument to clear.
    throw;
  }
  fonts_.Clear();
  tfFont_ = nullptr;
  links_.clear();
}

int TfrxPDFExport::LinkTarget(const Link& l) const {
  // Maps a link to a position in pageObjects_, or to -1. An anchor link searches for its report
  // page index among the written pages. A page-number link is already zero-based and is accepted
  // only below the written count; for example, TargetPage 2 needs at least three pages.
  if (l.AnchorPage >= 0) {
    const auto at = std::find(pageIndexes_.begin(), pageIndexes_.end(), l.AnchorPage);
    return at == pageIndexes_.end() ? -1 : int(at - pageIndexes_.begin());
  }
  return l.TargetPage >= 0 && std::size_t(l.TargetPage) < pageObjects_.size() ? l.TargetPage : -1;
}

int TfrxPDFExport::WriteOutline() {
  // Without a report runtime there is no outline, and none is written.
  auto* runtime = Report ? Report->RuntimeAs<ReportRuntime>() : nullptr;
  if (!runtime) return 0;
  TfrxOutline& outline = *runtime->PreviewPages().Outline();
  struct Node {
    std::u16string text;
    int page = 0;  // position in pageObjects_
    double top = 0;
    int object = 0, parent = 0;
    std::vector<int> children;
  };
  std::vector<Node> nodes(1);  // 0: the root
  // Depth first; items on pages that were not written are left out with
  // their subtrees.
  std::function<void(int)> walk = [&](int parent) {
    const int count = outline.Count();
    for (int i = 0; i < count; ++i) {
      std::string text;
      int page = 0, top = 0;
      outline.GetItem(i, text, page, top);
      const auto at = std::find(pageIndexes_.begin(), pageIndexes_.end(), page);
      if (at == pageIndexes_.end()) continue;
      Node n;
      n.text = Utf8ToUtf16(text);
      n.page = int(at - pageIndexes_.begin());
      n.top = top;
      n.parent = parent;
      nodes.push_back(std::move(n));
      const int self = int(nodes.size()) - 1;
      nodes[std::size_t(parent)].children.push_back(self);
      outline.LevelDown(i);
      walk(self);
      outline.LevelUp();
    }
  };
  // LevelRoot is called again after the walk so that the outline is left at its root.
  outline.LevelRoot();
  walk(0);
  outline.LevelRoot();
  if (nodes[0].children.empty()) return 0;
  // Every node, root included, gets its number before any is written, because parents, siblings
  // and children refer to one another.
  for (Node& n : nodes) n.object = out_.ReserveObject();
  auto ref = [&](int node) { return std::to_string(nodes[std::size_t(node)].object) + " 0 R"; };
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const Node& n = nodes[k];
    out_.BeginObject(n.object);
    out_.Line("<<");
    if (k == 0) {
      out_.Line("/Type /Outlines");
    } else {
      out_.Line("/Title " + PdfHexTextString(n.text));
      out_.Line("/Parent " + ref(n.parent));
      const std::vector<int>& sib = nodes[std::size_t(n.parent)].children;
      // The node's position among its parent's children gives its /Prev and /Next siblings; the
      // first child has no /Prev and the last has no /Next.
      const auto pos = std::find(sib.begin(), sib.end(), int(k)) - sib.begin();
      if (pos > 0) out_.Line("/Prev " + ref(sib[std::size_t(pos - 1)]));
      if (std::size_t(pos + 1) < sib.size()) out_.Line("/Next " + ref(sib[std::size_t(pos + 1)]));
    }
    if (!n.children.empty()) {
      out_.Line("/First " + ref(n.children.front()));
      out_.Line("/Last " + ref(n.children.back()));
      // Count is the number of direct children only.
      out_.Line("/Count " + std::to_string(n.children.size()));
    }
    if (k != 0)
      out_.Line("/Dest [" + std::to_string(pageObjects_[std::size_t(n.page)]) + " 0 R /XYZ 0 " +
                std::to_string(std::lround(pageHeights_[std::size_t(n.page)] - n.top * 0.75)) + " 0]");
    out_.Line(">>");
    out_.EndObject();
  }
  return nodes[0].object;
}

void TfrxPDFExport::AddLink(TfrxView* v) {
  const TfrxHyperlink& h = v->HyperlinkOrDefault();
  // A view with an empty hyperlink value gets no annotation.
  if (h.Value.empty()) return;
  Link l;
  if (h.Kind == TfrxHyperlinkKind::hkURL) {
    l.Uri = true;
    l.Target = Utf8ToUtf16(h.Value);
  } else if (h.Kind == TfrxHyperlinkKind::hkPageNumber) {
    char* end = nullptr;
    const long p = std::strtol(h.Value.c_str(), &end, 10);
    // The value must be a whole positive number with nothing after it: "5" targets zero-based page
    // 4, while "0", "x" or "5a" add no link. Very large numbers are clamped to INT_MAX, which
    // LinkTarget then rejects.
    if (!end || *end || p < 1) return;
    l.TargetPage = int(std::min<long>(p - 1, INT_MAX));
  } else if (h.Kind == TfrxHyperlinkKind::hkAnchor) {
    // The anchor's page and top as the store keeps them; a link to an
    // anchor that is not there goes nowhere.
    auto* runtime = Report ? Report->RuntimeAs<ReportRuntime>() : nullptr;
    if (runtime) runtime->PreviewPages().FindAnchor(h.Value, l.AnchorPage, l.TargetTop);
  } else {
    return;
  }
  // The rectangle is stored in page coordinates through X and Y; the annotation itself is written
  // only in EndDocument.
  const double left = v->AbsLeft(), top = v->AbsTop();
  l.Left = X(left);
  l.Top = Y(top);
  l.Right = X(left + v->Width());
  l.Bottom = Y(top + v->Height());
  // pageLinks_ holds indexes into links_, so the page's /Annots can list the numbers reserved for
  // them when the page is written.
  pageLinks_.push_back(int(links_.size()));
  links_.push_back(std::move(l));
}

void TfrxPDFExport::WriteObject(TfrxComponent* obj) {
  auto* v = As<TfrxView>(obj);
  if (!v) return;
  if (!v->Printable() && !ExportNotPrintable) return;
  if (As<TfrxSubreport>(v)) return;
  // A link is added for every view that gets this far, whatever the view then draws.
  AddLink(v);
  if (auto* line = As<TfrxCustomLineView>(v)) {
    WriteLine(line);
  } else if (auto* shape = As<TfrxShapeView>(v)) {
    WriteShape(shape);
  } else if (auto* memo = As<TfrxCustomMemoView>(v)) {
    // Hatched memos are painted as images. When both the memo and the export allow HTML tags,
    // memos with a '<' in any line are painted as images too; all other memos become real text.
    bool raster = IsHatched(memo);
    if (!raster && memo->AllowHTMLTags && HTMLTags) {
      for (const std::u16string& l : memo->Memo)
        if (l.find(u'<') != std::u16string::npos) raster = true;
    }
    if (raster)
      WriteRaster(memo);
    else
      WriteMemo(memo);
  } else if (v->Width() > 0 && v->Height() > 0) {
    // The page background object is dropped unless Background is set; other views with a size are
    // painted as images.
    if (v->Name() == "_pagebackground" && !Background) return;
    WriteRaster(v);
  }
}

void TfrxPDFExport::WriteLine(TfrxCustomLineView* line) {
  const TfrxFrame& fr = *line->Frame();
  // The line runs from the view's top-left corner to its bottom-right corner, so Width and Height
  // give its direction.
  const double x1 = X(line->AbsLeft()), y1 = Y(line->AbsTop());
  const double x2 = X(line->AbsLeft() + line->Width()), y2 = Y(line->AbsTop() + line->Height());
  Dash(int(fr.Style()), fr.Width());
  StrokeColor(fr.Color());
  Num(fr.Width() * 0.75), Op("w");
  Num(x1), Num(y1), Op("m");
  Num(x2), Num(y2), Op("l");
  Op("S");
  // Draws an arrowhead at (tx, ty) pointing away from (fx, fy). The base centre lies ArrowLength
  // back along the line, and the two corners lie ArrowWidth to either side. With length 10 and
  // width 4, the base is 7.5 points back and the corners 3 points off the line.
  auto head = [&](double tx, double ty, double fx, double fy) {
    const double dx = tx - fx, dy = ty - fy;
    const double len = std::hypot(dx, dy);
    // A zero-length line has no direction, so no head is drawn.
    if (len <= 0) return;
    const double ux = dx / len, uy = dy / len;
    const double al = line->ArrowLength * 0.75, aw = line->ArrowWidth * 0.75;
    const double bx = tx - ux * al, by = ty - uy * al;
    Num(tx), Num(ty), Op("m");
    Num(bx - uy * aw), Num(by + ux * aw), Op("l");
    Num(bx + uy * aw), Num(by - ux * aw), Op("l");
    if (line->ArrowSolid) {
      // A solid head uses round joins, and b closes, fills with the frame colour and strokes.
      Op("1 j");
      FillColor(fr.Color());
      Op("b");
    } else {
      Op("S");
    }
  };
  if (line->ArrowStart) head(x1, y1, x2, y2);
  if (line->ArrowEnd) head(x2, y2, x1, y1);
}

void TfrxPDFExport::WriteShape(TfrxShapeView* shape) {
  const TfrxFrame& fr = *shape->Frame();
  const double l = X(shape->AbsLeft()), t = Y(shape->AbsTop());
  const double r = X(shape->AbsLeft() + shape->Width()), b = Y(shape->AbsTop() + shape->Height());
  const TColor fill = shape->Color();
  Dash(int(fr.Style()), fr.Width());
  StrokeColor(fr.Color());
  Num(fr.Width() * 0.75), Op("w");
  if (fill != clNone) FillColor(fill);
  // Closed shapes are stroked, or filled and stroked when the shape has a colour.
  const char* close = fill == clNone ? "S\r\n" : "B\r\n";
  switch (shape->Shape) {
    case TfrxShapeKind::skRectangle:
      Num(l), Num(b);
      content_ += "\r\n";
      Num(r - l), Num(t - b), Op("re");
      content_ += close;
      break;
    case TfrxShapeKind::skRoundRectangle: {
      // Curve counts in steps of 3.74 report units, or 7.48 when it is zero, converted to points;
      // Curve 2 gives 5.61 points. The radius is then limited to half the width and half the
      // height so that corners on the same side do not overlap.
      double rad = (shape->Curve ? shape->Curve * 3.74 : 7.48) * 0.75;
      rad = std::min({rad, std::fabs(r - l) / 2, std::fabs(t - b) / 2});
      // Control points half a radius in from each corner approximate the quarter circles.
      const double c = rad / 2;
      // From the bottom edge, counter-clockwise.
      Num(l + rad), Num(b), Op("m");
      Num(r - rad), Num(b), Op("l");
      Num(r - c), Num(b), Num(r), Num(b + c), Num(r), Num(b + rad), Op("c");
      Num(r), Num(t - rad), Op("l");
      Num(r), Num(t - c), Num(r - c), Num(t), Num(r - rad), Num(t), Op("c");
      Num(l + rad), Num(t), Op("l");
      Num(l + c), Num(t), Num(l), Num(t - c), Num(l), Num(t - rad), Op("c");
      Num(l), Num(b + rad), Op("l");
      Num(l), Num(b + c), Num(l + c), Num(b), Num(l + rad), Num(b), Op("c");
      content_ += close;
      break;
    }
    case TfrxShapeKind::skEllipse: {
      const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (t - b) / 2;
      // The usual Bézier constant for a quarter ellipse: control points sit 0.5523 of the radius
      // from each end point, along the tangents.
      const double k = 0.5522847498;
      Num(cx + rx), Num(cy), Op("m");
      Num(cx + rx), Num(cy + ry * k), Num(cx + rx * k), Num(cy + ry), Num(cx), Num(cy + ry), Op("c");
      Num(cx - rx * k), Num(cy + ry), Num(cx - rx), Num(cy + ry * k), Num(cx - rx), Num(cy), Op("c");
      Num(cx - rx), Num(cy - ry * k), Num(cx - rx * k), Num(cy - ry), Num(cx), Num(cy - ry), Op("c");
      Num(cx + rx * k), Num(cy - ry), Num(cx + rx), Num(cy - ry * k), Num(cx + rx), Num(cy), Op("c");
      content_ += close;
      break;
    }
    case TfrxShapeKind::skTriangle:
      Num((l + r) / 2), Num(t), Op("m");
      Num(r), Num(b), Op("l");
      Num(l), Num(b), Op("l");
      Num((l + r) / 2), Num(t), Op("l");
      content_ += close;
      break;
    case TfrxShapeKind::skDiamond:
      Num((l + r) / 2), Num(t), Op("m");
      Num(r), Num((t + b) / 2), Op("l");
      Num((l + r) / 2), Num(b), Op("l");
      Num(l), Num((t + b) / 2), Op("l");
      Num((l + r) / 2), Num(t), Op("l");
      content_ += close;
      break;
    // The diagonals are only stroked, even when the shape has a fill colour.
    case TfrxShapeKind::skDiagonal1:
      Num(l), Num(b), Op("m");
      Num(r), Num(t), Op("l");
      Op("S");
      break;
    case TfrxShapeKind::skDiagonal2:
      Num(l), Num(t), Op("m");
      Num(r), Num(b), Op("l");
      Op("S");
      break;
  }
}

// Draws each side the frame type selects as its own stroked line, in the order top, right, bottom,
// left.
void TfrxPDFExport::FrameLines(TfrxView* v, double left, double top, double width, double height) {
  const TfrxFrame& fr = *v->Frame();
  // When no side is selected, nothing is written, not even a colour.
  if (!(fr.Typ & (ftTop | ftRight | ftBottom | ftLeft))) return;
  struct Side {
    std::uint8_t bit;
    const TfrxFrameLine* line;
    double x1, y1, x2, y2, dx, dy;  // dx, dy: inward direction for the second line of a double frame
    const TPdfNumText *tx1, *ty1, *tx2, *ty2;  // X(x1), Y(y1), X(x2), Y(y2) as written
  };
  const double r = left + width, b = top + height;
  // The four corners share their coordinates: each is written once.
  const TPdfNumText xl(X(left)), xr(X(r)), yt(Y(top)), yb(Y(b));
  const Side sides[] = {
      {ftTop, fr.TopLine(), left, top, r, top, 0, 1, &xl, &yt, &xr, &yt},
      {ftRight, fr.RightLine(), r, top, r, b, -1, 0, &xr, &yt, &xr, &yb},
      {ftBottom, fr.BottomLine(), left, b, r, b, 0, -1, &xl, &yb, &xr, &yb},
      {ftLeft, fr.LeftLine(), left, top, left, b, 1, 0, &xl, &yt, &xl, &yb},
  };
  // Colour, dash and width are written when they differ from the side
  // before (a frame mostly has four equal sides). The strokes are put
  // together on the stack and appended in pieces.
  const TfrxFrameLine* last = nullptr;
  TPdfLine line(content_);
  for (const Side& s : sides) {
    if (!(fr.Typ & s.bit)) continue;
    if (!last || last->Color != s.line->Color) {
      // line must be flushed before StrokeColor or Dash write to content_ directly; otherwise the
      // buffered operators would land after them.
      line.Flush();
      StrokeColor(s.line->Color);
    }
    // A new dash is scaled by the side's own width.
    if (!last || last->Style != s.line->Style || last->Width != s.line->Width) {
      line.Flush();
      Dash(int(s.line->Style), s.line->Width);
      line.Num(s.line->Width * 0.75).Text("w\r\n");
    }
    last = s.line;
    line.Num(*s.tx1).Num(*s.ty1).Text("m\r\n");
    line.Num(*s.tx2).Num(*s.ty2).Text("l\r\nS\r\n");
    if (s.line->Style == TfrxFrameStyle::fsDouble) {
      // The second stroke 2 points inside.
      const double ox = s.dx * 2, oy = -s.dy * 2;
      line.Num(X(s.x1) + ox).Num(Y(s.y1) + oy).Text("m\r\n");
      line.Num(X(s.x2) + ox).Num(Y(s.y2) + oy).Text("l\r\nS\r\n");
    }
  }
  line.Flush();
}

// Writes the memo inside a saved graphics state: clip, shadow, fill, frame, underlines, then one
// text object per placed run or word. The closing Q restores the state and removes the clip.
void TfrxPDFExport::WriteMemo(TfrxCustomMemoView* memo) {
  const TfrxFrame& fr = *memo->Frame();
  const double left = memo->AbsLeft(), top = memo->AbsTop();
  double width = memo->Width(), height = memo->Height();
  const double fw = fr.Typ ? fr.Width() : 0;
  // 1. Clip.
  TPdfLine line(content_);
  // The clip grows by the frame width on every side so the frame lines are not cut: a 100 × 20
  // memo with a 1-unit frame clips 102 × 22 units, which is 76.5 × 16.5 points.
  line.Text("q\r\n").Num(X(left - fw)).Num(Y(top + height + fw));
  line.Num((2 * fw + width) * 0.75).Num((2 * fw + height) * 0.75).Text("re\r\nW\r\nn\r\n");
  line.Flush();
  // 2. Shadow.
  if (fr.DropShadow) {
    const double sw = fr.ShadowWidth;
    // The shadow takes its width out of the memo's area. The fill, frame and text below use the
    // reduced size, and the two shadow strips lie along the right and bottom edges.
    width -= sw;
    height -= sw;
    content_ += ColorText(fr.ShadowColor) + " rg\r\n" + ColorText(fr.ShadowColor) + " RG\r\n";
    Num(X(left + width)), Num(Y(top + height + sw)), Num(sw * 0.75), Num(height * 0.75), Op("re");
    Op("B");
    Num(X(left + sw)), Num(Y(top + height + sw)), Num(width * 0.75), Num(sw * 0.75), Op("re");
    Op("B");
  }
  // 3. The memo's font and colour, from an active highlight when it has one.
  const TFont* fontp = memo->Font();
  TColor color = memo->Color();
  if (memo->HighlightCount() > 0) {
    // Only the highlight that HighlightOrDefault returns is considered, and only while it is
    // active.
    const TfrxHighlight* hl = &memo->HighlightOrDefault();
    if (hl->Active && hl->ApplyFont) fontp = hl->Font();
    if (hl->Active && hl->ApplyFill) color = hl->Color();
  }
  const TFont& font = *fontp;
  // 4. Fill.
  if (color != clNone) {
    FillColor(color);
    Num(X(left)), Num(Y(top + height)), Num(width * 0.75), Num(height * 0.75), Op("re");
    Op("f");
  }
  // 5. Frame lines.
  FrameLines(memo, left, top, width, height);

  // 6. The text is laid out by the memo text layout, the same placement the
  // canvas draws with, at a fine device scale so that whole device pixels do
  // not round the positions.
  auto guard = TfrxDrawText::Guard();
  TfrxDrawText& e = DrawTextFor(memo->Report());
  {
    // An active highlight's font is the memo's while it is laid out.
    std::unique_ptr<TFont> saved;
    // PrepareLayout reads the memo's own font, so a highlight font is copied in for the layout.
    // The Restore guard copies the saved font back, even when the layout throws.
    if (fontp != memo->Font()) {
      saved = std::make_unique<TFont>();
      saved->Assign(*memo->Font());
      memo->Font()->Assign(font);
    }
    struct Restore {
      TfrxCustomMemoView* m;
      std::unique_ptr<TFont>& f;
      ~Restore() {
        if (f) m->Font()->Assign(*f);
      }
    } restore{memo, saved};
    // Uses kPlaceScale on both axes with no offset; PlaceLines then fills placement_ with runs and
    // advances in device pixels at that scale.
    memo->PrepareLayout(nullptr, kPlaceScale, kPlaceScale, 0, 0);
    e.PlaceLines(memo->HAlign, memo->VAlign, placement_);
  }
  const double lp = e.LinePitch();
  const int rotation = e.Rotation();

  // 7. Underlines.
  if (memo->Underlines && lp > 0 && rotation == 0) {
    // One underline is drawn per whole line pitch that fits in the height: a height of 50 and a
    // pitch of 12 give 4 lines.
    const int count = int(height / lp);
    StrokeColor(fr.Color());
    Num(fr.Width() * 0.75), Op("w");
    for (int i = 1; i <= count; ++i) {
      const double y = Y(top + memo->GapY + 1 + i * lp);
      Num(X(left)), Num(y), Op("m");
      Num(X(left + width)), Num(y), Op("l");
      Op("S");
    }
  }
  // 8. Text: every run at its place, the baseline one ascent below the top
  // of its character cell.
  const double a = rotation * kPi / 180;
  double ca = std::cos(a), sa = std::sin(a);
  // Multiples of 90 degrees get exact values of 0 and ±1, so no near-zero terms such as 6e-17
  // reach the matrix.
  if (rotation % 90 == 0) ca = std::round(ca), sa = std::round(sa);
  // Character spacing is set once per memo with Tc, on the first piece, and lasts until Q.
  const double cs = memo->CharSpacing * 0.75;
  bool csSet = false;
  // The text state last set (it lasts until the memo's "Q").
  TfrxPDFFont* curFont = nullptr;
  int curSize = -1;
  TColor curColor = clNone;
  // Justified text is written word by word so that the spaces widened by the layout show;
  // right-to-left memos are written run by run.
  const bool block = memo->HAlign == TfrxHAlign::haBlock && !memo->RTLReading;
  for (const TfrxTextRun& run : placement_.Runs) {
    if (run.Length <= 0) continue;
    const std::u16string_view text = e.Line(run.Line).substr(std::size_t(run.Start), std::size_t(run.Length));
    const std::uint8_t style = std::uint8_t(run.Font.Style);
    TfrxPDFFont& pf = fonts_.Get(run.Font.Name, style);
    // Fonts used on this page are listed for the page's resources and get their object numbers
    // when the page is written.
    if (std::find(pageFonts_.begin(), pageFonts_.end(), &pf) == pageFonts_.end()) pageFonts_.push_back(&pf);
    // For a simulated font, bold is imitated by also stroking the outlines, and italic by a
    // slanted text matrix.
    const bool simBold = pf.Simulated() && (style & kFontBold);
    const bool simItalic = pf.Simulated() && (style & kFontItalic);
    const TColor textColor = run.Font.Color == clNone ? clBlack : run.Font.Color;
    // Converts the layout height to points: a height of -16 × kPlaceScale is 16 report units,
    // which gives 12 points.
    const int size = int(std::lround(-run.Font.Height * 72.0 / (96 * kPlaceScale)));
    const double ascent = AscentOf(run.Font) / kPlaceScale;  // report units
    // Pieces written with one text operator each: the whole run, or for
    // justified lines every word at the place the widened spaces give it.
    const int* adv = placement_.Advances.data() + run.AdvanceStart;
    std::size_t from = 0;
    double along = 0;  // device pixels from the run's start
    while (from < text.size()) {
      std::size_t to = text.size();
      double next = 0;
      if (block) {
        while (from < to && text[from] == u' ') along += adv[from++];
        if (from == to) break;
        to = from;
        next = along;
        while (to < text.size() && text[to] != u' ') next += adv[to++];
      }
      const std::u16string_view piece = text.substr(from, to - from);
      // The top-left of the piece's first character cell and its baseline
      // point, in report units (screen orientation: y down).
      const double tx = (run.X + along * ca) / kPlaceScale, ty = (run.Y - along * sa) / kPlaceScale;
      // The baseline point lies one ascent from the cell's top, perpendicular to the text
      // direction.
      const double bx = X(tx + ascent * sa), by = Y(ty + ascent * ca);
      if (&pf != curFont || size != curSize) {
        // tfText_ keeps the Tf operator between memos and is rebuilt only when the font or size
        // differs from it; within a memo it is appended only when the font or size changes.
        if (&pf != tfFont_ || size != tfSize_) {
          tfText_ = pf.ResourceName();
          tfText_ += ' ';
          PdfInt(tfText_, size);
          tfText_ += " Tf\r\n";
          tfFont_ = &pf;
          tfSize_ = size;
        }
        content_ += tfText_;
        curFont = &pf;
        curSize = size;
      }
      if (textColor != curColor) FillColor(textColor), curColor = textColor;
      if (cs != 0 && !csSet) Num(cs), Op("Tc"), csSet = true;
      line.Text("BT\r\n");
      // Upright, unrotated text needs only Td; otherwise Tm sets the rotation, with a slant of
      // 0.3333 added for a simulated italic.
      if (rotation == 0 && !simItalic) {
        line.Num(bx).Num(by).Text("Td\r\n");
      } else {
        const double k = simItalic ? 0.3333 : 0;
        line.Num(ca).Num(sa).Num(k * ca - sa).Num(k * sa + ca).Num(bx).Num(by).Text("Tm\r\n");
      }
      line.Flush();
      // Simulated bold uses render mode 2, fill and stroke, with a line width of size/35 in the
      // text colour (0.4 at size 14); the mode is reset to 0 after the string.
      if (simBold) {
        content_ += "2 Tr ";
        Num(size / 35.0);
        content_ += "w ";
        StrokeColor(textColor);
      }
      content_ += '<';
      // The glyph codes go between the angle brackets as hex digits; the right-to-left flag is
      // passed to the font.
      pf.AppendGlyphCodes(piece, memo->RTLReading, content_);
      content_ += simBold ? "> Tj\r\n0 Tr\r\nET\r\n" : "> Tj\r\nET\r\n";
      // Underline and strike-out are lines as wide as the piece, 0.12 of the size below and 0.28
      // of the size above the baseline, drawn 0.08 of the size thick. At 10 points that is 1.2
      // below, 2.8 above and 0.8 thick.
      if (style & (kFontUnderline | kFontStrikeOut)) {
        double w = 0;  // the piece's width in points
        for (std::size_t i = from; i < to; ++i) w += adv[i];
        w = w / kPlaceScale * 0.75;
        Op("[] 0 d");
        StrokeColor(textColor);
        Num(size * 0.08), Op("w");
        auto stroke = [&](double up) {
          const double x0 = bx - up * sa, y0 = by + up * ca;
          Num(x0), Num(y0), Op("m");
          Num(x0 + w * ca), Num(y0 + w * sa), Op("l");
          Op("S");
        };
        if (style & kFontUnderline) stroke(-size * 0.12);
        if (style & kFontStrikeOut) stroke(size * 0.28);
      }
      // Without justification the whole run is a single piece.
      if (!block) break;
      along = next;
      from = to;
    }
  }
  // 10.
  Op("Q");
}

double TfrxPDFExport::AscentOf(const TFontDesc& font) {
  // Caches the font asked for last. The font is fetched with no escapement, so the ascent is that
  // of the upright face, while ascentDesc_ keeps the full description for the next comparison.
  if (!ascentFont_ || !(ascentDesc_ == font)) {
    ascentDesc_ = font;
    ascentDesc_.Escapement = 0;
    ascentFont_ = TFontService::Instance().Get(ascentDesc_);
    ascentDesc_ = font;
  }
  // tmAscent is in device pixels of the layout; the caller divides it by kPlaceScale.
  return ascentFont_->Metrics().tmAscent;
}

// Paints a view into a bitmap and places it as a JPEG image, with a soft mask when the view is
// transparent; the frame is then drawn as vectors.
void TfrxPDFExport::WriteRaster(TfrxView* view) {
  const double left = view->AbsLeft(), top = view->AbsTop();
  const double bw = view->Width(), bh = view->Height();
  if (!(bw > 0) || !(bh > 0)) return;
  const bool memo = As<TfrxCustomMemoView>(view) != nullptr;
  // Bars only need black and white: a barcode is drawn at twice the
  // resolution (unless optimised for print anyway) and stored in gray.
  const bool barcode = view->ClassType().InheritsFrom("TfrxBarCodeView");
  // Pixels per report unit: 3 for print-optimised output and for memos, 1 for hatched memos and
  // all other views, and 2 for barcodes unless the output is print-optimised.
  double s = (PrintOptimized || memo) ? 3 : 1;
  if (memo && IsHatched(view)) s = 1;
  if (barcode && !PrintOptimized) s = 2;
  const double shift = barcode && !PrintOptimized ? 2 : 0;  // device pixels to the right
  // Objects of any size come from templates: the bitmap is bounded, and a
  // huge object is drawn at a lower resolution rather than not at all.
  constexpr double kMaxPixels = 16.0 * 1024 * 1024;
  while (s > 0.01 && (std::round(s * bw) + s) * (std::round(s * bh) + s) > kMaxPixels) s /= 2;
  // The scale is halved until the bitmap fits in 16M pixels: a 5000 × 5000 view at scale 3 would
  // need about 225M, and halving to 0.75 gives about 14M.
  const int w = int(std::round(s * bw) + s), h = int(std::round(s * bh) + s);
  // Nothing is drawn when the halving stops at the smallest scale with the bitmap still too large.
  if (w <= 0 || h <= 0 || double(w) * h > kMaxPixels * 1.01) return;

  bool transparent = view->Color() == clNone;
  // A picture view's own Transparent setting decides; for any other view, a clNone colour means
  // transparent.
  if (auto* pv = As<TfrxPictureView>(view)) transparent = pv->Transparent;

  // The frame is written as vectors afterwards.
  TfrxFrame& fr = *view->Frame();
  const std::uint8_t typ = fr.Typ;
  const bool shadow = fr.DropShadow;
  // Frame and shadow are switched off while painting and restored afterwards, so they stay out of
  // the bitmap.
  fr.Typ = 0;
  fr.DropShadow = false;
  auto draw = [&](TColor background) {
    TBitmap bmp(w, h, TPixelFormat::pf24bit, background);
    try {
      TCanvas canvas(bmp);
      // The view is painted at scale s and shifted so that its own top-left corner lands at the
      // bitmap origin.
      view->PaintView(canvas, s, s, -left * s + shift, -top * s);
    } catch (const Exception&) {
      // What was drawn before the failure is still written.
    }
    return bmp;
  };
  // Transparent views are drawn over black first; opaque views are drawn once, over white.
  TBitmap image = draw(transparent ? clBlack : clWhite);
  std::string mask;
  if (transparent) {
    // Drawn once over black and once over white: where the two differ the
    // background shows through. The drawing over black is the colour
    // premultiplied with black, as a soft mask with a black matte expects.
    const TBitmap white = draw(clWhite);
    mask.resize(std::size_t(w) * h);
    bool any = false;
    for (int y = 0; y < h; ++y) {
      const std::uint32_t* a = image.Row(y);
      const std::uint32_t* b = white.Row(y);
      for (int x = 0; x < w; ++x) {
        // Uses the largest channel difference between the two drawings. A pixel that is black over
        // black and white over white differs by 255 and gets alpha 0; a pixel that is the same in
        // both gets 255.
        const int d =
            std::max({int(GetRValue(b[x])) - GetRValue(a[x]), int(GetGValue(b[x])) - GetGValue(a[x]),
                      int(GetBValue(b[x])) - GetBValue(a[x])});
        const int alpha = 255 - std::clamp(d, 0, 255);
        mask[std::size_t(y) * w + x] = char(alpha);
        any = any || alpha != 255;
      }
    }
    // When no pixel shows the background, the image is written without a mask.
    if (!any) mask.clear();
  }
  fr.Typ = typ;
  fr.DropShadow = shadow;

  // Barcodes are encoded at quality 95 with the third argument set, other images at 90.
  const std::vector<std::uint8_t> jpeg = barcode ? EncodeJpeg(image, 95, true) : EncodeJpeg(image, 90);
  // JPEG and mask are digested together, so a view drawn identically earlier on the same page
  // reuses that image object instead of writing a new one.
  TMD5 md;
  md.Update(std::span<const std::uint8_t>(jpeg));
  md.Update(mask);
  const TMD5Digest digest = md.Final();
  int index = -1;
  for (std::size_t i = 0; i < images_.size(); ++i)
    if (images_[i].Digest == digest) index = int(i);
  if (index < 0) {
    // The previous page's objects come before this page's images.
    FinishPendingPage();
    int maskObj = 0;
    if (!mask.empty()) {
      maskObj = out_.BeginObject();
      std::string z = Compressed ? PdfDeflate(mask) : mask;
      out_.Line("<< /Type /XObject");
      out_.Line("/Subtype /Image");
      out_.Line("/Width " + std::to_string(w));
      out_.Line("/Height " + std::to_string(h));
      // One byte per pixel, deflated when Compressed is set.
      out_.Line("/ColorSpace /DeviceGray/Matte[ 0 0 0] ");
      out_.Line("/BitsPerComponent 8");
      out_.Line("/Interpolate false");
      out_.Line(std::string(Compressed ? "/Filter /FlateDecode" : "") + " /Length " +
                std::to_string(z.size()) + " >>");
      out_.Line("stream");
      out_.Write(z);
      out_.Line("");
      out_.Line("endstream");
      out_.EndObject();
    }
    const int obj = out_.BeginObject();
    out_.Line("<<");
    out_.Line("/Type /XObject");
    out_.Line("/Subtype /Image");
    out_.Line(barcode ? "/ColorSpace /DeviceGray" : "/ColorSpace /DeviceRGB");
    out_.Line("/BitsPerComponent 8");
    out_.Line("/Filter /DCTDecode");
    out_.Line("/Width " + std::to_string(w));
    out_.Line("/Height " + std::to_string(h));
    // The mask object was written first, so its number is known here.
    if (maskObj) out_.Line("/SMask " + std::to_string(maskObj) + " 0 R");
    out_.Line("/Length " + std::to_string(jpeg.size()));
    out_.Line(">>");
    out_.Line("stream");
    out_.Write(std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
    out_.Line("");
    out_.Line("endstream");
    out_.EndObject();
    index = int(images_.size());
    images_.push_back(Image{obj, digest});
  }
  // The image is listed once among the page's resources, however often it is placed.
  if (std::find(pageImages_.begin(), pageImages_.end(), index) == pageImages_.end())
    pageImages_.push_back(index);
  Op("q");
  // cm scales the unit square to the view's size in points and moves it to the view's lower-left
  // corner, and Do then paints the image there.
  Num(bw * 0.75);
  content_ += "0 0 ";
  Num(bh * 0.75), Num(X(left)), Num(Y(top + bh));
  content_ += "cm\r\n/Im";
  PdfInt(content_, index);
  content_ += " Do\r\n";
  Op("Q");
  FrameLines(view, left, top, bw, bh);
}

}  // namespace lapora
