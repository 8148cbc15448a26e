// The HTML writer over small hand-made pages: whole documents compared byte
// by byte where the layout is small enough to read, pieces (cell text,
// styles, links) as tables, and the files written beside the document.
#include "export/html/html_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../shell_run.h"
#include "base/error.h"
#include "base/strings.h"
#include "export/export_matrix.h"
#include "model/bands.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "platform/font_service.h"
#include "platform/picture.h"

namespace lapora {
namespace {

namespace fs = std::filesystem;

// Pages of views placed by hand: every page has one band at 0, 0 holding
// the views; margins are 0, so report units are page units.
class Pages : public TfrxExportPageSource {
 public:
  // With simReThrow an export error reaches the caller as an exception, which the EXPECT_THROW
  // checks in FailureLeavesNothing depend on; that test switches to simSilent to see the other
  // path.
  Pages() { report.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow; }
  // Names come from the page count before the push, so the first call makes Page1 with Band1. The
  // returned band is 700 by 400 units, room enough for every layout the tests place by hand.
  TfrxBand* AddPage() {
    auto* page = new TfrxReportPage(&report);
    page->SetName("Page" + std::to_string(pages.size() + 1));
    page->LeftMargin = page->RightMargin = page->TopMargin = page->BottomMargin = 0;
    auto* band = new TfrxMasterData(page);
    band->SetName("Band" + std::to_string(pages.size() + 1));
    band->SetBounds(0, 0, 700, 400);
    pages.push_back(page);
    return band;
  }
  // One counter numbers views across all pages, so the names V1, V2, ... stay unique in the whole
  // report. V defaults to a memo; the shape tests pass TfrxShapeView.
  template <class V = TfrxMemoView>
  V* Add(TfrxBand* band, double l, double t, double w, double h) {
    V* v = new V(band);
    v->SetName("V" + std::to_string(++count));
    v->SetBounds(l, t, w, h);
    return v;
  }
  TfrxMemoView* Memo(TfrxBand* band, double l, double t, double w, double h, const std::u16string& text) {
    auto* m = Add(band, l, t, w, h);
    m->SetText(text);
    return m;
  }

  // Report() is const but hands out a non-const pointer, which is why report is declared mutable.
  TfrxReport* Report() const override { return &report; }
  int PageCount() override { return int(pages.size()); }
  // Index is 0-based and goes straight into the vector, so the writer must ask only for 0 ..
  // PageCount() - 1.
  TfrxReportPage* InstantiatePage(int index) override { return pages[std::size_t(index)]; }

