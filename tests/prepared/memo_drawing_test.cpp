// Memos drawing their text: placement checked by reading the ink back, and
// a sheet of sample memos (alignments, rotation, tags, right-to-left,
// justified text) compared with a reference image kept in the repository
// (LAPORA_UPDATE_REFERENCE=1 rewrites it after a deliberate change).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <tuple>

#include "base/strings.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "platform/picture.h"
#include "prepared/draw_text.h"
#include "prepared/memo_layout.h"

namespace lapora {
namespace {

std::u16string U(std::string_view s) {
  return Utf8ToUtf16(s);
}

// Scene holds one report with one page, a white 24-bit bitmap and a canvas that draws into it.
// Members are initialised in declaration order, so bmp is built before canvas(bmp) takes it. The
// constructor calls RegisterTextLayout before any memo in the scene is painted.
struct Scene {
  explicit Scene(int w = 300, int h = 200) : bmp(w, h, TPixelFormat::pf24bit, clWhite), canvas(bmp) {
    RegisterTextLayout();
  }
  TfrxReport report;
  TfrxReportPage* page = new TfrxReportPage(&report);
  TBitmap bmp;
  TCanvas canvas;
  // Places a memo at left l, top t, width w and height h in report units on the scene's page. It
  // gives the memo Arial 10 black with the parent font turned off, and returns the pointer so a
  // test can set more properties before PaintView.
  TfrxMemoView* Memo(std::string_view text, double l, double t, double w, double h) {
    auto* m = new TfrxMemoView(page);
    m->SetBounds(l, t, w, h);
    m->Font()->Set("Arial", 10, clBlack, 0);
    m->SetParentFont(false);
    m->SetText(U(text));
    return m;
  }
  // Bounding box of pixels that are not white; `darkest` receives the
  // colour of the darkest of them (the full colour of the glyphs).
  TRect Ink(TColor* darkest = nullptr) const {
    // The box starts inverted, with the largest left and the smallest right, so the first
    // non-white pixel sets all four sides. If nothing is inked the box stays inverted, which is
    // why callers check IsEmpty before using it.
    TRect r{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    int best = INT_MAX;
    for (int y = 0; y < bmp.Height(); ++y)
      for (int x = 0; x < bmp.Width(); ++x)
        if (const TColor c = bmp.Color(x, y); c != clWhite) {
          // Right and Bottom are exclusive. A lone inked pixel at (5, 7) gives the box (5, 7)-(6,
          // 8).
          r = TRect{std::min(r.Left, x), std::min(r.Top, y), std::max(r.Right, x + 1),
                    std::max(r.Bottom, y + 1)};
          // Darkness is the sum of the three channels. Pure red scores 255 and beats an
          // antialiased edge such as (255, 128, 128), which scores 511, so the darkest pixel is
          // the full glyph colour.
          const int sum = GetRValue(c) + GetGValue(c) + GetBValue(c);
          // The comparison is strict, so on a tie the first pixel found in row-major order is
          // kept. A null darkest skips this part.
          if (darkest && sum < best) {
            best = sum;
            *darkest = c;
          }
        }
    return r;
  }
};

TEST(MemoDrawing, HorizontalAndVerticalAlignment) {
  struct Case {
    TfrxHAlign h;
    TfrxVAlign v;
  };
  // Three alignment pairs: left with top, right with bottom, and centre on both axes. Each one is
  // drawn in a fresh scene so no ink is left over from an earlier case.
  for (Case c : {Case{TfrxHAlign::haLeft, TfrxVAlign::vaTop}, Case{TfrxHAlign::haRight, TfrxVAlign::vaBottom},
                 Case{TfrxHAlign::haCenter, TfrxVAlign::vaCenter}}) {
    Scene s;
    TfrxMemoView* m = s.Memo("Wide text", 20, 20, 200, 100);
    m->HAlign = c.h;
    m->VAlign = c.v;
    // Painted at 1, 1 in the place where the sheet below passes its scale, so one report unit is
    // one pixel and TextRect can be compared directly with the ink.
    m->PaintView(s.canvas, 1, 1, 0, 0);
    const TRect ink = s.Ink();
    const TRect& t = m->TextRect;  // (22, 21)-(219, 120)
    ASSERT_FALSE(ink.IsEmpty());
    switch (c.h) {
      case TfrxHAlign::haLeft:
        // The tolerances of 2 or 3 pixels absorb the glyphs' side bearings, so the ink need not
        // touch the text rectangle exactly.
        EXPECT_NEAR(ink.Left, t.Left, 2);
        break;
      case TfrxHAlign::haRight:
        EXPECT_NEAR(ink.Right, t.Right, 3);
        break;
      default:
        // For centring, the empty margins on the left and right must be equal to within 3 pixels.
        EXPECT_NEAR(ink.Left - t.Left, t.Right - ink.Right, 3);
        break;
    }
    // The cell of one line is 13 + 2 pixels high; the ink lies inside it.
    const int cellTop = c.v == TfrxVAlign::vaTop      ? t.Top
                        : c.v == TfrxVAlign::vaBottom ? t.Bottom - 15
                                                      : t.Top + (t.Height() - 15) / 2;
    EXPECT_GE(ink.Top, cellTop) << int(c.v);
    EXPECT_LE(ink.Bottom, cellTop + 15) << int(c.v);
  }
}

TEST(MemoDrawing, JustifiedLinesFillTheWidthButTheLastDoesNot) {
  Scene s;
  // At 120 units wide this text wraps onto at least three lines. The checks below read the first
  // band and the third band, each 15 pixels high.
  TfrxMemoView* m = s.Memo("aa bb cc dd ee ff gg hh ii jj kk ll mm nn oo pp", 10, 10, 120, 100);
  m->HAlign = TfrxHAlign::haBlock;
  m->PaintView(s.canvas, 1, 1, 0, 0);
  const TRect& t = m->TextRect;
  // Returns the exclusive right edge of the rightmost inked pixel in rows y0 up to y1, scanning
  // the full bitmap width.
  auto rowInk = [&](int y0, int y1) {
    int right = INT_MIN;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < s.bmp.Width(); ++x)
        if (s.bmp.Color(x, y) != clWhite) right = std::max(right, x + 1);
    return right;
  };
  // Justification stretches the first line until its ink reaches the right edge of the text
  // rectangle.
  EXPECT_NEAR(rowInk(t.Top, t.Top + 15), t.Right, 3);       // first line reaches the right edge
  // The last line of a justified paragraph keeps its natural width and ends more than 20 pixels
  // short of the edge.
  EXPECT_LT(rowInk(t.Top + 30, t.Top + 45), t.Right - 20);  // the last line stays left
}

TEST(MemoDrawing, RotationTurnsTheText) {
  for (int angle : {0, 90, 180, 270}) {
    Scene s;
    TfrxMemoView* m = s.Memo("Rotated line of text", 50, 20, 150, 150);
    m->Rotation = angle;
    m->PaintView(s.canvas, 1, 1, 0, 0);
    const TRect ink = s.Ink();
    ASSERT_FALSE(ink.IsEmpty()) << angle;
    // At 0 and 180 degrees the single line is wider than it is tall. At 90 and 270 degrees it must
    // be taller than it is wide.
    const bool upright = angle % 180 == 0;
    EXPECT_EQ(ink.Width() > ink.Height(), upright) << angle;
    // The text stays inside the memo.
    EXPECT_GE(ink.Left, 50) << angle;
    EXPECT_GE(ink.Top, 20) << angle;
    EXPECT_LE(ink.Right, 201) << angle;
    EXPECT_LE(ink.Bottom, 171) << angle;
  }
}

TEST(MemoDrawing, ColoursTagsMaskAndClipping) {
  {
    Scene s;
    TfrxMemoView* m = s.Memo("<font color=\"#FF0000\">RED</font>", 10, 10, 100, 30);
    m->AllowHTMLTags = true;
    m->PaintView(s.canvas, 1, 1, 0, 0);
    TColor c = clWhite;
    // Antialiasing blends the glyph edges toward white, so only the darkest pixel is expected to
    // reach the tag's red. The thresholds 240 and 16 leave room for small rounding.
    s.Ink(&c);  // glyph coverage may stop short of full
    EXPECT_GT(GetRValue(c), 240);
    EXPECT_LT(GetGValue(c) + GetBValue(c), 16);
  }
  {
    Scene s;  // a transparency mask draws the text black
    TfrxMemoView* m = s.Memo("RED", 10, 10, 100, 30);
    m->Font()->SetColor(clRed);
    // The font is red, but drawing as a mask must give ink that is black to within a channel sum
    // of 16.
    m->DrawAsMask = true;
    m->PaintView(s.canvas, 1, 1, 0, 0);
    TColor c = clWhite;
    s.Ink(&c);
    EXPECT_LT(GetRValue(c) + GetGValue(c) + GetBValue(c), 16);
  }
  {
    Scene s;  // clipped text does not leave the text rectangle
    TfrxMemoView* m = s.Memo("A line far too long for this memo", 10, 10, 60, 16);
    m->WordWrap = false;
    m->PaintView(s.canvas, 1, 1, 0, 0);
    // This first paint uses the memo's default clipping. The text is too wide with wrapping off,
    // yet no ink passes the text rectangle.
    EXPECT_LE(s.Ink().Right, m->TextRect.Right);
    m->Clipped = false;
    // The whole 300 by 200 bitmap is whitened before the second paint, so ink from the clipped
    // paint does not count toward the new box.
    s.canvas.Brush = TBrush{clWhite, TCanvasBrushStyle::Solid};
    s.canvas.FillRect(TRect{0, 0, 300, 200});
    m->PaintView(s.canvas, 1, 1, 0, 0);
    EXPECT_GT(s.Ink().Right, m->TextRect.Right + 50);
  }
}

TEST(MemoDrawing, MarkersAreFilledIn) {
  Scene s;
  // TotalPages is set before painting, and [COPYNAME#] has nothing to put in its place here.
  // Text() read after PaintView shows the markers already replaced.
  TfrxMemoView* m = s.Memo("Page of [TotalPages#], [COPYNAME#].", 10, 10, 200, 20);
  m->TotalPages = 12;
  m->PaintView(s.canvas, 1, 1, 0, 0);
  EXPECT_EQ(Utf16ToUtf8(m->Text()), "Page of 12, .");
  TfrxMemoView* n = s.Memo("[TOTALPAGES#]", 10, 40, 200, 20);
  // With expressions turned off, the marker text is left exactly as written.
  n->AllowExpressions = false;
  n->PaintView(s.canvas, 1, 1, 0, 0);
  EXPECT_EQ(Utf16ToUtf8(n->Text()), "[TOTALPAGES#]");
}

// Runs placed for writers that draw text themselves keep the reference
// widths: at scale 2 a line of 10 pt Courier New characters is 2 x 8 units
// per character, and the lines are 2 x 15.28 apart on average.
TEST(MemoDrawing, PlacementKeepsTheReferenceWidths) {
  // Guard returns a lock on a recursive mutex, the same one the Layout helper holds for each of
  // its engines. It is held for the whole test, while the engine is used directly.
  auto guard = TfrxDrawText::Guard();
  TfrxDrawText e;
  e.ApplyFont("Courier New", 10, 0, 1, clBlack);
  e.ApplyOptions(true, true, 0, true, true, false, false);
  const TRect layout{0, 0, 100, 200}, device{10, 20, 210, 420};
  // The layout rectangle is 100 by 200 units and the device rectangle is 200 by 400 at (10, 20),
  // so both scales are 2 and every run is shifted by that offset.
  e.ApplyBounds(layout, device, 1, 2, 2);
  e.ApplySpacing(2, 0, 0);
  e.BreakText(U("abcd <b>efgh</b>\nij\nkl\nmn"), false);
  TfrxTextPlacement p;
  e.PlaceLines(TfrxHAlign::haLeft, TfrxVAlign::vaTop, p);
  // The bold tag splits the first line into two runs where the attributes change. The trailing
  // space stays in the first run, so it holds 5 characters.
  ASSERT_EQ(p.Runs.size(), 5u);  // "abcd ", "efgh", "ij", "kl", "mn"
  EXPECT_EQ(p.Runs[0].X, 10);
  EXPECT_EQ(p.Runs[0].Y, 20);
  // 5 characters × 8 units × scale 2 = 80 device units, so the bold run starts at 10 + 80 = 90.
  EXPECT_EQ(p.Runs[0].Width, 5 * 16);
  EXPECT_EQ(p.Runs[1].X, 10 + 5 * 16);
  EXPECT_EQ(p.Runs[1].Font.Style, kFontBold);
  EXPECT_EQ(p.Runs[1].Font.Height, -27);  // -round(10 * 2 * 96 / 72)
  // Run 4 is on the fourth line, three pitches below run 0. Each pitch is 15.28 × 2, which is
  // about 91.7; the tolerance of 1 absorbs rounding of each line's position.
  EXPECT_NEAR(p.Runs[4].Y - p.Runs[0].Y, 3 * 2 * 15.28, 1);
  e.PlaceLines(TfrxHAlign::haRight, TfrxVAlign::vaBottom, p);
  // With right and bottom alignment, the last run ends exactly at the device rectangle's right
  // edge, 210.
  EXPECT_EQ(p.Runs[4].X + p.Runs[4].Width, 210);
}

// Lines are placed (and measured for the widest) with the widths measured
// while breaking their paragraphs. Placing them again after the settings were
// given anew measures afresh: both placements must be the same, at the scales
// the writers use, for every alignment, font, spacing and way of breaking.
TEST(MemoDrawing, PlacementReusingTheBreakWidthsEqualsAFreshOne) {
  // One guard covers every case. Each case still builds its own engine so that no measured widths
  // carry over.
  auto guard = TfrxDrawText::Guard();
  struct Case {
    const char* font;
    int size;
    std::uint8_t style;
    const char* text;
    TfrxHAlign h;
    TfrxVAlign v;
    double scale, charSpacing, gap;
    int rotation;
    bool tags, wrap, wysiwyg, wordBreak;
  };
  const Case cases[] = {
      {"Arial", 10, 0, "Row 17 item 3 value 512", TfrxHAlign::haLeft, TfrxVAlign::vaTop, 6.25, 0, 0, 0, false,
       true, true, false},
      {"Arial", 10, kFontBold, "Row 17 item 3 value 512", TfrxHAlign::haRight, TfrxVAlign::vaCenter, 6.25, 0,
       0, 0, false, true, true, false},
      {"Times New Roman", 12, kFontItalic, "Total: 1,234.50", TfrxHAlign::haCenter, TfrxVAlign::vaBottom,
       6.25, 0, 0, 0, false, true, true, false},
      {"Courier New", 9, 0, "fits", TfrxHAlign::haBlock, TfrxVAlign::vaTop, 6.25, 0, 3, 0, false, true, true, false},
      {"Arial", 10, 0, "spaced out", TfrxHAlign::haLeft, TfrxVAlign::vaTop, 6.25, 1.5, 0, 0, false, true,
       true, false},
      {"Arial", 10, 0, "at screen scale", TfrxHAlign::haRight, TfrxVAlign::vaTop, 1, 0, 0, 0, false, true,
       true, false},
      {"Arial", 10, 0, "not wysiwyg", TfrxHAlign::haCenter, TfrxVAlign::vaCenter, 2, 0, 0, 0, false, true,
       false, false},
      {"Arial", 10, 0, "turned", TfrxHAlign::haLeft, TfrxVAlign::vaTop, 6.25, 0, 0, 90, false, true, true, false},
      {"Arial", 10, 0, "a < b but no tags", TfrxHAlign::haLeft, TfrxVAlign::vaTop, 6.25, 0, 0, 0, true, true,
       true, false},
      {"Arial", 10, 0, "<b>tagged</b> text", TfrxHAlign::haLeft, TfrxVAlign::vaTop, 6.25, 0, 0, 0, true, true,
       true, false},
      {"Arial", 10, 0, "no wrapping at all, however long the line is", TfrxHAlign::haLeft, TfrxVAlign::vaTop,
       6.25, 0, 0, 0, false, false, true, false},
      {"Arial", 10, 0, "a line long enough to be broken into several lines here", TfrxHAlign::haRight,
       TfrxVAlign::vaTop, 6.25, 0, 0, 0, false, true, true, false},
      {"Arial", 10, 0, "two\nparagraphs", TfrxHAlign::haLeft, TfrxVAlign::vaTop, 6.25, 0, 0, 0, false, true,
       true, false},
      {"Arial", 10, 0, "x", TfrxHAlign::haRight, TfrxVAlign::vaTop, 6.25, 0, 0, 0, false, true, true, false},
      {"Arial", 10, 0, "", TfrxHAlign::haLeft, TfrxVAlign::vaTop, 6.25, 0, 0, 0, false, true, true, false},
      // Wrapped paragraphs: every line is placed with widths kept from
      // breaking its paragraph.
      {"Arial", 10, 0, "a long paragraph wrapped onto several lines, justified to both edges\n\nand one more",
       TfrxHAlign::haBlock, TfrxVAlign::vaCenter, 6.25, 0, 3, 0, false, true, true, false},
      {"Times New Roman", 11, kFontBold, "centred text in a narrow memo with spacing between letters",
       TfrxHAlign::haCenter, TfrxVAlign::vaBottom, 6.25, 1.5, 0, 0, false, true, true, false},
      {"Arial", 10, 0, "Row 123456 item 4 value 999 and some more words", TfrxHAlign::haRight, TfrxVAlign::vaTop,
       6.25, 0, 0, 90, false, true, true, false},
      {"Arial", 10, 0, "Supercalifragilisticexpialidocious-and-even-longer-words-without-any-spaces-at-all",
       TfrxHAlign::haLeft, TfrxVAlign::vaTop, 6.25, 0, 0, 0, false, true, true, false},
      {"Arial", 10, 0, "not wysiwyg and wrapped over more than one line at a scale of two", TfrxHAlign::haRight,
       TfrxVAlign::vaTop, 2, 0, 0, 0, false, true, false, false},
      {"Arial", 10, 0, "wrapped at screen scale, with the lines placed one by one", TfrxHAlign::haLeft,
       TfrxVAlign::vaTop, 1, 0, 0, 0, false, true, true, false},
      {"Arial", 10, 0, "a < b, and the tags allowed, over two lines or more", TfrxHAlign::haLeft,
       TfrxVAlign::vaTop, 6.25, 0, 0, 0, true, true, true, false},
      // Surrogate pairs that may be cut at a line end, with and without
      // character spacing.
      {"Arial", 10, 0,
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98"
       "\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F"
       "\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80 x",
       TfrxHAlign::haLeft, TfrxVAlign::vaTop, 6.25, 0, 0, 0, false, true, true, false},
      {"Arial", 10, 0,
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98"
       "\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F"
       "\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80 x",
       TfrxHAlign::haRight, TfrxVAlign::vaTop, 6.25, 4, 0, 0, false, true, true, false},
      // A pair fits but the spacing after its second half does not: the
      // halves land on two lines.
      {"Arial", 10, 0, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", TfrxHAlign::haLeft,
       TfrxVAlign::vaTop, 6.25, 100, 0, 0, false, true, true, false},
      // Word break: a hyphenated line carries a hyphen the paragraph had not.
      {"Arial", 10, 0,
       "\xD0\x94\xD0\xBE\xD1\x81\xD1\x82\xD0\xBE\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x87"
       "\xD0\xB0\xD1\x82\xD0\xB5\xD0\xBB\xD1\x8C\xD0\xBD\xD0\xBE\xD1\x81\xD1\x82\xD0\xB8 "
       "\xD0\xBF\xD1\x80\xD0\xB5\xD0\xB4\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBD\xD0\xB8\xD0\xBC\xD0\xB0"
       "\xD1\x82\xD0\xB5\xD0\xBB\xD1\x8C\xD1\x81\xD1\x82\xD0\xB2\xD0\xBE\xD0\xB2\xD0\xB0\xD0\xBB"
       "\xD0\xBE\xD1\x81\xD1\x8C \xD0\xBD\xD0\xB5\xD0\xBF\xD1\x80\xD0\xB5\xD0\xB4\xD1\x81\xD0\xBA"
       "\xD0\xB0\xD0\xB7\xD1\x83\xD0\xB5\xD0\xBC\xD0\xBE",
       TfrxHAlign::haBlock, TfrxVAlign::vaTop, 6.25, 0, 0, 0, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TfrxDrawText e;
    e.ApplyFont(c.font, c.size, c.style, 1, clBlack);
    e.ApplyOptions(c.wrap, c.tags, c.rotation, c.wysiwyg, true, c.wordBreak, false);
    // The layout box is 138 by 19 units. The device box is truncated after scaling; at 6.25 that
    // is 250, 250, 1112 and 368, since 1112.5 and 368.75 are cut down.
    const TRect layout{40, 40, 178, 59};
    const TRect device{int(40 * c.scale), int(40 * c.scale), int(178 * c.scale), int(59 * c.scale)};
    e.ApplyBounds(layout, device, 1, c.scale, c.scale);
    e.ApplySpacing(2, c.charSpacing, c.gap);
    e.BreakText(U(c.text), false);
    TfrxTextPlacement reused, fresh;
    // This first placement uses the widths kept from BreakText. The widest line is read before the
    // spacing is given again.
    e.PlaceLines(c.h, c.v, reused);
    const double widest = e.WidestLine();
    // Giving the spacing again drops what was measured while breaking.
    e.ApplySpacing(2, c.charSpacing, c.gap);
    e.PlaceLines(c.h, c.v, fresh);
    EXPECT_EQ(widest, e.WidestLine());
    ASSERT_EQ(reused.Runs.size(), fresh.Runs.size());
    for (std::size_t i = 0; i < fresh.Runs.size(); ++i) {
      const TfrxTextRun &a = reused.Runs[i], &b = fresh.Runs[i];
      // Every run field that positions text is compared. The font is compared as its TFontDesc
      // plus its colour, because the colour is checked on its own.
      EXPECT_EQ(std::tie(a.Line, a.Start, a.Length, a.X, a.Y, a.AdvanceStart, a.Width),
                std::tie(b.Line, b.Start, b.Length, b.X, b.Y, b.AdvanceStart, b.Width));
      EXPECT_TRUE(static_cast<const TFontDesc&>(a.Font) == static_cast<const TFontDesc&>(b.Font));
      EXPECT_EQ(a.Font.Color, b.Font.Color);
    }
    // The per-character advances handed to writers must also be identical, not only the run
    // totals.
    EXPECT_EQ(reused.Advances, fresh.Advances);
  }
}

// ---- the reference sheet ----------------------------------------------------------------------------

TBitmap RenderMemoSheet() {
  // The scene's bitmap is not used. Every view is painted onto the separate sheet below, which is
  // 640 by 420 units at scale 1.25, giving 800 by 525 pixels.
  Scene s(640, 560);
  const char* para =
      "Lapora lays out <b>bold</b>, <i>italic</i>, <u>underlined</u> and <strike>struck</strike> text, "
      "<font color=\"#C00000\">red</font> and <font color=navy>navy</font>, H<sub>2</sub>O and "
      "x<sup>2</sup>.";
  const char* plain = "The quick brown fox jumps over the lazy dog near the river bank.";
  struct Item {
    const char* text;
    TfrxHAlign h;
    TfrxVAlign v;
    int rotation;
    bool tags;
  };
  const Item items[] = {
      {plain, TfrxHAlign::haLeft, TfrxVAlign::vaTop, 0, false},
      {plain, TfrxHAlign::haRight, TfrxVAlign::vaCenter, 0, false},
      {plain, TfrxHAlign::haCenter, TfrxVAlign::vaBottom, 0, false},
      {plain, TfrxHAlign::haBlock, TfrxVAlign::vaTop, 0, false},
      {para, TfrxHAlign::haLeft, TfrxVAlign::vaTop, 0, true},
      {"Rotated 90", TfrxHAlign::haLeft, TfrxVAlign::vaTop, 90, false},
      {"Rotated 180", TfrxHAlign::haLeft, TfrxVAlign::vaTop, 180, false},
      {"Rotated 270", TfrxHAlign::haLeft, TfrxVAlign::vaTop, 270, false},
      {"Rotated 30 degrees", TfrxHAlign::haLeft, TfrxVAlign::vaTop, 30, false},
      {"שלום עולם, text (1)", TfrxHAlign::haRight, TfrxVAlign::vaTop, 0, false},
      {"Съешь же ещё этих мягких французских булок", TfrxHAlign::haLeft, TfrxVAlign::vaTop, 0, false},
      {"First paragraph indented.\nSecond one too, also wrapped.", TfrxHAlign::haLeft, TfrxVAlign::vaTop, 0,
       false},
  };
  // There are 12 items in 3 rows of 4. Columns start every 156 units from 10, so the last column
  // ends at 478 + 150 = 628. Rows start every 130 units from 10, so the last row ends at 270 + 120
  // = 390. Both fit inside the 640 by 420 sheet.
  const int cols = 4, w = 150, h = 120;
  for (int i = 0; i < int(std::size(items)); ++i) {
    const Item& it = items[i];
    // For example, i = 5 is column 1 of row 1, which places it at (166, 140).
    TfrxMemoView* m = s.Memo(it.text, 10 + (i % cols) * (w + 6), 10 + (i / cols) * (h + 10), w, h);
    m->HAlign = it.h;
    m->VAlign = it.v;
    m->Rotation = it.rotation;
    m->AllowHTMLTags = it.tags;
    m->Frame()->Typ = ftLeft | ftRight | ftTop | ftBottom;
    m->Frame()->SetColor(RGB(0, 0, 160));
    // These indices refer to positions in items: 9 is the Hebrew line, 10 the Russian line, 11 the
    // two paragraphs, and 3 the justified plain text. Reordering items breaks these settings.
    if (i == 9) m->RTLReading = true;
    if (i == 10) {
      m->WordBreak = true;
      m->Font()->SetName("Times New Roman");
      m->Font()->SetSize(12);
    }
    if (i == 11) {
      m->ParagraphGap = 16;
      m->Underlines = true;
      m->Font()->SetName("Courier New");
    }
    if (i == 3) m->SetColor(RGB(240, 240, 200));
  }
  const double scale = 1.25;
  TBitmap sheet(int(640 * scale), int(420 * scale), TPixelFormat::pf24bit, clWhite);
  TCanvas canvas(sheet);
  for (TfrxComponent* c : s.page->AllObjects())
    if (auto* v = dynamic_cast<TfrxView*>(c)) v->PaintView(canvas, scale, scale, 0, 0);
  return sheet;
}

TEST(MemoSheet, MatchesTheKeptImage) {
  const std::string reference = std::string(LAPORA_SOURCE_DIR) + "/tests/prepared/data/memo_sheet.png";
  TBitmap sheet = RenderMemoSheet();
  // The actual image is always written to the build directory for inspection. When the variable is
  // set, to any value, the reference is overwritten before it is loaded, so that run compares the
  // sheet with itself.
  SaveFile(std::string(LAPORA_BINARY_DIR) + "/memo_sheet_actual.png", EncodePng(sheet));
  if (std::getenv("LAPORA_UPDATE_REFERENCE")) SaveFile(reference, EncodePng(sheet));
  TGraphic ref = LoadGraphicFile(reference);
  ASSERT_EQ(ref.Width(), sheet.Width());
  ASSERT_EQ(ref.Height(), sheet.Height());
  // Glyph rasters may differ a little between font library versions.
  long long differing = 0;
  for (int y = 0; y < sheet.Height(); ++y)
    for (int x = 0; x < sheet.Width(); ++x) {
      // The comparison uses the largest difference among the three channels of each pixel. A pixel
      // counts as differing only when that difference is over 48.
      const TColor a = sheet.Color(x, y), b = ref.Bitmap->Color(x, y);
      const int d = std::max({std::abs(GetRValue(a) - GetRValue(b)), std::abs(GetGValue(a) - GetGValue(b)),
                              std::abs(GetBValue(a) - GetBValue(b))});
      differing += d > 48;
    }
  // Fewer than 1 pixel in 200 may differ. For an 800 by 525 sheet that is under 2100 pixels.
  EXPECT_LT(differing, (long long)sheet.Width() * sheet.Height() / 200) << differing << " pixels differ";
}

}  // namespace
}  // namespace lapora
