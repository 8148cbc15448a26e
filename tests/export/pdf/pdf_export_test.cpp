// The PDF writer driven page by page over hand-made pages; every document is
// read back by independent readers (qpdf, pdftotext, pdffonts, pdftoppm).
#include "export/pdf/pdf_export.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "../page_source_fixture.h"
#include "../shell_run.h"
#include "base/strings.h"
#include "engine/report_runtime.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "platform/canvas.h"
#include "platform/picture.h"
#include "prepared/preview_pages.h"

namespace lapora {
namespace {

namespace fs = std::filesystem;

using testutil::HandPages;
using testutil::Memo;
using testutil::ReadFile;
using testutil::Shell;
using testutil::ShellRun;
using testutil::WritePages;

// Counts overlapping matches too, because each search restarts one character past the last hit:
// "aa" is found twice in "aaa".
std::size_t Count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// A report with pages to put views on and a writer aimed at a temporary file.
class PdfTest : public ::testing::Test {
 protected:
  // The engine is registered once for the whole suite, before any report or writer is used.
  static void SetUpTestSuite() { RegisterReportEngine(); }
  void SetUp() override {
    // The folder name joins the process id and the test name, so parallel runs and separate tests
    // never share output.
    dir = fs::path(::testing::TempDir()) / ("pdf_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    pdf.DefaultPath = dir.string();
    pdf.FileName = "out.pdf";
    // Each test starts with the default time behaviour; tests that set SOURCE_DATE_EPOCH unset it
    // again themselves.
    unsetenv("SOURCE_DATE_EPOCH");
  }
  void TearDown() override { fs::remove_all(dir); }

  // The page comes from the hand-made page source, which hands it to its report.
  TfrxReportPage* NewPage() { return src.NewPage(); }
  template <class V>
  V* Make(TfrxReportPage* page, double l, double t, double w, double h) {
    // The page is passed as the view's owner, so the view appears in the page's object list that
    // WritePages walks.
    V* v = new V(page);
    v->SetBounds(l, t, w, h);
    return v;
  }
  // Runs the writer over the pages with each page placed at its margins.
  std::string Export() {
    // The writer runs call by call with each page placed at its margins, then the committed file
    // is read back whole.
    EXPECT_TRUE(WritePages(pdf, src.pages, /*atMargins=*/true));
    return ReadFile(File());
  }
  fs::path File() const { return dir / "out.pdf"; }
  // qpdf exits with 0 only when it finds no structural error, and its output is shown when it does
  // not.
  void ExpectValid() {
    const ShellRun q = Shell("qpdf --check '" + File().string() + "'");
    EXPECT_EQ(q.code, 0) << q.out;
  }
  // `extra` is spliced into the command unquoted, ahead of the file name; "-" sends the text to
  // standard output.
  std::string Text(const std::string& extra = "") {
    return Shell("pdftotext " + extra + " '" + File().string() + "' -").out;
  }

  fs::path dir;
  HandPages src;
  TfrxPDFExport pdf;
};

TEST_F(PdfTest, DocumentStructureAndFixedTexts) {
  // Uncompressed streams keep the drawing operators as plain text, so the checks below can search
  // the document for them.
  pdf.Compressed = false;
  TfrxReportPage* page = NewPage();
  Memo(page, 10, 10, 300, 40, u"Hello PDF world");
  auto* line = Make<TfrxLineView>(page, 10, 60, 200, 0);
  line->Frame()->SetStyle(TfrxFrameStyle::fsDash);
  line->Frame()->SetWidth(2);
  line->ArrowEnd = true;
  line->ArrowSolid = true;
  const std::string doc = Export();
  ExpectValid();
  // Setting LAPORA_PDF_DUMP prints the raw document for inspection.
  if (std::getenv("LAPORA_PDF_DUMP")) std::fwrite(doc.data(), 1, doc.size(), stdout);

  EXPECT_EQ(doc.substr(0, 10), "%PDF-1.5\r\n");
  EXPECT_NE(doc.find("/MediaBox [0 0 595.28 841.89 ]"), std::string::npos);
  EXPECT_NE(doc.find("[12.00 ] 0 d\r\n0 0 0 RG\r\n1.50 w\r\n"), std::string::npos);  // dash of width 2
  EXPECT_NE(doc.find("1 j\r\n0 0 0 rg\r\nb\r\n"), std::string::npos);                // solid arrow head
  EXPECT_NE(doc.find("/Type /Pages\r\n/Kids [4 0 R "), std::string::npos);
  EXPECT_NE(doc.find("/PageMode /UseNone\r\n/ViewerPreferences <<\r\n/PrintScaling /None\r\n>>"),
            std::string::npos);
  EXPECT_EQ(doc.find("/DisplayDocTitle"), std::string::npos);
  EXPECT_NE(doc.find("/Author <FEFF004C00610070006F00720061>"), std::string::npos);
  EXPECT_NE(doc.find("/Encoding /Identity-H"), std::string::npos);
  EXPECT_NE(Text().find("Hello PDF world"), std::string::npos);

  // The cross-reference offsets point at the objects.
  const std::size_t xref = std::stoul(doc.substr(doc.rfind("startxref") + 11));
  std::istringstream in(doc.substr(xref));
  std::string l;
  std::getline(in, l);
  std::getline(in, l);
  // The subsection header has the form "0 N": dropping its first two characters leaves the object
  // count N.
  const int count = std::stoi(l.substr(2));
  // Entry 0 is the free-list head, not an object, so it is read past and the loop starts at object
  // 1.
  std::getline(in, l);
  for (int n = 1; n < count; ++n) {
    std::getline(in, l);
    ASSERT_EQ(l.size(), 19u) << l;  // 18 characters and CR (LF taken by getline)
    // Each entry's first ten digits are an offset; the text there must begin "n 0 obj" for object
    // n, e.g. "7 0 obj" for n = 7.
    EXPECT_EQ(doc.substr(std::stoul(l.substr(0, 10)), std::to_string(n).size() + 6),
              std::to_string(n) + " 0 obj");
  }
}

TEST_F(PdfTest, TitleAndEmptyReport) {
  // A title turns on /DisplayDocTitle, which the untitled document in the test above must not
  // have.
  pdf.Title = "Quarterly";
  pdf.Compressed = false;
  const std::string doc = Export();
  ExpectValid();
  // With no pages the page tree still exists, with an empty Kids array and a count of 0.
  EXPECT_NE(doc.find("/Kids [\r\n]\r\n/Count 0"), std::string::npos);
  EXPECT_NE(doc.find("/DisplayDocTitle true"), std::string::npos);
}

TEST_F(PdfTest, SubstituteFacesAreEmbeddedAndTextExtracts) {
  TfrxReportPage* page = NewPage();
  // Arial faces are expected to be embedded as substitutes, while Liberation Serif is expected to
  // be referenced without embedding.
  Memo(page, 10, 10, 400, 30, u"Arial text office")->Font()->SetName("Arial");
  auto* bold = Memo(page, 10, 50, 400, 30, u"Bold line");
  bold->Font()->SetName("Arial");
  bold->Font()->SetStyle(kFontBold);
  Memo(page, 10, 90, 400, 30, u"Own face")->Font()->SetName("Liberation Serif");
  Export();
  ExpectValid();
  const std::string fonts = Shell("pdffonts '" + File().string() + "'").out;
  std::istringstream in(fonts);
  std::string l;
  int arial = 0;
  while (std::getline(in, l)) {
    // Only pdffonts rows whose font name starts with "Arial" are checked here; the columns follow
    // the name on the same row.
    if (l.rfind("Arial", 0) == 0) {
      ++arial;
      EXPECT_NE(l.find("CID TrueType"), std::string::npos) << l;
      EXPECT_NE(l.find("Identity-H"), std::string::npos) << l;
      // The spaces around "yes" keep the match to the embedded column rather than to part of a
      // name.
      EXPECT_NE(l.find(" yes "), std::string::npos) << "substitute face not embedded: " << l;
    }
    if (l.rfind("Liberation", 0) == 0) {
      EXPECT_NE(l.find(" no "), std::string::npos) << l;
    }
  }
  EXPECT_EQ(arial, 2) << fonts;  // "Arial" and "Arial,Bold"
  EXPECT_NE(fonts.find("Arial,Bold"), std::string::npos);
  const std::string text = Text();
  for (const char* t : {"Arial text office", "Bold line", "Own face"})
    EXPECT_NE(text.find(t), std::string::npos) << text;
}

// Renders page 1 at `dpi` and returns it.
TBitmap Render(const fs::path& file, const fs::path& dir, int dpi) {
  // pdftoppm names its output "r-" plus the page number, so the loop below finds the file by that
  // prefix.
  const ShellRun r = Shell("pdftoppm -r " + std::to_string(dpi) + " -png -f 1 -l 1 '" + file.string() +
                           "' '" + (dir / "r").string() + "'");
  EXPECT_EQ(r.code, 0) << r.out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("r-", 0) == 0) {
      const std::string png = ReadFile(e.path());
      // The PNG is removed at once, so the next rendering into the same folder cannot pick up an
      // old page.
      fs::remove(e.path());
      return DecodePng(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    }
  ADD_FAILURE() << "no rendering";
  // A 1 by 1 bitmap keeps callers running after the failure has been recorded.
  return TBitmap(1, 1);
}

// Counts pixels whose green channel is below 128 inside the half-open box, clipped at the bitmap's
// right and bottom edges.
int Darkness(const TBitmap& b, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1 && y < b.Height(); ++y)
    for (int x = x0; x < x1 && x < b.Width(); ++x) n += GetGValue(b.Color(x, y)) < 128;
  return n;
}

TEST_F(PdfTest, EmbeddedSubsetRendersTheText) {
  // Embedding is switched on so the Liberation Sans face travels inside the document as a subset.
  pdf.EmbeddedFonts = true;
  TfrxReportPage* page = NewPage();
  auto* m = Memo(page, 0, 0, 700, 120, u"HIH");
  m->Font()->SetName("Liberation Sans");
  m->Font()->SetSize(72);
  Export();
  ExpectValid();
  EXPECT_NE(Shell("pdffonts '" + File().string() + "'").out.find(" yes "), std::string::npos);
  // At 96 per inch page pixels are report units: the letters are dark inside
  // the memo (offset by the 10 mm margins) and nowhere below it.
  const TBitmap b = Render(File(), dir, 96);
  // The 10 mm margin is 37.8 pixels at 96 per inch, rounded to 38; the box covers the first 300
  // pixels of the memo's width.
  EXPECT_GT(Darkness(b, 38, 38, 38 + 300, 38 + 120), 2000);
  // The memo ends at 38 + 120 = 158 pixels, so nothing may be dark from 200 down.
  EXPECT_EQ(Darkness(b, 0, 200, b.Width(), b.Height()), 0);
}

// The writer's vector drawing rendered by poppler against the same views
// painted by the canvas: shapes, lines and filled memos must land on the
// same pixels (edges aside).
TEST_F(PdfTest, VectorDrawingMatchesTheCanvas) {
  TfrxReportPage* page = NewPage();
  struct Kind {
    TfrxShapeKind k;
    TColor fill;
  };
  // Seven shapes, five filled and two diagonals without fill, are laid out in a grid of four
  // columns, 170 pixels apart and rows 130 apart.
  const Kind kinds[] = {{TfrxShapeKind::skRectangle, clRed}, {TfrxShapeKind::skRoundRectangle, clBlue},
                        {TfrxShapeKind::skEllipse, clLime},  {TfrxShapeKind::skTriangle, clYellow},
                        {TfrxShapeKind::skDiamond, clNavy},  {TfrxShapeKind::skDiagonal1, clNone},
                        {TfrxShapeKind::skDiagonal2, clNone}};
  int i = 0;
  for (const Kind& k : kinds) {
    auto* s = Make<TfrxShapeView>(page, 20 + (i % 4) * 170, 20 + (i / 4) * 130, 150, 110);
    s->Shape = k.k;
    s->SetColor(k.fill);
    s->Frame()->SetWidth(2);
    ++i;
  }
  // An empty memo with a gray fill and a 3-pixel maroon frame on all four sides tests fills and
  // frames without text.
  auto* memo = Memo(page, 20, 300, 300, 60, u"");
  memo->SetColor(clGray);
  memo->Frame()->Typ = ftLeft | ftTop | ftRight | ftBottom;
  memo->Frame()->SetWidth(3);
  memo->Frame()->SetColor(clMaroon);
  auto* line = Make<TfrxLineView>(page, 400, 300, 200, 80);
  line->Diagonal = true;
  line->Frame()->SetWidth(3);
  Export();
  ExpectValid();
  const TBitmap pdfPage = Render(File(), dir, 96);

  TBitmap canvasPage(pdfPage.Width(), pdfPage.Height(), TPixelFormat::pf24bit, clWhite);
  TCanvas canvas(canvasPage);
  // 10 mm in pixels at 96 per inch (96 / 25.4 per millimetre), the same offset the PDF page
  // applies through its margins.
  const double margin = 10 * 3.77953;
  // Scale 1 and the margin offsets paint each view onto the pixels the 96-per-inch rendering uses
  // for it.
  for (TfrxComponent* c : page->Objects()) static_cast<TfrxView*>(c)->PaintView(canvas, 1, 1, margin, margin);

  std::int64_t sum = 0, far = 0;
  for (int y = 0; y < pdfPage.Height(); ++y)
    for (int x = 0; x < pdfPage.Width(); ++x) {
      const TColor a = pdfPage.Color(x, y), b = canvasPage.Color(x, y);
      const int d = std::abs(int(GetRValue(a)) - GetRValue(b)) + std::abs(int(GetGValue(a)) - GetGValue(b)) +
                    std::abs(int(GetBValue(a)) - GetBValue(b));
      sum += d;
      // A pixel counts as far apart when its summed channel difference exceeds 192 out of a
      // possible 765.
      far += d > 192;
    }
  if (std::getenv("LAPORA_PDF_DUMP")) {
    SaveFile("/tmp/pdf_render.png", EncodePng(pdfPage));
    SaveFile("/tmp/canvas_render.png", EncodePng(canvasPage));
  }
  const double pixels = double(pdfPage.Width()) * pdfPage.Height();
  // The mean is the summed difference per pixel; farShare is the fraction of all pixels that are
  // far apart.
  const double mean = sum / pixels, farShare = far / pixels;
  RecordProperty("mean_difference", std::to_string(mean));
  RecordProperty("far_pixels", std::to_string(farShare));
  std::printf("rendering vs canvas: mean difference %.3f per pixel, %.4f%% pixels far apart\n", mean,
              farShare * 100);
  EXPECT_LT(mean, 2.0);
  EXPECT_LT(farShare, 0.005);
}

// Each frame side is stroked on its own edge, and only the sides asked for
// (a frame often has fewer than four; a double side has a second stroke
// just inside).
TEST_F(PdfTest, FrameSidesLandOnTheirEdges) {
  TfrxReportPage* page = NewPage();
  struct Case {
    std::uint8_t typ;
    TfrxFrameStyle style;
  };
  // Two solid and two double frames, each with a different set of sides, so that every side is
  // both present and absent at least once.
  const Case cases[] = {{ftRight | ftBottom, TfrxFrameStyle::fsSolid},
                        {ftLeft | ftTop, TfrxFrameStyle::fsSolid},
                        {ftTop | ftBottom, TfrxFrameStyle::fsDouble},
                        {ftLeft | ftRight | ftBottom, TfrxFrameStyle::fsDouble}};
  const int n = int(std::size(cases));
  for (int i = 0; i < n; ++i) {
    auto* m = Memo(page, 40, 40 + i * 150, 300, 100, u"");
    m->Frame()->Typ = cases[i].typ;
    m->Frame()->SetStyle(cases[i].style);
    m->Frame()->SetWidth(2);
  }
  Export();
  ExpectValid();
  const TBitmap b = Render(File(), dir, 96);
  // 37.8 rounds to 38 pixels, the page offset of every memo in the rendering.
  const int margin = int(std::lround(10 * 3.77953));
  for (int i = 0; i < n; ++i) {
    // l, r, t and bottom are the memo edges in rendered pixels; each memo sits 150 pixels below
    // the one before.
    const int l = margin + 40, r = l + 300, t = margin + 40 + i * 150, bottom = t + 100;
    const struct {
      std::uint8_t bit;
      int ink;
    } sides[] = {
        {ftLeft, Darkness(b, l - 3, t + 15, l + 4, bottom - 15)},
        {ftRight, Darkness(b, r - 3, t + 15, r + 4, bottom - 15)},
        {ftTop, Darkness(b, l + 15, t - 3, r - 15, t + 4)},
        {ftBottom, Darkness(b, l + 15, bottom - 3, r - 15, bottom + 4)},
    };
    for (const auto& s : sides) {
      SCOPED_TRACE(::testing::Message() << "memo " << i << " side " << int(s.bit));
      if (cases[i].typ & s.bit)
        EXPECT_GT(s.ink, 60);
      else
        EXPECT_EQ(s.ink, 0);
    }
  }
}

// The box of dark pixels inside [x0, x1) x [y0, y1); empty when none.
TRect InkBox(const TBitmap& b, int x0, int y0, int x1, int y1) {
  // The box starts inverted (left at x1, right at x0), so it stays empty unless a dark pixel
  // widens it.
  TRect r{x1, y1, x0, y0};
  for (int y = std::max(0, y0); y < y1 && y < b.Height(); ++y)
    for (int x = std::max(0, x0); x < x1 && x < b.Width(); ++x)
      if (GetGValue(b.Color(x, y)) < 160) {
        // Right and Bottom take x + 1 and y + 1, so the box is half-open like its search area;
        // green below 160 counts as ink.
        r.Left = std::min(r.Left, x), r.Top = std::min(r.Top, y);
        r.Right = std::max(r.Right, x + 1), r.Bottom = std::max(r.Bottom, y + 1);
      }
  return r;
}

struct Word {
  double xMin, yMin, xMax, yMax;
  std::string text;
};

// The words pdftotext finds on page 1, in points from the top-left corner.
std::vector<Word> Words(const fs::path& file) {
  std::vector<Word> words;
  const std::string html = Shell("pdftotext -bbox -f 1 -l 1 '" + file.string() + "' -").out;
  for (std::size_t at = html.find("<word "); at != std::string::npos; at = html.find("<word ", at + 1)) {
    Word w{};
    // Only word tags whose four coordinates appear in this order are used; any other shape of tag
    // is skipped.
    if (std::sscanf(html.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">", &w.xMin,
                    &w.yMin, &w.xMax, &w.yMax) != 4)
      continue;
    // The word's text lies between the end of its opening tag and the next closing tag.
    const std::size_t b = html.find('>', at) + 1, e = html.find("</word>", b);
    w.text = html.substr(b, e - b);
    words.push_back(w);
  }
  return words;
}

// Memo text lands where the canvas puts it: for a table of memos (each
// alignment, wrapped and justified text, line spacing, character spacing,
// styles and rotations) the text poppler draws from the PDF covers the same
// pixels as the memo painted by the canvas, and the words pdftotext finds
// lie on the lines the layout made.
TEST_F(PdfTest, MemoTextLandsWhereTheCanvasPutsIt) {
  TfrxReportPage* page = NewPage();
  struct Case {
    const char16_t* text;
    double w, h;
    TfrxHAlign ha;
    TfrxVAlign va;
    int rotation = 0;
    double lineSpacing = 2, charSpacing = 0;
    std::uint8_t style = 0;
    int size = 10;
    const char* font = "Arial";
  };
  using H = TfrxHAlign;
  using V = TfrxVAlign;
  // Fields not given keep the defaults above: no rotation, line spacing 2, no character spacing,
  // plain 10-point Arial.
  const Case cases[] = {
      {u"Left top", 160, 60, H::haLeft, V::vaTop},
      {u"Right bottom", 160, 60, H::haRight, V::vaBottom},
      {u"Centre centre", 160, 60, H::haCenter, V::vaCenter},
      {u"wrapped words in a narrow memo that needs four lines", 110, 90, H::haLeft, V::vaTop},
      {u"justified text spreads its words over the whole width of the memo", 160, 90, H::haBlock, V::vaTop},
      {u"spaced\nlines\nthree", 160, 90, H::haRight, V::vaTop, 0, 12},
      {u"Wide letters", 160, 60, H::haCenter, V::vaTop, 0, 2, 3},
      {u"Bold Italic Serif", 200, 60, H::haLeft, V::vaCenter, 0, 2, 0, kFontBold | kFontItalic, 14,
       "Times New Roman"},
      {u"Underlined", 160, 60, H::haLeft, V::vaTop, 0, 2, 0, kFontUnderline, 12},
      {u"Up ninety", 60, 160, H::haLeft, V::vaTop, 90},
      {u"Down 270", 60, 160, H::haCenter, V::vaBottom, 270},
      {u"Upside down", 160, 60, H::haRight, V::vaTop, 180},
      {u"Slanted 30", 160, 100, H::haLeft, V::vaTop, 30},
  };
  std::vector<TfrxMemoView*> memos;
  int i = 0;
  for (const Case& c : cases) {
    // Three columns 230 pixels apart and rows 200 apart; the thirteen cases fill five rows.
    auto* m = Memo(page, 20 + (i % 3) * 230, 20 + (i / 3) * 200, c.w, c.h, c.text);
    m->HAlign = c.ha;
    m->VAlign = c.va;
    m->Rotation = c.rotation;
    m->LineSpacing = c.lineSpacing;
    m->CharSpacing = c.charSpacing;
    m->Font()->SetName(c.font);
    m->Font()->SetSize(c.size);
    m->Font()->SetStyle(c.style);
    memos.push_back(m);
    ++i;
  }
  Export();
  ExpectValid();
  // At 192 per inch each report pixel is two page pixels, so the canvas is painted at scale 2 with
  // doubled margin offsets.
  const TBitmap pdfPage = Render(File(), dir, 192);
  TBitmap canvasPage(pdfPage.Width(), pdfPage.Height(), TPixelFormat::pf24bit, clWhite);
  TCanvas canvas(canvasPage);
  const double margin = 10 * 3.77953;
  for (TfrxMemoView* m : memos) m->PaintView(canvas, 2, 2, margin * 2, margin * 2);
  if (std::getenv("LAPORA_PDF_DUMP")) {
    SaveFile("/tmp/pdf_memos.png", EncodePng(pdfPage));
    SaveFile("/tmp/canvas_memos.png", EncodePng(canvasPage));
  }
  const std::vector<Word> words = Words(File());
  double worst = 0;
  for (std::size_t k = 0; k < memos.size(); ++k) {
    TfrxMemoView* m = memos[k];
    SCOPED_TRACE(Utf16ToUtf8(cases[k].text));
    // Ink inside the memo (and a little around it, for slanted text).
    const int x0 = int((m->AbsLeft() + margin) * 2) - 30, y0 = int((m->AbsTop() + margin) * 2) - 30;
    const int x1 = int((m->AbsLeft() + m->Width() + margin) * 2) + 30;
    const int y1 = int((m->AbsTop() + m->Height() + margin) * 2) + 30;
    const TRect a = InkBox(pdfPage, x0, y0, x1, y1), b = InkBox(canvasPage, x0, y0, x1, y1);
    // The canvas must draw ink first; without it the comparison would mean nothing.
    ASSERT_FALSE(b.IsEmpty());
    ASSERT_FALSE(a.IsEmpty());
    for (int d : {a.Left - b.Left, a.Top - b.Top, a.Right - b.Right, a.Bottom - b.Bottom}) {
      // Differences are halved to report pixels for the summary printed at the end.
      worst = std::max(worst, std::abs(d) / 2.0);
      // Up to 4 rendered pixels, two report pixels, is accepted on each of the four edges.
      EXPECT_LE(std::abs(d), 4) << "pdf ink " << a.Left << "," << a.Top << "-" << a.Right << "," << a.Bottom
                                << " canvas ink " << b.Left << "," << b.Top << "-" << b.Right << ","
                                << b.Bottom;
    }
    // Rotated text has no horizontal lines to count, so only the ink comparison applies to it.
    if (cases[k].rotation) continue;
    // Words whose centre lies in the memo: on as many lines as the layout
    // made, starting at the ink's left edge.
    const double l = (m->AbsLeft() + margin) * 0.75, t = (m->AbsTop() + margin) * 0.75;
    const double r = l + m->Width() * 0.75, bt = t + m->Height() * 0.75;
    std::vector<double> lines;
    double left = 1e9;
    std::string text;
    for (const Word& w : words) {
      const double cx = (w.xMin + w.xMax) / 2, cy = (w.yMin + w.yMax) / 2;
      if (cx < l || cx > r || cy < t || cy > bt) continue;
      // Words whose tops lie within one point of each other count as one line.
      if (std::none_of(lines.begin(), lines.end(), [&](double y) { return std::abs(y - w.yMin) < 1; }))
        lines.push_back(w.yMin);
      left = std::min(left, w.xMin);
      text += (text.empty() ? "" : " ") + w.text;
    }
    // The laid-out text has a newline between lines, so lines are newlines plus one, less one for
    // a trailing newline: "a\nb\n" gives 1 + 2 - 1 = 2.
    std::u16string laid = m->BrokenText(true);
    std::size_t count = laid.empty() ? 0 : 1;
    for (char16_t ch : laid) count += ch == u'\n';
    if (!laid.empty() && laid.back() == u'\n') --count;
    EXPECT_EQ(lines.size(), count) << text;
    // The canvas ink's left edge is in 192-per-inch pixels: halving gives report pixels and 0.75
    // gives points, 0.375 in all, within 2 points.
    EXPECT_NEAR(left, b.Left * 0.375, 2.0) << text;
  }
  std::printf("memo text vs canvas: worst ink edge difference %.1f report pixels\n", worst);
}

TEST_F(PdfTest, TaggedMemosArePicturesOnlyWhenTagsAreAllowed) {
  pdf.Compressed = false;
  TfrxReportPage* page = NewPage();
  Memo(page, 10, 10, 300, 30, u"plain <b>tag</b> text");
  Export();
  ExpectValid();
  // Without AllowHTMLTags the tags are plain characters and extract as written, and no image
  // appears.
  EXPECT_NE(Text().find("plain <b>tag</b> text"), std::string::npos);
  EXPECT_EQ(ReadFile(File()).find("/Subtype /Image"), std::string::npos);

  // With tags allowed the memo is drawn as a JPEG picture (DCTDecode), so none of its words can be
  // extracted any more.
  static_cast<TfrxMemoView*>(page->Objects()[0])->AllowHTMLTags = true;
  const std::string doc = Export();
  ExpectValid();
  EXPECT_NE(doc.find("/Subtype /Image"), std::string::npos);
  EXPECT_NE(doc.find("/Filter /DCTDecode"), std::string::npos);
  EXPECT_EQ(Text().find("tag"), std::string::npos);
}

std::string PngOf(int w, int h, TColor c) {
  TBitmap b(w, h, TPixelFormat::pf24bit, c);
  // A black diagonal runs over the fill; with a height of 30 and a width of 40, x equals y on
  // every row.
  for (int y = 0; y < h; ++y) b.SetPixel(y % w, y, clBlack);
  const std::vector<std::uint8_t> png = EncodePng(b);
  return std::string(png.begin(), png.end());
}

TEST_F(PdfTest, PicturesSharedWithinAPageWithMasksOnlyWhenTransparent) {
  pdf.Compressed = false;
  TfrxReportPage* p1 = NewPage();
  TfrxReportPage* p2 = NewPage();
  const std::string png = PngOf(40, 30, clYellow);
  // Every picture is given yellow as its transparent colour, which only takes effect when
  // Transparent is set.
  auto pic = [&](TfrxReportPage* p, double top, bool transparent) {
    auto* v = Make<TfrxPictureView>(p, 10, top, 80, 60);
    v->Picture()->Set("TPngImage", png);
    v->Transparent = transparent;
    v->TransparentColor = clYellow;
    return v;
  };
  pic(p1, 10, false);
  pic(p1, 100, false);  // the same picture again: one image object
  pic(p2, 10, false);   // on the next page: a second one
  const std::string doc = Export();
  ExpectValid();
  EXPECT_EQ(Count(doc, "/Subtype /Image"), 2u);
  EXPECT_EQ(Count(doc, "/SMask"), 0u);
  // Three placements draw from two image objects; each page calls its first image Im0, so the name
  // appears three times.
  EXPECT_EQ(Count(doc, "/Im0 Do"), 3u);

  // Only page 1's pictures become transparent, so page 2's image stays without a mask.
  for (TfrxComponent* c : p1->Objects()) static_cast<TfrxPictureView*>(c)->Transparent = true;
  const std::string masked = Export();
  ExpectValid();
  EXPECT_EQ(Count(masked, "/SMask"), 1u);  // shared with its image on page 1
  EXPECT_EQ(Count(masked, "/ColorSpace /DeviceGray/Matte[ 0 0 0]"), 1u);
  // Where the picture is transparent the page shows through white.
  const TBitmap b = Render(File(), dir, 96);
  // 70 and 5 pixels into the 80 by 60 picture on page 1 is yellow in the source, away from the
  // diagonal, so it must render white.
  const int x = int(10 * 3.77953 + 10 + 70), y = int(10 * 3.77953 + 10 + 5);
  EXPECT_EQ(b.Color(x, y), clWhite);
}

// Stands for the linear barcode view: the writer knows barcodes by their
// class name, whatever draws the bars.
class BarsView : public TfrxView {
 public:
  explicit BarsView(TComponent* owner) : TfrxView(owner) {}
  static const ClassInfo& StaticClassInfo() {
    static const ClassInfo info =
        ClassBuilder<BarsView>("TfrxBarCodeView", &TfrxView::StaticClassInfo()).Build();
    return info;
  }
  const ClassInfo& ClassType() const override { return StaticClassInfo(); }
  void PaintView(TCanvas& canvas, double sx, double sy, double ox, double oy) override {
    canvas.Brush.Color = clBlack;
    // Ten bars 6 pixels wide, one every 12 pixels, span the view's full 120-pixel width.
    for (int bar = 0; bar < 10; ++bar) {
      const double l = AbsLeft() + bar * 12;
      canvas.FillRect(TRect{int(std::lround(l * sx + ox)), int(std::lround(AbsTop() * sy + oy)),
                            int(std::lround((l + 6) * sx + ox)),
                            int(std::lround((AbsTop() + Height()) * sy + oy))});
    }
  }
};

// Barcodes become gray JPEG pictures at twice the resolution; other pictures
// stay in colour.
TEST_F(PdfTest, BarcodesArePicturesInGray) {
  TfrxReportPage* page = NewPage();
  Make<BarsView>(page, 20, 20, 120, 50);
  auto* pic = Make<TfrxPictureView>(page, 20, 100, 80, 60);
  pic->Picture()->Set("TPngImage", PngOf(40, 30, clYellow));
  const std::string doc = Export();
  ExpectValid();
  EXPECT_EQ(Count(doc, "/ColorSpace /DeviceGray\r\n"), 1u);
  EXPECT_EQ(Count(doc, "/ColorSpace /DeviceRGB\r\n"), 1u);
  // As an independent reader sees the images: size, colour and encoding.
  const std::string list = Shell("pdfimages -list '" + File().string() + "'").out;
  std::istringstream lines(list);
  std::string line;
  std::vector<std::string> images;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string pageNo, num, type, w, h, color, comp, bpc, enc;
    f >> pageNo >> num >> type >> w >> h >> color >> comp >> bpc >> enc;
    if (type == "image") images.push_back(w + "x" + h + " " + color + " " + comp + " " + enc);
  }
  ASSERT_EQ(images.size(), 2u) << list;
  // pdfimages lists images in page order: the barcode first, as gray with one component, then the
  // picture as RGB with three.
  EXPECT_EQ(images[0], "242x102 gray 1 jpeg");
  EXPECT_EQ(images[1], "81x61 rgb 3 jpeg");
  // The bars are dark where they were drawn (2 pixels to the right at twice
  // the resolution is one report pixel), the gaps light.
  const TBitmap b = Render(File(), dir, 96);
  // x is the barcode's left edge after the margin and y lies inside its 50-pixel height: x + 3
  // falls in the first bar, x + 10 in the gap after it.
  const int x = int(10 * 3.77953 + 20), y = int(10 * 3.77953 + 45);
  EXPECT_LT(GetGValue(b.Color(x + 3, y)), 80);
  EXPECT_GT(GetGValue(b.Color(x + 10, y)), 180);
}

TEST_F(PdfTest, ReproducibleWithSourceDateEpoch) {
  TfrxReportPage* page = NewPage();
  Memo(page, 10, 10, 300, 30, u"same bytes");
  const std::string a = Export(), b = Export();
  // Without a fixed epoch, two exports of the same pages differ.
  EXPECT_NE(a, b);  // a new identifier each time
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  // With SOURCE_DATE_EPOCH set, the creation date comes from it and two exports match byte for
  // byte.
  const std::string c = Export(), d = Export();
  unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_EQ(c, d);
  EXPECT_NE(c.find("/CreationDate (D:20231114221320)"), std::string::npos);
  ExpectValid();
}

TEST_F(PdfTest, LinksAndUntrustedText) {
  pdf.Compressed = false;
  TfrxReportPage* p1 = NewPage();
  NewPage();
  auto* url = Memo(p1, 10, 10, 300, 30, u"link");
  // The URL carries parentheses and UTF-8 letters outside ASCII; the expected /URI holds it as
  // UTF-16 in hex.
  url->Hyperlink()->Value = "http://example.org/a(b)/\xC3\xA9t\xC3\xA9";
  auto* go = Memo(p1, 10, 50, 300, 30, u"to page 2");
  go->Hyperlink()->Kind = TfrxHyperlinkKind::hkPageNumber;
  go->Hyperlink()->Value = "2";
  auto* nowhere = Memo(p1, 10, 90, 300, 30, u"to page 9");
  nowhere->Hyperlink()->Kind = TfrxHyperlinkKind::hkPageNumber;
  // Page 9 does not exist; the link must still not damage the document.
  nowhere->Hyperlink()->Value = "9";
  std::u16string odd = u"NUL\0and lone ";
  // Unpaired surrogate code units go into the text, and the memo must still export and its words
  // extract.
  odd += char16_t(0xD800);
  odd += u" surrogates";
  odd += char16_t(0xDC00);
  Memo(p1, 10, 130, 400, 30, odd);
  const std::string doc = Export();
  ExpectValid();
  EXPECT_NE(
      doc.find("/URI <0068007400740070003A002F002F006500780061006D0070006C0065002E006F00720067002F00610028"
               "00620029002F00E9007400E9>"),
      std::string::npos);
  EXPECT_NE(doc.find("/Dest ["), std::string::npos);
  // All three hyperlinked memos become link annotations, the one pointing past the last page
  // included.
  EXPECT_EQ(Count(doc, "/Subtype /Link"), 3u);
  EXPECT_NE(Text().find("surrogates"), std::string::npos);
}

// Links to anchors go to the anchor's page at the anchor's height (the name
// matched without regard to case); a link to an anchor that is not there
// goes nowhere rather than to some page.
TEST_F(PdfTest, AnchorLinksGoToTheAnchorsPageAndHeight) {
  pdf.Compressed = false;
  // The writer needs the report to reach the anchors kept in its preview pages.
  pdf.Report = &src.report;
  TfrxReportPage* p1 = NewPage();
  TfrxReportPage* p2 = NewPage();
  Memo(p2, 10, 200, 300, 30, u"the totals");
  TfrxPreviewPages& store = ReportRuntimeOf(src.report).PreviewPages();
  store.AppendPage(p1);
  store.AppendPage(p2);
  // The anchor is added after both pages are appended, at height 200, and the check below expects
  // it on the second page.
  store.AddAnchor("Totals", 200);
  auto* go = Memo(p1, 10, 10, 300, 30, u"see the totals");
  go->Hyperlink()->Kind = TfrxHyperlinkKind::hkAnchor;
  go->Hyperlink()->Value = "TOTALS";
  auto* lost = Memo(p1, 10, 50, 300, 30, u"see nothing");
  lost->Hyperlink()->SetURL("#nowhere");
  const std::string doc = Export();
  ExpectValid();
  // The second page object is the second entry of the page tree.
  const std::size_t kids = doc.find("/Kids [");
  int first = 0, second = 0;
  // The first two object numbers in the page tree identify the two pages, in order.
  ASSERT_EQ(std::sscanf(doc.c_str() + kids, "/Kids [%d 0 R %d 0 R", &first, &second), 2);
  // 841.89 - 10 mm × 0.05 - 200 × 0.75, rounded.
  EXPECT_NE(doc.find("/Dest [" + std::to_string(second) + " 0 R /XYZ null 691 null]"), std::string::npos);
  EXPECT_EQ(Count(doc, "/Subtype /Link"), 2u);
  // Only the anchor that exists yields a destination; the link to the missing "#nowhere" gets
  // none.
  EXPECT_EQ(Count(doc, "/Dest ["), 1u);
  EXPECT_EQ(Count(doc, "/Border [0 0 0]"), 1u);
}

TEST_F(PdfTest, OutlineBecomesBookmarks) {
  pdf.Compressed = false;
  // Outline on and the report set make the writer turn the preview pages' outline into bookmarks.
  pdf.Outline = true;
  pdf.Report = &src.report;
  TfrxReportPage* page = NewPage();
  Memo(page, 10, 10, 300, 30, u"chapter text");
  TfrxPreviewPages& store = ReportRuntimeOf(src.report).PreviewPages();
  store.AppendPage(page);
  store.Outline()->AddItem("Chapter \xC3\xA9", 100);
  store.Outline()->AddItem("Section", 200);
  store.Outline()->LevelRoot();
  store.Outline()->AddItem("Appendix", 300);
  const std::string doc = Export();
  ExpectValid();
  EXPECT_NE(doc.find("/Type /Outlines\r\n/First "), std::string::npos);
  EXPECT_NE(doc.find("/Title <FEFF0043006800610070007400650072002000E9>"), std::string::npos);
  EXPECT_EQ(Count(doc, "/Parent "), 3u + 1u);  // three items and the page
  EXPECT_NE(doc.find("/PageMode /UseOutlines\r\n/Outlines "), std::string::npos);
  // The first item sits at height 100 on the page, expected at 767 points in the destination.
  EXPECT_NE(doc.find("0 R /XYZ 0 767 0]"), std::string::npos);  // 841.89 - 100 × 0.75
}

TEST_F(PdfTest, BidiTextExtractsInLogicalOrder) {
  TfrxReportPage* page = NewPage();
  auto* m = Memo(page, 10, 10, 400, 30, u"\u05E9\u05DC\u05D5\u05DD abc");
  m->Font()->SetName("DejaVu Sans");
  Export();
  ExpectValid();
  // The -raw option keeps the content stream's order, which must be the logical order of the
  // Hebrew word.
  const std::string t = Text("-raw");
  EXPECT_NE(t.find("abc"), std::string::npos) << t;
  EXPECT_NE(t.find("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"), std::string::npos) << t;  // shalom, logical order
}

TEST_F(PdfTest, ManyObjectsAndHugePicturesStayBounded) {
  TfrxReportPage* page = NewPage();
  // 100000 one-character memos in a 10 by 100 grid; positions repeat every 1000 memos, so memos
  // overlap.
  for (int i = 0; i < 100000; ++i) Memo(page, (i % 10) * 70, (i / 10) % 100 * 10, 60, 10, u"x");
  // A 64 by 64 picture stretched over a 20000 by 20000 view.
  auto* huge = Make<TfrxPictureView>(page, 0, 0, 20000, 20000);
  TBitmap b(64, 64, TPixelFormat::pf24bit, clGreen);
  const std::vector<std::uint8_t> png = EncodePng(b);
  huge->Picture()->Set("TPngImage", std::string(png.begin(), png.end()));
  Export();
  ExpectValid();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // On Linux ru_maxrss is in kilobytes, so the whole process must peak below 1 GiB.
  EXPECT_LT(ru.ru_maxrss, 1024 * 1024) << "peak resident memory in KB";
}

// A view that fails while it is drawn.
class BrokenView : public TfrxView {
 public:
  explicit BrokenView(TComponent* owner) : TfrxView(owner) {}
  static const ClassInfo& StaticClassInfo() {
    static const ClassInfo info =
        ClassBuilder<BrokenView>("TBrokenView", &TfrxView::StaticClassInfo()).Build();
    return info;
  }
  const ClassInfo& ClassType() const override { return StaticClassInfo(); }
  void PaintView(TCanvas&, double, double, double, double) override {
    throw std::runtime_error("broken view");
  }
};

int ThreadCount() {
  int n = 0;
  // Each entry under /proc/self/task is one thread of this process.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Pages are compressed on a second thread while the next page is drawn.
// When the export fails with a page in flight, or the file cannot be
// written, the error is the one reported, no file is left and the thread
// is gone.
TEST_F(PdfTest, FailuresWithAPageInFlightLeaveNoFileAndNoThread) {
  // simReThrow lets a view's failure leave ExportPages as an exception the test can catch.
  src.report.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
  for (int p = 0; p < 3; ++p) {
    TfrxReportPage* page = NewPage();
    for (int i = 0; i < 40; ++i)
      Memo(page, 10, 10 + i * 20, 300, 18, u"row " + Utf8ToUtf16(std::to_string(i)));
  }
  // The export loop itself, which winds a writer up after a failure.
  testutil::HandPages& source = src;
  // The first run must succeed; its file is then removed, so any file found later is a leftover.
  EXPECT_TRUE(ExportPages(source, &pdf));
  ExpectValid();
  fs::remove(File());
  // The thread count after a good export is the baseline every failing export must return to.
  const int threads = ThreadCount();
  const auto expectFails = [&](const std::string& message) {
    try {
      ExportPages(source, &pdf);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(message), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(fs::exists(File()));
    // The folder must be empty after each failure, since out.pdf was removed and TearDown has not
    // yet run.
    for (const auto& e : fs::directory_iterator(dir)) ADD_FAILURE() << "left behind: " << e.path();
    EXPECT_EQ(ThreadCount(), threads);
  };

  // The third page fails while the second one is being compressed.
  auto* broken = Make<BrokenView>(src.pages[2], 10, 10, 50, 50);
  expectFails("broken view");
  delete broken;

  // The file system refuses the data.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Writes past 2048 bytes are refused, and the expected message is the writer's "Cannot write
  // file".
  small.rlim_cur = 2048;
  setrlimit(RLIMIT_FSIZE, &small);
  expectFails("Cannot write file");
  // The old limit and the default signal action come back before the writer is tried again.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, SIG_DFL);

  // And the writer still works afterwards, with identical bytes for the
  // same pages.
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  EXPECT_TRUE(ExportPages(source, &pdf));
  const std::string a = ReadFile(File());
  EXPECT_TRUE(ExportPages(source, &pdf));
  unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_EQ(ReadFile(File()), a);
  ExpectValid();
}

}  // namespace
}  // namespace lapora