  mutable TfrxReport report;
  std::vector<TfrxReportPage*> pages;
  int count = 0;
};

// Binary mode keeps every \r\n byte for byte, which the whole-document comparisons need. A missing
// file gives an empty string, so a failed check compares against empty text instead of stopping
// the test.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Folder {
  Folder() {
    // Process id plus a per-process counter keeps folders apart within one test and across test
    // processes run in parallel. The remove_all first clears anything left by an earlier run that
    // had the same pid.
    path = fs::path(testing::TempDir()) / ("html_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  // Answers a string path, so the result can go straight to ReadFile, std::ofstream and the
  // filesystem calls.
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  // Every file below the folder, relative, sorted.
  std::set<std::string> Files() const {
    std::set<std::string> out;
    // By default the iterator does not descend through directory links. Directories themselves are
    // left out, so a folder holding only empty subfolders answers an empty set.
    for (const auto& e : fs::recursive_directory_iterator(path))
      if (!e.is_directory()) out.insert(fs::relative(e.path(), path).string());
    return out;
  }
  fs::path path;
  // A single counter is shared by every Folder in the process.
  static inline int n = 0;
};

// Exports to FileName `name` in `dir` and answers the document.
std::string Export(Pages& pages, TfrxHTMLExport& f, const Folder& dir, const std::string& name = "out.html") {
  // Turning off the dialog and progress bar lets the export run unattended. DefaultPath plus
  // FileName decide where the document lands, and the read below uses the same folder.
  f.ShowDialog = false;
  f.ShowProgress = false;
  f.DefaultPath = dir.path.string();
  f.FileName = name;
  // EXPECT rather than ASSERT, so a failed export still goes on to read the file, which is empty
  // if it is absent, and the caller's comparison reports the difference.
  EXPECT_TRUE(ExportPages(pages, &f));
  return ReadFile(dir / name);
}

// The opening every Transitional document shares, up to the blank line before <title>. Tests that
// put lines before it, or compare whole documents, build their expected text from this constant.
constexpr const char* kHead =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n"
    "<html><head>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
    "<meta name=Generator content=\"Lapora 5.0 https://lapora.example/\">\r\n"
    "\r\n";

// ---- whole documents ------------------------------------------------------------------------------------

TEST(HTMLDocument, EmptyReport) {
  Pages pages;
  pages.AddPage();
  // An ampersand and angle brackets in the report name show that the title is written escaped.
  pages.report.ReportOptions()->Name = "Empty & <void>";
  Folder dir;
  TfrxHTMLExport f;
  const std::string doc = Export(pages, f, dir);
  // A page with no objects still gets its anchor and a table of width 0 that holds only the
  // 1-pixel sizing row. With no memo, no .s0 rule is written.
  EXPECT_EQ(doc, std::string(kHead) +
                     "<title>Empty &amp; &lt;void&gt;</title>\r\n"
                     "<style type=\"text/css\"><!-- \r\n"
                     ".page_break {page-break-before: always;}\r\n"
                     "--></style>\r\n"
                     "</head>\r\n"
                     "<body bgcolor=\"#FFFFFF\" text=\"#000000\">\r\n"
                     "\r\n"
                     "<a name=\"PageN1\"></a>\r\n"
                     "<table width=\"0\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\r\n"
                     "<tr style=\"height: 1px\"><td/></tr>\r\n"
                     "</table>\r\n"
                     "</body></html>\r\n"
                     "\r\n");
  // No picture folder without pictures.
  EXPECT_EQ(dir.Files(), std::set<std::string>{"out.html"});
}

TEST(HTMLDocument, TwoPagesInOneFile) {
  Pages pages;
  TfrxBand* b1 = pages.AddPage();
  pages.Memo(b1, 10, 10, 100, 20, u"one");
  TfrxBand* b2 = pages.AddPage();
  pages.Memo(b2, 10, 10, 100, 20, u"two");
  // The title comes from the report's file name with its folder and extension dropped, so here it
  // is "stock list".
  pages.report.SetFileName("/tmp/reports/stock list.fr3");
  Folder dir;
  TfrxHTMLExport f;
  // Begin lines go before the head, Body lines come right after <body>, and End lines come just
  // before </body>.
  f.HTMLDocumentBegin = {"<!-- begin -->"};
  f.HTMLDocumentBody = {"<p>body</p>"};
  f.HTMLDocumentEnd = {"<!-- end -->"};
  const std::string doc = Export(pages, f, dir);
  // The grid starts at the first edge (10, 10); page 1 ends at 30, the
  // second page's objects are stacked below at 40..60.
  const std::string expected =
      "<!-- begin -->\r\n" + std::string(kHead).substr(0, std::string(kHead).size() - 2) +
      "\r\n<title>stock list</title>\r\n"
      "<style type=\"text/css\"><!-- \r\n"
      ".page_break {page-break-before: always;}\r\n"
      ".s0 {\r\n"
      " font-family: Arial;\r\n font-size: 13px;\r\n color: #000000; font-style: normal;\r\n"
      " background-color: transparent;\r\n"
      " text-align: Left; vertical-align: Top;\r\n"
      "}\r\n"
      "--></style>\r\n"
      "</head>\r\n"
      "<body bgcolor=\"#FFFFFF\" text=\"#000000\">\r\n"
      "<p>body</p>\r\n\r\n"
      "<a name=\"PageN1\"></a>\r\n"
      "<table width=\"100\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\r\n"
      "<tr style=\"height: 1px\"><td width=\"100\"/></tr>\r\n"
      "<tr style=\"height:19px\">\r\n<td class=\"s0\">one</td>\r\n</tr>\r\n"
      "</table>\r\n"
      "<a name=\"PageN2\"></a>\r\n"
      "<table width=\"100\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" class=\"page_break\">\r\n"
      "<tr style=\"height: 1px\"><td width=\"100\"/></tr>\r\n"
      "<tr style=\"height:10px\">\r\n<td/>\r\n</tr>\r\n"
      "<tr style=\"height:19px\">\r\n<td class=\"s0\">two</td>\r\n</tr>\r\n"
      "</table>\r\n"
      "<!-- end -->\r\n</body></html>\r\n\r\n";
  // Worked through: the 20-unit memo on page 1 becomes the 1-pixel width row plus a 19px row. On
  // page 2 the gap from 30 to 40 is an empty 10px row, then the 19px memo row follows.
  EXPECT_EQ(doc, expected);

  // A second export with the same writer gives the same document: the
  // standard head and closing lines are not added to the lists again.
  EXPECT_EQ(Export(pages, f, dir), expected);
  // The list still holds only the line the test set.
  EXPECT_EQ(f.HTMLDocumentBegin, std::vector<std::string>{"<!-- begin -->"});
}

TEST(HTMLDocument, RowHeightsAndOptions) {
  Pages pages;
  TfrxBand* b = pages.AddPage();
  pages.Memo(b, 0, 0, 40, 0.5, u"a");    // 0.5 units high: 1 pixel
  pages.Memo(b, 0, 0.5, 40, 1.6, u"b");  // 1.6 units: 2 pixels
  pages.Memo(b, 40, 0, 20, 2.1, u"c");
  Folder dir;
  TfrxHTMLExport f;
  // Centered gives the table align="center" instead of a width. Print adds the focus-and-print
  // script before <title>. ExportStyles off leaves out the style element and every class
  // attribute. FixedWidth off drops the width.
  f.Centered = true;
  f.Print = true;
  f.ExportStyles = false;
  f.FixedWidth = false;
  const std::string doc = Export(pages, f, dir);
  EXPECT_NE(doc.find("<script language=\"javascript\" type=\"text/javascript\"> parent.focus(); "
                     "parent.print();</script>\r\n<title>"),
            std::string::npos);
  EXPECT_EQ(doc.find("<style"), std::string::npos);
  EXPECT_EQ(doc.find("class="), std::string::npos);
  EXPECT_NE(doc.find("<table align=\"center\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">"),
            std::string::npos);
  // Edges at 0, 0.5 and 2.1 make two rows. c covers both rows, hence rowspan 2, while a and b take
  // one row each in the first column.
  EXPECT_NE(doc.find("<tr style=\"height:1px\">\r\n<td>a</td><td rowspan=\"2\">c</td>\r\n</tr>\r\n"
                     "<tr style=\"height:2px\">\r\n<td>b</td>\r\n</tr>"),
            std::string::npos)
      << doc;
  // The fixed width is the grid's, also when an object sits at the left edge.
  TfrxHTMLExport g;
  // A default writer measures width 60: a and b cover 0..40 and c covers 40..60.
  EXPECT_NE(Export(pages, g, dir).find("<table width=\"60\" border"), std::string::npos);
}

// ---- pieces ---------------------------------------------------------------------------------------------

TEST(HTMLPieces, CellText) {
  // tags says whether inline tags in the text are interpreted or printed as text.
  struct Case {
    std::u16string text;
    bool tags;
    std::string html;
  };
  // What the cases show. Only CRLF becomes <br>; a lone LF stays. Blank or empty text gives
  // &nbsp;. Outer tabs, spaces and CR are trimmed. With tags on, only known tags pass and script
  // is escaped. Font color becomes a span with the colour in lowercase. Nested b/i/u/strike come
  // back with b innermost and s outermost. sub and nowrap are dropped but their text is kept. A
  // span is closed and reopened around each run.
  const Case cases[] = {
      {u"a < b & c", false, "a &lt; b &amp; c"},
      {u"line 1\r\nline 2", false, "line 1<br>line 2"},
      {u"lone\nfeed", false, "lone\nfeed"},
      {u"   ", false, "&nbsp;"},
      {u"", false, "&nbsp;"},
      {u"\t x \r", false, "x"},
      {u"<script>alert(\"x\")</script>", false, "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"},
      {u"<script>alert(1)</script>", true, "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {u"a <b>bold</b> word", true, "a <b>bold</b> word"},
      {u"<b>a</b>", false, "&lt;b&gt;a&lt;/b&gt;"},  // tags off: the text as printed
      {u"<font color=\"#FF0000\">red</font>", true, "<span style=\"color:#ff0000\">red</span>"},
      {u"<b><i><u><strike>x</strike></u></i></b>", true, "<s><u><i><b>x</b></i></u></s>"},
      {u"<b>a\r\nb</b>", true, "<b>a<br>b</b>"},
      {u"x<sub>2</sub><nowrap>y</nowrap>", true, "x2y"},
      {u"<b></b>", true, "&nbsp;"},
      {u"a\r\n\r\nb", true, "a<br><br>b"},
      {u"caf\u00e9 \U0001F600", false, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {u"<b>\U0001F600</b>", true, "<b>\xF0\x9F\x98\x80</b>"},
      // Characters beyond the 16-bit range whole, unpaired halves as U+FFFD, with and without tags.
      {u"a\U0001F600b", false,
       "a\xF0\x9F\x98\x80"
       "b"},
      {u"a\U0001F600b", true,
       "a\xF0\x9F\x98\x80"
       "b"},
      {std::u16string(u"a") + char16_t(0xD800) + u"b", false,
       "a\xEF\xBF\xBD"
       "b"},
      {std::u16string(u"<b>a") + char16_t(0xD800) + u"b</b>", true,
       "<b>a\xEF\xBF\xBD"
       "b</b>"},
      {std::u16string(u"a") + char16_t(0xDE00) + char16_t(0xD83D), true, "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {u"<font color=\"#00ff00\"><b>x</b>\"</font>", true,
       "<span style=\"color:#00ff00\"><b>x</b></span><span style=\"color:#00ff00\">&quot;</span>"},
  };
  // The failure message narrows each code unit to a byte, which is readable only for the ASCII
  // cases.
  for (const Case& c : cases)
    EXPECT_EQ(TfrxHTMLExport::CellText(c.text, c.tags), c.html) << std::string(c.text.begin(), c.text.end());
}

// Memos with and without inline tags: a character beyond the 16-bit range
// arrives whole in both, an unpaired surrogate as U+FFFD, and the document is
// valid UTF-8 to an outside reader.
TEST(HTMLDocument, CharactersBeyondTheBasicPlane) {
  Pages pages;
  TfrxBand* band = pages.AddPage();
  // A character beyond the 16-bit range, then a lone low surrogate, in one memo text.
  const std::u16string text = std::u16string(u"a\U0001F600b ") + char16_t(0xDC01) + u"z";
  for (bool tags : {false, true}) {
    // Memos at tops 10 and 40 with height 20 do not overlap, so each gets its own cell.
    TfrxMemoView* m = pages.Memo(band, 10, tags ? 40 : 10, 200, 20, text);
    m->AllowHTMLTags = tags;
  }
  Folder dir;
  TfrxHTMLExport f;
  const std::string doc = Export(pages, f, dir);
  const std::string cell =
      "a\xF0\x9F\x98\x80"
      "b \xEF\xBF\xBDz";
  std::size_t found = 0;
  // Each search starts one byte after the last hit. Exactly two hits means one cell per memo, with
  // and without tags.
  for (std::size_t at = doc.find(cell); at != std::string::npos; at = doc.find(cell, at + 1)) ++found;
  EXPECT_EQ(found, 2u) << doc;
  // Python's strict UTF-8 decoding raises on any invalid byte sequence, which gives a nonzero exit
  // code. Otherwise it prints how many copies of the expected text the file holds. The test needs
  // python3 on the path.
  const auto r = testutil::Shell(
      "python3 -c \"import sys; t = open(sys.argv[1], encoding='utf-8', "
      "errors='strict').read(); print(t.count('a\\U0001F600b \\uFFFDz'))\" " +
      dir / "out.html");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "2\n");
}

TEST(HTMLPieces, StyleText) {
  // Starts from a default style, lets the case change fields, and answers the CSS body that
  // StyleText builds.
  auto style = [](const std::function<void(TfrxIEMStyle&)>& fn) {
    TfrxIEMStyle s;
    fn(s);
    return TfrxHTMLExport::StyleText(s);
  };
  // The lines a default style ends with: transparent background, left and top alignment.
  const std::string plainTail =
      " background-color: transparent;\r\n text-align: Left; vertical-align: Top;\r\n";
  // Size 9 comes out as 12px, while the default size, left unset in the next case, comes out as
  // 13px.
  EXPECT_EQ(
      style([](TfrxIEMStyle& s) { s.Font.Size = 9; }),
      " font-family: Arial;\r\n font-size: 12px;\r\n color: #000000; font-style: normal;\r\n" + plainTail);
  // All four style bits at once turn into weight, style and a combined text-decoration. Colours
  // come out as uppercase #RRGGBB. haBlock maps to Justify and vaCenter to Middle.
  EXPECT_EQ(style([](TfrxIEMStyle& s) {
              s.Font.Name = "Liberation Sans";
              s.Font.Color = clRed;
              s.Font.Style = kFontBold | kFontItalic | kFontUnderline | kFontStrikeOut;
              s.Color = RGB(0x12, 0x34, 0xAB);
              s.HAlign = TfrxHAlign::haBlock;
              s.VAlign = TfrxVAlign::vaCenter;
            }),
            " font-family: Liberation Sans;\r\n font-size: 13px;\r\n color: #FF0000; font-weight: bold;"
            " font-style: italic; text-decoration: underline line-through;\r\n"
            " background-color: #1234AB;\r\n text-align: Justify; vertical-align: Middle;\r\n");
  // A name from the template cannot close the style element or the rule.
  EXPECT_EQ(style([](TfrxIEMStyle& s) { s.Font.Name = "x;}</style><script>"; }).substr(0, 40),
            " font-family: x/stylescript;\r\n font-size");

  // Only the left and top frames are set, so right and bottom come out at width 0. The double top
  // line of width 1 is written 3px wide. A gap of 2.5 keeps two decimals.
  const std::string frames = style([](TfrxIEMStyle& s) {
    s.FrameTyp = ftLeft | ftTop;
    s.LeftLine = {1, clBlack, TfrxFrameStyle::fsSolid};
    s.TopLine = {1, clBlue, TfrxFrameStyle::fsDouble};
    s.ParagraphGap = 2.5;
  });
  EXPECT_NE(frames.find("  text-indent: 2.50px;\r\n"
                        " border-left-color:#000000; border-left-style: solid; border-left-width: 1px;\r\n"
                        " border-right-width: 0px;\r\n"
                        " border-top-color:#0000FF; border-top-style: double; border-top-width: 3px;\r\n"
                        " border-bottom-width: 0px;\r\n"),
            std::string::npos)
      << frames;
  // A whole gap is printed without decimals: 4 gives "4px".
  EXPECT_NE(style([](TfrxIEMStyle& s) { s.ParagraphGap = 4; }).find("  text-indent: 4px;"),
            std::string::npos);
  // Frame styles and widths.
  const std::pair<TfrxFrameStyle, std::string> kinds[] = {
      {TfrxFrameStyle::fsDash, "dashed; border-left-width: 2px"},
      {TfrxFrameStyle::fsDashDot, "dashed; border-left-width: 2px"},
      {TfrxFrameStyle::fsDot, "dotted; border-left-width: 2px"},
      {TfrxFrameStyle::fsAltDot, "dotted; border-left-width: 2px"},
      {TfrxFrameStyle::fsSquare, "double; border-left-width: 2px"},
      {TfrxFrameStyle::fsDouble, "double; border-left-width: 6px"},
  };
  // Dash kinds map to dashed and dot kinds to dotted. Square is written as double but keeps width
  // 2. Only fsDouble triples the width: 2 becomes 6px.
  for (const auto& [kind, text] : kinds) {
    // The init-capture gives the lambda its own copy of the structured binding.
    const std::string s = style([kind = kind](TfrxIEMStyle& st) {
      st.FrameTyp = ftLeft;
      st.LeftLine = {2, clBlack, kind};
    });
    EXPECT_NE(s.find("border-left-style: " + text), std::string::npos) << s;
  }
}

// http, https and mailto are kept in any letter case, as are relative URLs; & and quotes become
// entities. javascript, vbscript and data give an empty string, even with leading spaces, mixed
// case, or a tab or newline inside the scheme. Text with no scheme is escaped whole.
TEST(HTMLPieces, SafeURL) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://example.com/a?x=1&y=\"2\"", "http://example.com/a?x=1&amp;y=&quot;2&quot;"},
      {"HTTPS://example.com", "HTTPS://example.com"},
      {"mailto:a@example.com", "mailto:a@example.com"},
      {"page.html#top", "page.html#top"},
      {"dir/a:b", "dir/a:b"},  // a colon after a slash is no scheme
      {"javascript:alert(1)", ""},
      {"  JaVa\tScRiPt:alert(1)", ""},
      {"java\nscript:alert(1)", ""},
      {"vbscript:msgbox", ""},
      {"data:text/html,<script>alert(1)</script>", ""},
      {"\"><script>alert(1)</script>", "&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
  };
  for (const auto& [url, safe] : cases) EXPECT_EQ(TfrxHTMLExport::SafeURL(url), safe) << url;
}

// ---- links ----------------------------------------------------------------------------------------------

TEST(HTMLLinks, PagesAndURLs) {
  Pages pages;
  // Three identical pages, each with a page-number link to page 3, a javascript URL, and a web URL
  // with & and quotes.
  for (int p = 0; p < 3; ++p) {
    TfrxBand* b = pages.AddPage();
    auto* m = pages.Memo(b, 0, 0, 100, 20, u"to page 3");
    m->Hyperlink()->Kind = TfrxHyperlinkKind::hkPageNumber;
    m->Hyperlink()->Value = "3";
    auto* js = pages.Memo(b, 100, 0, 100, 20, u"bad");
    js->SetURL("javascript:alert(document.cookie)");
    auto* web = pages.Memo(b, 200, 0, 100, 20, u"web");
    web->SetURL("http://example.com/?a=1&b=\"2\"");
  }
  Folder dir;
  {
    TfrxHTMLExport f;
    // A quote in the target must not end the attribute; the expected output has it as &quot;.
    f.URLTarget = "_blank\" onclick=\"x";
    const std::string doc = Export(pages, f, dir);
    EXPECT_NE(doc.find("<a href=\"#PageN3\" target=\"_blank&quot; onclick=&quot;x\">to page 3</a>"),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find("<a name=\"PageN3\"></a>"), std::string::npos);
    // The script URL leaves no trace, yet its text is still printed as an ordinary cell.
    EXPECT_EQ(doc.find("javascript"), std::string::npos);
    EXPECT_NE(doc.find(">bad</td>"), std::string::npos);
    EXPECT_NE(doc.find("<a href=\"http://example.com/?a=1&amp;b=&quot;2&quot;\" target"), std::string::npos);
  }
  {
    TfrxHTMLExport f;
    // Multipage writes no file at FileName. Each page becomes stem.files/N.html, numbered from 1,
    // and a page link points to that file.
    f.Multipage = true;
    Export(pages, f, dir, "multi.html");
    EXPECT_FALSE(fs::exists(dir / "multi.html"));
    const std::string page1 = ReadFile(dir / "multi.files/1.html");
    EXPECT_NE(page1.find("<a href=\"3.html\">to page 3</a>"), std::string::npos) << page1;
    // One table per file.
    EXPECT_EQ(page1.find("page_break\">"), std::string::npos);
    // out.html is the document left by the first block, which shares the folder.
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"multi.files/1.html", "multi.files/2.html",
                                                  "multi.files/3.html", "out.html"}));
  }
}

// ---- files ----------------------------------------------------------------------------------------------

// Every picture and frame the document refers to, relative to its folder.
std::vector<std::string> References(const std::string& doc) {
  // Collects the quoted value of each src= and background= attribute, in document order.
  std::vector<std::string> out;
  const std::regex re("(?:src|background)=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

// Decodes %XX escapes, so a reference can be checked as a path relative to the folder.
std::string Unescape(const std::string& url) {
  std::string out;
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size()) {
      out += char(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += url[i];
    }
  }
  return out;
}

TEST(HTMLFiles, PicturesBesideTheDocument) {
  Pages pages;
  TfrxBand* b = pages.AddPage();
  pages.Memo(b, 0, 0, 100, 20, u"text");
  // Two shapes, one red and one in the default colour, should give two picture files; the memo
  // gives none.
  auto* shape = pages.Add<TfrxShapeView>(b, 0, 20, 40, 30);
  shape->Shape = TfrxShapeKind::skEllipse;
  shape->SetColor(clRed);
  pages.Add<TfrxShapeView>(b, 50, 20, 40, 30)->Shape = TfrxShapeKind::skEllipse;
  Folder dir;
  // The second name holds a space, #, % and &, all of which must be escaped in src while the file
  // on disk keeps the plain name.
  for (const std::string name : {"out.html", "a #b%&c.html"}) {
    TfrxHTMLExport f;
    const std::string doc = Export(pages, f, dir, name);
    // Drops the five characters of ".html".
    const std::string stem = name.substr(0, name.size() - 5);
    const std::vector<std::string> refs = References(doc);
    ASSERT_EQ(refs.size(), 2u) << doc;
    for (const std::string& r : refs) {
      EXPECT_TRUE(fs::exists(dir / Unescape(r))) << r;
      // rfind with position 0 checks that the decoded reference starts with the picture folder and
      // the "img" prefix.
      EXPECT_EQ(Unescape(r).rfind(stem + ".files/img", 0), 0u) << r;
    }
    // The memo's style is s0, so the shape cell gets s1, plus an inline font-size of 1px.
    EXPECT_NE(doc.find("<td class=\"s1\" style=\"font-size:1px\"><img src=\""), std::string::npos) << doc;
    // The 40 by 30 shape is sized 41 by 31, one pixel more each way.
    EXPECT_NE(doc.find("width=\"41\" height=\"31\" alt=\"\"></td>"), std::string::npos) << doc;
    const std::string png = ReadFile(dir / (stem + ".files/img0.png"));
    // A PNG file has the letters PNG at bytes 1 to 3 of its signature.
    EXPECT_EQ(png.substr(1, 3), "PNG");
  }
  // With the names escaped for a URL.
  EXPECT_NE(ReadFile(dir / "a #b%&c.html").find("src=\"a%20%23b%25%26c.files/img0.png\""), std::string::npos);

  // Pictures in the same folder as the document; BMP files.
  TfrxHTMLExport f;
  // With PicsInSameFolder the pictures are named stem.imgN.ext beside the document; a BMP file
  // begins with "BM". img1 is the second shape.
  f.PicsInSameFolder = true;
  f.PictureType = TfrxPictureType::gpBMP;
  const std::string doc = Export(pages, f, dir, "same.html");
  EXPECT_NE(doc.find("src=\"same.img0.bmp\""), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "same.img1.bmp").substr(0, 2), "BM");
}

TEST(HTMLFiles, PageBackground) {
  Pages pages;
  pages.Memo(pages.AddPage(), 10, 10, 100, 20, u"on yellow");
  // The cast assumes the page's fill is a brush fill.
  static_cast<TfrxBrushFill*>(pages.pages[0]->Fill())->BackColor = clYellow;
  Folder dir;
  {
    TfrxHTMLExport f;  // off by default: no picture
    EXPECT_EQ(Export(pages, f, dir).find("background="), std::string::npos);
  }
  TfrxHTMLExport f;
  // Background renders the page to backgrnd.png in the picture folder and names it on <body>;
  // bgcolor stays white.
  f.Background = true;
  const std::string doc = Export(pages, f, dir);
  EXPECT_NE(doc.find("<body background=\"out.files/backgrnd.png\" bgcolor=\"#FFFFFF\" text=\"#000000\">"),
            std::string::npos)
      << doc;
  const std::string png = ReadFile(dir / "out.files/backgrnd.png");
  // Decodes the written picture and expects the centre pixel to be the page's yellow.
  const TBitmap bmp = DecodePng(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  ASSERT_FALSE(bmp.Empty());
  EXPECT_EQ(bmp.Color(bmp.Width() / 2, bmp.Height() / 2), clYellow);
}

TEST(HTMLFiles, NavigatorFrameset) {
  Pages pages;
  for (int p = 0; p < 2; ++p) pages.Memo(pages.AddPage(), 0, 0, 100, 20, u"page");
  pages.report.SetFileName("rep x.fr3");
  Folder dir;
  TfrxHTMLExport f;
  // Navigator turns the named file into a frameset. A top frame holds the page controls and a main
  // frame holds the pages.
  f.Navigator = true;
  const std::string frameset = Export(pages, f, dir, "nav.html");
  EXPECT_NE(frameset.find("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\""), std::string::npos);
  EXPECT_NE(frameset.find("<frame name=\"topFrame\" src=\"nav.files/nav.html\" noresize scrolling=\"no\">"),
            std::string::npos);
  EXPECT_NE(frameset.find("<frame name=\"mainFrame\" src=\"nav.files/main.html\">"), std::string::npos);
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"nav.html", "nav.files/main.html", "nav.files/nav.html"}));
  const std::string nav = ReadFile(dir / "nav.files/nav.html");
  EXPECT_NE(nav.find("var frPgCnt = 2;"), std::string::npos);
  // The report name is escaped in the script: the space becomes %20 and the dot %2E.
  EXPECT_NE(nav.find("var frRepName = \"rep%20x%2Efr3\";"), std::string::npos);
  // Each id is a control or label of the navigation bar.
  for (const char* id : {"bFirst", "bPrev", "PgEdit", "bNext", "bLast", "PgForm", "Total pages"})
    EXPECT_NE(nav.find(id), std::string::npos) << id;
  // The main document holds both pages with their anchors.
  EXPECT_NE(ReadFile(dir / "nav.files/main.html").find("<a name=\"PageN2\">"), std::string::npos);
}

