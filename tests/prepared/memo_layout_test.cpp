// Memo operations over the layout engine: measuring, automatic width,
// splitting across pages, broken text, the draw operation, and text from
// outside that must end in time with sane results.
#include "prepared/memo_layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "base/strings.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "platform/view_painting.h"
#include "prepared/draw_text.h"
#include "prepared/html_tags.h"

namespace lapora {
namespace {

std::u16string U(std::string_view s) {
  return Utf8ToUtf16(s);
}
std::string S(std::u16string_view s) {
  return Utf16ToUtf8(s);
}

struct Scene {
  Scene() { RegisterTextLayout(); }
  TfrxReport report;
  TfrxReportPage* page = new TfrxReportPage(&report);
  TfrxMemoView* Memo(std::string_view text, double w, double h, const char* font = "Courier New",
                     int size = 10) {
    auto* m = new TfrxMemoView(page);
    m->SetBounds(0, 0, w, h);
    m->Font()->Set(font, size, clBlack, 0);
    m->SetParentFont(false);
    m->SetText(U(text));
    return m;
  }
};

// Courier New at 10 pt: 8 report units per character; with the default gaps
// a memo w units wide lays out in w - 3 (2 on each side, and the text
// rectangle's right edge is inclusive).
TEST(MemoMeasure, CalcHeightAndCalcWidth) {
  Scene s;
  TfrxMemoView* m = s.Memo("aaaa bbbb cccc", 75, 20);
  EXPECT_EQ(m->CalcHeight(), 33);  // two lines: round(2 * 15.28 + 2)
  EXPECT_EQ(m->CalcWidth(), 116);  // one line of 14 characters + 4
  m->Frame()->Typ = ftLeft | ftRight | ftTop | ftBottom;
  m->Frame()->SetWidth(3);
  // The frame narrows the text by round(1) + round(1.5) and adds 1 + 1.5 to the extra.
  EXPECT_EQ(m->CalcWidth(), RoundEven(112 + 4 + 1 + 1.5));
  EXPECT_EQ(m->CalcHeight(), RoundEven(3 * 15.28 + 2 + 2.5));
  m->AutoWidth = true;  // measured without a width limit
  EXPECT_EQ(m->CalcHeight(), RoundEven(15.28 + 2 + 2.5));
  TfrxMemoView* e = s.Memo("", 75, 20);
  EXPECT_EQ(e->CalcHeight(), 0);
  EXPECT_EQ(e->CalcWidth(), 0);
}

TEST(MemoMeasure, AutoWidthFollowsTheTextAndKeepsTheAlignedEdge) {
  Scene s;
  struct Case {
    TfrxHAlign align;
    double left;
  };
  for (Case c : {Case{TfrxHAlign::haLeft, 100}, Case{TfrxHAlign::haRight, 100 + 200 - 116},
                 Case{TfrxHAlign::haCenter, 100 + (200 - 116) / 2.0}}) {
    TfrxMemoView* m = s.Memo("aaaa bbbb cccc", 200, 20);
    m->SetLeft(100);
    m->AutoWidth = true;
    m->HAlign = c.align;
    m->PrepareLayout(nullptr, 1, 1, 0, 0);
    EXPECT_DOUBLE_EQ(m->Width(), 116);
    EXPECT_DOUBLE_EQ(m->Left(), c.left);
    EXPECT_EQ(S(m->BrokenText(true)), "aaaa bbbb cccc");
  }
}

TEST(MemoText, BrokenTextWithAndWithoutWrapping) {
  Scene s;
  TfrxMemoView* m = s.Memo("<b>aaaa</b> bbbb cccc\nx<y", 75, 20);
  m->AllowHTMLTags = true;
  EXPECT_EQ(S(m->BrokenText(true)), "aaaa bbbb\r\ncccc\r\nx<y");
  EXPECT_EQ(S(m->BrokenText(false)), "aaaa bbbb cccc\r\nx<y");
  m->AllowHTMLTags = false;  // without tags nothing is stripped
  EXPECT_EQ(S(m->BrokenText(false)), "<b>aaaa</b> bbbb cccc\r\nx<y");
}

// ---- splitting ---------------------------------------------------------------------------------------

// Visible characters of a text with their attributes, for comparing the
// parts of a split memo with the original.
struct Attributed {
  std::u16string text;
  std::vector<std::tuple<int, TColor, bool>> attrs;  // style, colour, no-wrap
};
Attributed Attributes(const std::vector<std::u16string>& parts, bool tags) {
  Attributed a;
  TfrxHTMLTagsList list;
  std::u16string t;
  std::vector<TfrxHTMLTag> recs;
  for (const std::u16string& part : parts) {
    list.SetDefaults(clBlack, 10, 0);
    list.AllowTags = tags;
    for (const std::u16string& line : SplitLines(part)) {
      list.ExpandHTMLTags(line, t, recs);
      if (list.OnlyTags) continue;
      a.text += t;
      for (const TfrxHTMLTag& r : recs) a.attrs.emplace_back(r.Style, r.Color, r.DontWRAP);
      a.text += u'|';  // paragraph end
      a.attrs.emplace_back(-1, 0, false);
    }
  }
  return a;
}

// Splits a memo page by page like the band engine: SaveForSplit, then
// SplitPart for each page until the rest fits; the continuation of a
// paragraph carries FirstParaBreak as the prepared page store sets it.
std::vector<std::u16string> SplitPages(TfrxMemoView* m, int maxPages, std::vector<double>* unused = nullptr) {
  std::vector<std::u16string> parts;
  m->SaveForSplit();
  for (int page = 0; page < maxPages && !m->PartText.empty(); ++page) {
    const double u = m->SplitPart();
    if (unused) unused->push_back(u);
    parts.push_back(m->Text());
    m->FirstParaBreak = m->LastParaBreak;
    m->LastParaBreak = false;
  }
  return parts;
}

TEST(MemoSplit, PartsGiveBackTheWholeText) {
  struct Case {
    const char* name;
    std::string text;
    bool tags;
    double height;
    int pages;
  };
  std::string words, tagged;
  for (int i = 1; i <= 16; ++i) {
    char w[8];
    std::snprintf(w, sizeof w, "w%02d", i);
    words += (i > 1 ? " " : "") + std::string(w);
    tagged += (i > 1 ? " " : "");
    if (i == 3) tagged += "<b>";
    if (i == 6) tagged += "<i><font color=\"#00FF00\">";
    if (i == 9) tagged += "<strike>";
    tagged += w;
    if (i == 7) tagged += "</b>";
    if (i == 12) tagged += "</font></i>";
  }
  const Case cases[] = {
      // 9 characters per line: two words per line, 8 lines of one paragraph.
      {"two pages", words, false, 50 + 4 * 15.28, 2},
      {"three pages", words, false, 50, 3},
      {"three pages with tags", tagged, true, 50, 3},
      {"paragraphs", "w01 w02 w03\nw04\n\nw05 w06 w07 w08 w09\nw10", false, 50, 3},
      {"paragraphs with tags", "<b>w01 w02 w03\nw04</b>\n<u>\nw05 w06 w07</u> w08 w09\nw10", true, 50, 3},
  };
  for (const Case& c : cases) {
    Scene s;
    TfrxMemoView* m = s.Memo(c.text, 75, c.height);
    m->AllowHTMLTags = c.tags;
    const std::vector<std::u16string> parts = SplitPages(m, 10);
    EXPECT_EQ(static_cast<int>(parts.size()), c.pages) << c.name;
    const Attributed got = Attributes(parts, c.tags), want = Attributes({U(c.text)}, c.tags);
    // Paragraph ends inside a split are not paragraph ends of the text.
    std::u16string joinedGot;
    for (char16_t ch : got.text) joinedGot += ch;
    std::u16string gotText, wantText;
    std::vector<std::tuple<int, TColor, bool>> gotAttrs, wantAttrs;
    auto visible = [](const Attributed& a, std::u16string& t, std::vector<std::tuple<int, TColor, bool>>& v) {
      for (std::size_t i = 0; i < a.text.size(); ++i)
        if (a.text[i] != u'|' && a.text[i] != u' ') {
          t += a.text[i];
          v.push_back(a.attrs[i]);
        }
    };
    visible(got, gotText, gotAttrs);
    visible(want, wantText, wantAttrs);
    EXPECT_EQ(S(gotText), S(wantText)) << c.name;
    EXPECT_EQ(gotAttrs, wantAttrs) << c.name;
  }
}

TEST(MemoSplit, TextIsCutAtLineStartsAndFlagsFollow) {
  Scene s;
  TfrxMemoView* m = s.Memo("w01 w02 w03 w04 w05 w06 w07 w08 w09 w10 w11 w12 w13 w14 w15 w16", 75, 50);
  std::vector<double> unused;
  const std::vector<std::u16string> parts = SplitPages(m, 10, &unused);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(S(parts[0]), "w01 w02 w03 w04 w05 w06 ");
  EXPECT_EQ(S(parts[1]), "w07 w08 w09 w10 w11 w12 ");
  EXPECT_EQ(S(parts[2]), "w13 w14 w15 w16");
  // The text rectangle is 49 high: three lines of 15.28, 50 - 45.84 left over.
  EXPECT_NEAR(unused[0], 50 - 3 * 15.28, 1e-9);
  EXPECT_TRUE(m->PartText.empty());
  // A split at a paragraph's end is no split inside one.
  TfrxMemoView* p = s.Memo("w01 w02\nw03 w04\nw05 w06\nw07", 75, 50);
  p->SaveForSplit();
  p->SplitPart();
  EXPECT_FALSE(p->LastParaBreak);
  EXPECT_EQ(S(p->PartText), "w07");
  TfrxMemoView* q = s.Memo("w01 w02 w03 w04 w05 w06 w07", 75, 50);
  q->SaveForSplit();
  q->SplitPart();
  EXPECT_TRUE(q->LastParaBreak);
  EXPECT_EQ(S(q->PartText), "w07");
}

TEST(MemoSplit, ContinuationRestoresTheAttributesByTags) {
  Scene s;
  TfrxMemoView* m =
      s.Memo("<b><i><font color=\"#102030\">w01 w02 w03 w04 w05 w06 w07</font></i></b>", 75, 50);
  m->AllowHTMLTags = true;
  m->SaveForSplit();
  m->SplitPart();
  EXPECT_EQ(S(m->PartText), "<font color=\"#102030\"><i><b>w07</font></i></b>");
}

TEST(MemoSplit, WordBreakKeepsTheHyphen) {
  Scene s;
  // 10 characters per line, one line per page.
  TfrxMemoView* m = s.Memo("программирование программирование", 83, 19);
  m->WordBreak = true;
  m->SaveForSplit();
  m->SplitPart();
  EXPECT_EQ(S(m->Text()), "программи-");
  EXPECT_EQ(S(m->PartText), "рование программирование");
  EXPECT_TRUE(m->LastParaBreak);
}

// ---- untrusted text ---------------------------------------------------------------------------------------

TEST(MemoUntrusted, HugeAndMalformedTextEndsInTime) {
  struct Case {
    const char* name;
    std::string text;
    bool tags;
    int size;
    double width;
  };
  auto repeat = [](std::string_view s, std::size_t n) {
    std::string r;
    r.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) r += s;
    return r;
  };
  const Case cases[] = {
      {"10 MB of words", repeat("lorem ipsum dolor sit amet, ", 10'000'000 / 28), false, 9, 300},
      {"10 MB in one word", std::string(10'000'000, 'x'), false, 9, 300},
      {"10 MB with tags allowed", repeat("lorem <b>ipsum</b> dolor ", 10'000'000 / 25), true, 9, 300},
      {"100000 tags", repeat("<b>x</b><font color=\"#FF0000\">y</font> ", 100'000), true, 9, 300},
      {"unclosed tags", repeat("<font color=\"#FF0000\" <b <sub <nowrap ", 100'000), true, 9, 300},
      {"unclosed colour without end", repeat("<font color", 100'000), true, 9, 300},
      {"colours out of range", repeat("<font color=\"#FFFFFFFFFF\">a<font color=\"#\">b ", 10'000), true, 9,
       300},
      {"10000 nested tags", repeat("<b><i><sub>", 10'000) + "deep" + repeat("</sub></i></b>", 10'000), true,
       9, 300},
      {"font size 0", "some text here", false, 0, 300},
      {"font size 10^6", "some text here", false, 1'000'000, 300},
      {"width 0", repeat("abc ", 10'000), false, 9, 0},
      {"negative width", "abc def", false, 9, -50},
  };
  for (const Case& c : cases) {
    Scene s;
    TfrxMemoView* m = s.Memo(c.text, c.width, 100, "Arial", c.size);
    m->AllowHTMLTags = c.tags;
    const auto t0 = std::chrono::steady_clock::now();
    const double h = m->CalcHeight();
    const double w = m->CalcWidth();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(std::isfinite(h) && h >= 0) << c.name;
    EXPECT_TRUE(std::isfinite(w) && w >= 0) << c.name;
    EXPECT_LT(secs, 20) << c.name;
    // Splitting and drawing a page of it work as well.
    m->SetHeight(200);
    m->SaveForSplit();
    const double unused = m->SplitPart();
    EXPECT_TRUE(std::isfinite(unused)) << c.name;
    TBitmap bmp(200, 220, TPixelFormat::pf24bit, clWhite);
    TCanvas canvas(bmp);
    m->PaintView(canvas, 1, 1, 0, 0);
  }
}

}  // namespace
}  // namespace lapora
