// The layout engine on its own: line breaking on the metric-compatible
// faces, inline tags, word break, the measures and the spreading rule.
#include "prepared/draw_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "platform/font_service.h"
#include "platform/view_painting.h"
#include "prepared/html_tags.h"
#include "prepared/word_break.h"

namespace lapora {
namespace {

std::u16string U(std::string_view s) {
  return Utf8ToUtf16(s);
}
std::string S(std::u16string_view s) {
  return Utf16ToUtf8(s);
}

// Lays `text` out in a rectangle `width` report units wide (at the origin)
// and answers the lines.
struct Layout {
  TfrxDrawText e;
  std::unique_lock<std::recursive_mutex> guard = TfrxDrawText::Guard();
  explicit Layout(const char* font = "Courier New", int size = 10) { e.ApplyFont(font, size, 0, 1, clBlack); }
  std::vector<std::string> Break(std::string_view text, double width, bool tags = false,
                                 bool wordBreak = false, double gap = 0, bool continues = false,
                                 bool wrap = true) {
    e.ApplyOptions(wrap, tags, 0, true, true, wordBreak, false);
    const TRect r{0, 0, static_cast<int>(width), 1000};
    e.ApplyBounds(r, r, 1, 1, 1);
    e.ApplySpacing(2, 0, gap);
    e.BreakText(U(text), continues);
    std::vector<std::string> out;
    for (int i = 0; i < e.LineCount(); ++i) out.push_back(S(e.Line(i)));
    return out;
  }
};

using Lines = std::vector<std::string>;

// Courier New is 0.6 em wide: at 10 pt a character is 50 reference dots,
// exactly 8 report units; a width of 8n units holds n characters.
TEST(LineBreaking, MonospacedTable) {
  struct Case {
    const char* name;
    const char* text;
    double width;
    bool tags, wordBreak;
    double gap;
    bool continues;
    Lines expect;
  };
  const Case cases[] = {
      {"wraps at the last space that fits",
       "aaaa bbbb cccc",
       72,
       false,
       false,
       0,
       false,
       {"aaaa bbbb", "cccc"}},
      {"a space at the edge is dropped", "aaaa bbbb cccc", 80, false, false, 0, false, {"aaaa bbbb", "cccc"}},
      {"text that fits stays one line", "aaaa bbbb", 72, false, false, 0, false, {"aaaa bbbb"}},
      {"long word cut at the last character that fits",
       "abcdefghijkl",
       40,
       false,
       false,
       0,
       false,
       {"abcde", "fghij", "kl"}},
      {"zero width: one character per line", "abc", 0, false, false, 0, false, {"a", "b", "c"}},
      {"paragraphs break on their own", "aa bb\ncc dd", 40, false, false, 0, false, {"aa bb", "cc dd"}},
      {"an empty paragraph is one space", "aa\n\nbb", 40, false, false, 0, false, {"aa", " ", "bb"}},
      {"paragraph gap narrows the first line",
       "aaa bbb ccc ddd",
       56,
       false,
       false,
       16,
       false,
       {"aaa", "bbb ccc", "ddd"}},
      {"a continued paragraph has no gap",
       "aaa bbb ccc ddd",
       56,
       false,
       false,
       16,
       true,
       {"aaa bbb", "ccc ddd"}},
      {"tags are not measured",
       "<b>aaaa</b> <i>bbbb</i> cccc",
       72,
       true,
       false,
       0,
       false,
       {"aaaa bbbb", "cccc"}},
      {"no-wrap spaces are no break points",
       "<nowrap>aaa bbb</nowrap> ccc",
       40,
       true,
       false,
       0,
       false,
       {"aaa b", "bb", "ccc"}},
      {"without no-wrap the same text wraps at spaces",
       "aaa bbb ccc",
       40,
       false,
       false,
       0,
       false,
       {"aaa", "bbb", "ccc"}},
      {"word break hyphenates a Russian word",
       "программирование",
       80,
       false,
       true,
       0,
       false,
       {"программи-", "рование"}},
      {"word break after a kept space",
       "это программирование",
       96,
       false,
       true,
       0,
       false,
       {"это програм-", "мирование"}},
      {"word break leaves Latin words whole",
       "abcdefghijkl",
       40,
       false,
       true,
       0,
       false,
       {"abcde", "fghij", "kl"}},
      {"upper-case Russian is hyphenated alike",
       "ПРОГРАММИРОВАНИЕ",
       80,
       false,
       true,
       0,
       false,
       {"ПРОГРАММИ-", "РОВАНИЕ"}},
  };
  for (const Case& c : cases) {
    Layout l;
    EXPECT_EQ(l.Break(c.text, c.width, c.tags, c.wordBreak, c.gap, c.continues), c.expect) << c.name;
  }
}

TEST(LineBreaking, WordWrapOffKeepsParagraphsWhole) {
  Layout l;
  EXPECT_EQ(l.Break("aaaa bbbb cccc\ndd", 16, false, false, 0, false, false),
            (Lines{"aaaa bbbb cccc", "dd"}));
}

// On the proportional faces the lines obey the greedy rule: each line fits,
// and the next word would not have fitted. Joined again they give the text.
TEST(LineBreaking, ProportionalFacesBreakGreedily) {
  const char* text =
      "The quick brown fox jumps over the lazy dog while the jury, perplexed, weighs 1234567 cases of "
      "WWWW and iiii; Съешь же ещё этих мягких французских булок да выпей чаю.";
  for (const char* font : {"Arial", "Times New Roman", "Courier New"})
    for (int size : {8, 9, 10, 12})
      for (double width : {140.0, 200.0, 332.0}) {
        Layout l(font, size);
        const Lines lines = l.Break(text, width);
        ASSERT_FALSE(lines.empty());
        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? " " : "") + lines[i];
        EXPECT_EQ(joined, text) << font << " " << size << " " << width;
        auto fits = [&](const std::string& s) {
          TfrxDrawText probe;
          probe.ApplyFont(font, size, 0, 1, clBlack);
          probe.ApplyOptions(false, false, 0, true, true, false, false);
          const TRect r{0, 0, 10000, 1000};
          probe.ApplyBounds(r, r, 1, 1, 1);
          probe.BreakText(U(s), false);
          return probe.WidestLine() <= width + 1e-9;
        };
        for (std::size_t i = 0; i < lines.size(); ++i) {
          if (lines[i].find(' ') != std::string::npos) {
            EXPECT_TRUE(fits(lines[i])) << font << " " << lines[i];
          }
          if (i + 1 < lines.size()) {
            const std::string next = lines[i + 1].substr(0, lines[i + 1].find(' '));
            EXPECT_FALSE(fits(lines[i] + " " + next))
                << font << " " << size << " " << width << ": " << lines[i];
          }
        }
      }
}

TEST(LineBreaking, ParagraphBitsMarkFirstAndLastLines) {
  Layout l;
  l.Break("aaaa bbbb cccc\nx", 40);
  ASSERT_EQ(l.e.LineCount(), 4);
  EXPECT_EQ(l.e.LineFlags(0), kFirstParaLine);
  EXPECT_EQ(l.e.LineFlags(1), 0);
  EXPECT_EQ(l.e.LineFlags(2), kLastParaLine);
  EXPECT_EQ(l.e.LineFlags(3), kFirstParaLine | kLastParaLine);
}

TEST(Measures, PitchHeightAndWidth) {
  Layout l("Arial", 10);
  l.Break("one\ntwo\nthree", 200);
  EXPECT_DOUBLE_EQ(l.e.LinePitch(), 83 / 6.25 + 2);  // 15.28
  EXPECT_DOUBLE_EQ(l.e.TextBlockHeight(), 3 * 15.28);
  Layout m;
  m.Break("aaaa bbbb cccc", 1000);
  EXPECT_DOUBLE_EQ(m.e.WidestLine(), 14 * 8);
  m.e.ApplySpacing(2, 0, 16);  // the first-line gap counts in the widest line
  m.e.BreakText(U("aaaa bbbb cccc"), false);
  EXPECT_DOUBLE_EQ(m.e.WidestLine(), 14 * 8 + 16);
  // A negative line spacing makes the block taller by its size once.
  m.e.ApplySpacing(-4, 0, 0);
  m.e.BreakText(U("a\nb"), false);
  EXPECT_DOUBLE_EQ(m.e.TextBlockHeight(), 2 * (13.28 - 4) + 4);
  // Lines that fit a height h: trunc((h + 1) / pitch).
  m.e.ApplySpacing(2, 0, 0);
  EXPECT_EQ(m.e.LinesThatFit(15.28 * 3 - 0.5), 3);
  EXPECT_EQ(m.e.LinesThatFit(15.28 * 3 - 1.5), 2);
}

TEST(Measures, CharSpacingWidensEveryCharacter) {
  Layout l;
  l.e.ApplyOptions(true, false, 0, true, true, false, false);
  const TRect r{0, 0, 10000, 1000};
  l.e.ApplyBounds(r, r, 1, 1, 1);
  l.e.ApplySpacing(2, 1.6, 0);  // 10 reference dots per character
  l.e.BreakText(U("abcd"), false);
  EXPECT_DOUBLE_EQ(l.e.WidestLine(), 4 * 8 + 4 * 1.6);
}

// A line's width is the sum of the font's own advances of its characters
// plus the spacing after each, whatever mix of scripts it holds (characters
// below 256 are looked up in tables of the engine's own).
TEST(Measures, WidthsAreTheFontsAdvances) {
  const char* texts[] = {"Row 17 item 3 value 512", "caf\xC3\xA9 \xC3\x9F\xC3\xBF\xC2\xA0" "end",
                         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 mixed \xE2\x82\xAC 5",
                         "\xF0\x9F\x98\x80 pair \xF0\x9D\x90\x80", "\xE4\xB8\xAD\xE6\x96\x87 then latin"};
  // One engine throughout: its tables must follow every change of font.
  auto guard = TfrxDrawText::Guard();
  TfrxDrawText e;
  for (const char* font : {"Arial", "Times New Roman"})
    for (std::uint8_t style : {std::uint8_t(0), std::uint8_t(kFontBold | kFontItalic)})
      for (double spacing : {0.0, 1.6})
        for (const char* text : texts) {
          SCOPED_TRACE(testing::Message() << font << " " << int(style) << " " << spacing << " " << text);
          e.ApplyFont(font, 11, style, 1, clBlack);
          e.ApplyOptions(true, false, 0, true, true, false, false);
          const TRect r{0, 0, 10000, 1000};
          e.ApplyBounds(r, r, 1, 1, 1);
          e.ApplySpacing(2, spacing, 0);
          const std::u16string u = U(text);
          e.BreakText(u, false);
          ASSERT_EQ(e.LineCount(), 1);
          TFontDesc d;
          d.Name = font;
          d.Height = -RoundEven(11 * 600.0 / 72);
          d.Style = style;
          d.Charset = 1;
          std::vector<int> extents(u.size());
          const int total = TFontService::Instance().Get(d)->GetCharExtents(u, extents.data());
          const double cs = RoundEven(spacing * TfrxDrawText::kRefScale);
          EXPECT_DOUBLE_EQ(e.WidestLine(), (total + cs * u.size()) / TfrxDrawText::kRefScale);
        }
}

// ---- tags ----------------------------------------------------------------------------------------------

struct Parsed {
  std::string text;
  std::vector<TfrxHTMLTag> tags;
};
Parsed Parse(std::string_view s) {
  TfrxHTMLTagsList list;
  list.SetDefaults(clBlack, 12, 0);
  Parsed p;
  std::u16string t;
  list.ExpandHTMLTags(U(s), t, p.tags);
  p.text = S(t);
  return p;
}

TEST(HTMLTags, RecognisedShapesAndVisibleText) {
  struct Case {
    const char* in;
    const char* text;
  };
  const Case cases[] = {
      {"<b>x</b>y", "xy"},
      {"<abc>", "<abc>"},  // three letters that are no keyword
      {"<x>", "<x>"},
      {"a < b > c", "a < b > c"},
      {"x<5 and y>3", "x<5 and y>3"},
      {"<font color=\"#FF0000\">r</font>", "r"},
      {"<font color=red>r</font>", "r"},
      {"<font color=\"red\">r</font>", "<font color=\"red\">r"},  // the closing tag is still one
      {"<font color=\"#GG0000\">r", "<font color=\"#GG0000\">r"},
      {"<font color=\"#1234567\">r", "<font color=\"#1234567\">r"},
      {"<font color=nosuch>r", "<font color=nosuch>r"},
      {"<font color=", "<font color="},
      {"<FONT COLOR = Navy>n", "n"},
      {"<sub>2</sub><sup>3</sup>", "23"},
      {"<strike>s</strike><nowrap>n</nowrap>", "sn"},
      {"<b><i><u>z</u></i></b>", "z"},
      {"<b></b>", " "},  // nothing visible: one space
      {"<", "<"},
      {"</", "</"},
      {"</x>", "</x>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.in).text, c.text) << c.in;
}

TEST(HTMLTags, AttributesOfEachCharacter) {
  const Parsed p = Parse(
      "a<b>b<i>c</b>d</i><font color=\"#112233\">e</font><font color=red>f</font>"
      "<sub>g</sub><sup>h</sup><strike>i</strike><nowrap>j</nowrap>k");
  ASSERT_EQ(p.text, "abcdefghijk");
  const auto& t = p.tags;
  EXPECT_EQ(t[0].Style, 0);
  EXPECT_EQ(t[1].Style, kFontBold);
  EXPECT_EQ(t[2].Style, kFontBold | kFontItalic);
  EXPECT_EQ(t[3].Style, kFontItalic);
  EXPECT_EQ(t[4].Color, RGB(0x11, 0x22, 0x33));
  EXPECT_EQ(t[5].Color, clRed);
  EXPECT_EQ(t[6].Size, 8);  // round(12 / 1.5)
  EXPECT_EQ(t[6].AddY, 1);
  EXPECT_TRUE(t[6].Small);
  EXPECT_EQ(t[6].SubType, TfrxScriptPosition::spSubscript);
  EXPECT_EQ(t[7].Size, 8);
  EXPECT_EQ(t[7].AddY, 0);
  EXPECT_EQ(t[7].SubType, TfrxScriptPosition::spSuperscript);
  EXPECT_EQ(t[8].Style, kFontStrikeOut);
  EXPECT_TRUE(t[9].DontWRAP);
  EXPECT_FALSE(t[10].DontWRAP);
  EXPECT_EQ(t[10].Size, 12);
  EXPECT_EQ(t[10].Color, clBlack);
  // Positions count the tags: "a<b>b" puts b at 5.
  EXPECT_EQ(t[0].Position, 1);
  EXPECT_EQ(t[1].Position, 5);
  // A run starts where the attributes change.
  EXPECT_TRUE(t[0].Default);
  EXPECT_FALSE(t[1].Default);
  EXPECT_FALSE(t[2].Default);
}

TEST(HTMLTags, StripKeepsLinesAndUnknownShapes) {
  EXPECT_EQ(S(StripHTMLTags(U("<b>bold</b> <x>\r\n<i></i>\r\nend"))), "bold <x>\r\n\r\nend");
}

// ---- word break -----------------------------------------------------------------------------------------

TEST(WordBreak, RussianBreakPoints) {
  struct Case {
    const char* word;
    int fit;
    int expect;
  };
  const Case cases[] = {
      {"программирование", 10, 9},  // програм-ми-ро-ва-ние: the mark before 10
      {"программирование", 8, 7},   // no mark between the doubled м (ам-ми)
      {"программирование", 7, 4},
      {"программирование", 3, 0},  // the first mark (after "про") needs four to fit
      {"ванна", 4, 3},             // ван-на
      {"мой", 3, 0},               // three letters: never broken
      {"война", 4, 3},             // вой-на: not before the short i
      {"подъезд", 6, 2},           // по-дъезд: no mark before the sign, none leaving "зд"
      {"latin", 4, 0},
      {"слово,", 5, 3},  // the word ends at the comma
  };
  for (const Case& c : cases) EXPECT_EQ(BreakWord(U(c.word), c.fit), c.expect) << c.word << " " << c.fit;
}

// ---- spreading
// ---------------------------------------------------------------------------------------------

TEST(Spreading, UnitsGoToTheMiddleThenHalves) {
  struct Case {
    std::vector<int> start;
    int units;
    std::vector<int> expect;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0}, 1, {0, 1, 0, 0, 0}},
      {{0, 0, 0, 0}, 1, {0, 1, 0, 0}},
      {{0, 0, 0, 0}, 2, {1, 0, 1, 0}},
      {{0, 0, 0, 0}, -2, {-1, 0, -1, 0}},
      {{0, 0, 0}, 7, {3, 2, 2}},
      {{5}, 3, {8}},
      {{1, 1}, 0, {1, 1}},
  };
  for (const Case& c : cases) {
    std::vector<int> v = c.start;
    SpreadUnits(v.data(), static_cast<int>(v.size()), c.units);
    EXPECT_EQ(v, c.expect) << c.units;
  }
}

}  // namespace
}  // namespace lapora