TEST(HTMLFiles, StreamTakesOneDocument) {
  Pages pages;
  TfrxBand* b = pages.AddPage();
  pages.Memo(b, 0, 0, 100, 20, u"text");
  pages.Add<TfrxShapeView>(b, 0, 20, 40, 30)->Shape = TfrxShapeKind::skEllipse;
  Folder dir;
  std::ostringstream out;
  TfrxHTMLExport f;
  f.ShowDialog = false;
  f.Multipage = f.Navigator = true;
  // Writing to a stream leaves room for one document only. The writer is expected to switch off
  // Multipage, Navigator and pictures, write no <img>, and create no file in the folder.
  f.Stream = &out;
  f.DefaultPath = dir.path.string();
  f.FileName = "x.html";
  ASSERT_TRUE(ExportPages(pages, &f));
  EXPECT_NE(out.str().find(">text</td>"), std::string::npos);
  EXPECT_EQ(out.str().find("<img"), std::string::npos);
  EXPECT_TRUE(dir.Files().empty());
  EXPECT_FALSE(f.Multipage || f.Navigator || f.ExportPictures);
}

// ---- untrusted places and failures ----------------------------------------------------------------------

TEST(HTMLFiles, NothingWrittenThroughLinks) {
  Pages pages;
  TfrxBand* b = pages.AddPage();
  pages.Add<TfrxShapeView>(b, 0, 0, 40, 30)->Shape = TfrxShapeKind::skEllipse;
  Folder dir, elsewhere;
  const std::string target = elsewhere / "victim.txt";
  { std::ofstream(target) << "keep"; }
  // A picture name left as a link to a file elsewhere: replaced, not followed.
  fs::create_directory(dir / "a.files");
  // A link already sits where the first picture will be written. The export must replace the link
  // and leave the linked file untouched.
  fs::create_symlink(target, dir / "a.files/img0.png");
  TfrxHTMLExport f;
  Export(pages, f, dir, "a.html");
  EXPECT_EQ(ReadFile(target), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "a.files/img0.png"));

  // A picture folder that is a link to another folder: the export fails and
  // writes nothing there.
  fs::create_directory_symlink(elsewhere.path, dir / "b.files");
  TfrxHTMLExport g;
  g.ShowDialog = false;
  g.DefaultPath = dir.path.string();
  g.FileName = "b.html";
  try {
    // Passing this line without an exception is a failure, reported by ADD_FAILURE.
    ExportPages(pages, &g);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("b.files"), std::string::npos) << e.what();
  }
  EXPECT_EQ(elsewhere.Files(), std::set<std::string>{"victim.txt"});
  EXPECT_FALSE(fs::exists(dir / "b.html"));
}

TEST(HTMLFiles, FailureLeavesNothing) {
  Pages pages;
  TfrxBand* b = pages.AddPage();
  pages.Add<TfrxShapeView>(b, 0, 0, 40, 30)->Shape = TfrxShapeKind::skEllipse;
  // A second page, so in silent mode there is a page that can still be written after page 1 fails.
  pages.Memo(pages.AddPage(), 0, 0, 10, 10, u"x");
  Folder dir;
  // Page files cannot be made: a file stands where the page folder goes.
  std::ofstream(dir / "m.files") << "x";
  TfrxHTMLExport f;
  f.Multipage = true;
  f.ShowDialog = false;
  f.DefaultPath = dir.path.string();
  f.FileName = "m.html";
  EXPECT_THROW(ExportPages(pages, &f), Exception);

  // Silent mode: the error is recorded and the other pages go on.
  pages.report.EngineOptions()->NewSilentMode = TfrxSilentMode::simSilent;
  // Now the folder exists, but a directory named 1.html blocks page 1. Silent mode records that
  // error and goes on to page 2, and Export still expects ExportPages to return true.
  fs::remove(dir / "m.files");
  fs::create_directory(dir / "m.files");
  fs::create_directory(dir / "m.files/1.html");  // page 1 cannot be created
  TfrxHTMLExport g;
  g.Multipage = true;
  Export(pages, g, dir, "m.html");
  EXPECT_TRUE(fs::exists(dir / "m.files/2.html"));

  // A document that cannot be renamed into place: pictures written for it go too.
  pages.report.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
  // A non-empty directory named d.html stands where the document goes. The export must throw, and
  // the d.files pictures it wrote must be removed.
  fs::create_directory(dir / "d.html");
  fs::create_directory(dir / "d.html/sub");
  TfrxHTMLExport h;
  h.ShowDialog = false;
  h.DefaultPath = dir.path.string();
  h.FileName = "d.html";
  EXPECT_THROW(ExportPages(pages, &h), Exception);
  EXPECT_FALSE(fs::exists(dir / "d.files"));
}

// A page source that hands out the same small page every time, so that
// many pages cost no memory in the test itself.
class ManyPages : public TfrxExportPageSource {
 public:
  // One page, one band and one memo serve every index, so memory use stays flat however many pages
  // are asked for.
  explicit ManyPages(int n) : n_(n) {
    report_.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
    page_ = new TfrxReportPage(&report_);
    page_->LeftMargin = page_->RightMargin = page_->TopMargin = page_->BottomMargin = 0;
    auto* band = new TfrxMasterData(page_);
    band->SetBounds(0, 0, 700, 30);
    memo_ = new TfrxMemoView(band);
    memo_->SetName("M");
    memo_->SetBounds(0, 0, 200, 20);
    memo_->AllowHTMLTags = true;
  }
  TfrxReport* Report() const override { return &report_; }
  int PageCount() override { return n_; }
  TfrxReportPage* InstantiatePage(int index) override {
    // Each call rewrites the memo text with its own index, so every page differs. A script tag and
    // a bare & sit in a memo with tags on.
    memo_->SetText(u"<script>alert(" + Utf8ToUtf16(std::to_string(index)) + u")</script><b>&</b>");
    return page_;
  }

 private:
  int n_;
  mutable TfrxReport report_;
  TfrxReportPage* page_;
  TfrxMemoView* memo_;
};

// 100000 pages within 60 seconds, with every page's script text escaped and every table closed.
TEST(HTMLDocument, HundredThousandPages) {
  ManyPages pages(100000);
  Folder dir;
  TfrxHTMLExport f;
  f.ShowDialog = false;
  f.ShowProgress = false;
  f.DefaultPath = dir.path.string();
  f.FileName = "big.html";
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(ExportPages(pages, &f));
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(s, 60.0);
  const std::string doc = ReadFile(dir / "big.html");
  EXPECT_EQ(doc.find("<script>"), std::string::npos);
  // Anchors count from 1, so the last page is PageN100000.
  EXPECT_NE(doc.find("<a name=\"PageN100000\"></a>"), std::string::npos);
  // Index 99999 is the last page; only its <b> tag passes, while the script and the & are escaped.
  EXPECT_NE(doc.find("&lt;script&gt;alert(99999)&lt;/script&gt;<b>&amp;</b>"), std::string::npos);
  // Every table is closed.
  std::size_t open = 0, close = 0;
  // One <table> opened and one </table> closed per page, 100000 of each.
  for (std::size_t i = doc.find("<table"); i != std::string::npos; i = doc.find("<table", i + 1)) ++open;
  for (std::size_t i = doc.find("</table>"); i != std::string::npos; i = doc.find("</table>", i + 1)) ++close;
  EXPECT_EQ(open, 100000u);
  EXPECT_EQ(close, 100000u);
}

}  // namespace
}  // namespace lapora
