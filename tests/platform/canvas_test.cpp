/*
 * Tests TCanvas drawing on TBitmap by reading back individual pixels. A table of cases covers
 * fills, outlines, pen styles, caps, hatches, ellipses, polygons and clipping. Each case draws
 * onto a fresh 32×32 bitmap filled with kBg and checks chosen points. Further tests cover round
 * rectangles, a raster copy mode, halftone and transparent stretching, text placement and
 * clipping, rotated text, right-to-left reading, and very large coordinates.
 */
#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <functional>

namespace lapora {
namespace {

constexpr TColor kBg = 0x123456;

// Counts pixels of colour c inside r.
int Count(const TBitmap& b, TColor c, TRect r = TRect{0, 0, 1 << 20, 1 << 20}) {
  // The area is clipped to the bitmap first, so the default rectangle of 1<<20 on each side counts
  // the whole bitmap.
  r = IntersectRect(r, TRect{0, 0, b.Width(), b.Height()});
  int n = 0;
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x) n += b.Color(x, y) == c;
  return n;
}

struct PixelCase {
  const char* name;
  std::function<void(TCanvas&)> draw;
  std::vector<std::pair<TPoint, TColor>> expect;
};

// Unless a case changes them, the pen is black and the background is painted opaque.
TEST(Canvas, PixelTable) {
  const std::vector<PixelCase> cases = {
      {"fill rect excludes right and bottom",
       [](TCanvas& c) {
         c.Brush.Color = clRed;
         // The rectangle {2,2,6,5} fills x 2..5 and y 2..4, so (6,4) and (5,5) stay background.
         c.FillRect({2, 2, 6, 5});
       },
       {{{2, 2}, clRed}, {{5, 4}, clRed}, {{6, 4}, kBg}, {{5, 5}, kBg}, {{1, 2}, kBg}}},
      {"rectangle outline one pixel inside the bounds",
       [](TCanvas& c) {
         c.Brush.Color = clBlue;
         // The outline is drawn on the edge pixels from x 2..7 and y 2..6, and the brush fills
         // inside it.
         c.Rectangle(2, 2, 8, 7);
       },
       {{{2, 2}, clBlack},
        {{7, 6}, clBlack},
        {{8, 6}, kBg},
        {{7, 7}, kBg},
        {{3, 3}, clBlue},
        {{6, 5}, clBlue}}},
      {"rectangle with a clear pen is one pixel smaller",
       [](TCanvas& c) {
         c.Pen.Style = TCanvasPenStyle::Clear;
         c.Brush.Color = clBlue;
         // With no pen, the fill covers x 2..6 and y 2..5, one pixel short of the right and bottom
         // of the outlined version.
         c.Rectangle(2, 2, 8, 7);
       },
       {{{2, 2}, clBlue}, {{6, 5}, clBlue}, {{7, 5}, kBg}, {{6, 6}, kBg}}},
      {"line without its last pixel",
       [](TCanvas& c) {
         c.MoveTo(1, 1);
         c.LineTo(9, 1);
       },
       {{{1, 1}, clBlack}, {{8, 1}, clBlack}, {{9, 1}, kBg}}},
      {"dashed pen: 18 on, 6 off, gaps in the background colour",
       [](TCanvas& c) {
         c.Pen.Style = TCanvasPenStyle::Dash;
         c.BackColor = clYellow;
         c.MoveTo(0, 3);
         // The dash pattern repeats every 24 pixels: x 0..17 are black, x 18..23 are the back
         // colour, and x 24 starts again.
         c.LineTo(30, 3);
       },
       {{{0, 3}, clBlack}, {{17, 3}, clBlack}, {{18, 3}, clYellow}, {{23, 3}, clYellow}, {{24, 3}, clBlack}}},
      {"dotted pen in transparent mode leaves gaps",
       [](TCanvas& c) {
         c.Pen.Style = TCanvasPenStyle::Dot;
         c.OpaqueBackground = false;
         c.MoveTo(0, 3);
         // Dots run 3 on and 3 off: x 0..2 are black, x 3..5 are untouched, and x 6 is black.
         c.LineTo(12, 3);
       },
       {{{0, 3}, clBlack}, {{2, 3}, clBlack}, {{3, 3}, kBg}, {{6, 3}, clBlack}}},
      {"wide pen is centred on the line",
       [](TCanvas& c) {
         c.Pen.Width = 3;
         c.Pen.Geometric = true;
         c.Pen.Cap = TPenCap::Flat;
         c.MoveTo(2, 5);
         // Width 3 around y 5 covers rows 4..6. A flat cap stops at x 11, before the end point.
         c.LineTo(12, 5);
       },
       {{{2, 4}, clBlack},
        {{2, 6}, clBlack},
        {{2, 7}, kBg},
        {{2, 3}, kBg},
        {{11, 5}, clBlack},
        {{12, 5}, kBg},
        {{1, 5}, kBg}}},
      {"square caps extend by half the width",
       [](TCanvas& c) {
         c.Pen.Width = 4;
         c.Pen.Geometric = true;
         c.Pen.Cap = TPenCap::Square;
         c.MoveTo(5, 5);
         // Half of width 4 is 2, so the cap extends x from 5..9 to 3..11 and the rows from 3..6.
         c.LineTo(10, 5);
       },
       {{{3, 5}, clBlack},
        {{2, 5}, kBg},
        {{11, 5}, clBlack},
        {{12, 5}, kBg},
        {{5, 3}, clBlack},
        {{5, 7}, kBg}}},
      {"horizontal hatch every eighth row",
       [](TCanvas& c) {
         c.Brush.Style = TCanvasBrushStyle::Horizontal;
         c.Brush.Color = clRed;
         c.OpaqueBackground = false;
         // The horizontal hatch lines fall on rows 7 and 15 of the 16×16 area.
         c.FillRect({0, 0, 16, 16});
       },
       {{{3, 7}, clRed}, {{3, 15}, clRed}, {{3, 6}, kBg}, {{3, 8}, kBg}}},
      {"opaque hatch paints gaps in the background colour",
       [](TCanvas& c) {
         c.Brush.Style = TCanvasBrushStyle::Cross;
         c.Brush.Color = clRed;
         c.BackColor = clWhite;
         c.FillRect({0, 0, 16, 16});
       },
       {{{7, 0}, clRed}, {{0, 7}, clRed}, {{1, 1}, clWhite}}},
      {"ellipse stays inside its bounds",
       [](TCanvas& c) {
         c.Brush.Color = clLime;
         // The ellipse touches x 0..19 and y 0..9 but leaves the corners of its bounds untouched.
         c.Ellipse(0, 0, 20, 10);
       },
       {{{10, 0}, clBlack},
        {{10, 9}, clBlack},
        {{0, 5}, clBlack},
        {{19, 5}, clBlack},
        {{10, 5}, clLime},
        {{0, 0}, kBg},
        {{19, 9}, kBg},
        {{20, 5}, kBg}}},
      {"polygon fill and closing outline",
       [](TCanvas& c) {
         c.Brush.Color = clLime;
         // The closing edge from (2,12) back to (2,2) is drawn, and the vertex (12,12) is painted.
         c.Polygon({{2, 2}, {12, 2}, {12, 12}, {2, 12}});
       },
       {{{2, 2}, clBlack}, {{12, 12}, clBlack}, {{12, 7}, clBlack}, {{7, 7}, clLime}, {{13, 7}, kBg}}},
      {"clip rectangle is intersected and restored",
       [](TCanvas& c) {
         c.Brush.Color = clRed;
         c.SaveClip();
         c.IntersectClipRect({0, 0, 10, 10});
         c.IntersectClipRect({5, 5, 20, 20});
         // The two intersections leave {5,5,10,10}, so only x and y 5..9 turn red.
         c.FillRect({0, 0, 30, 30});
         c.RestoreClip();
         c.Brush.Color = clBlue;
         // After RestoreClip, (21,21) outside the earlier clip is painted again.
         c.FillRect({20, 20, 22, 22});
       },
       {{{5, 5}, clRed}, {{9, 9}, clRed}, {{4, 5}, kBg}, {{10, 9}, kBg}, {{21, 21}, clBlue}}},
  };
  for (const PixelCase& pc : cases) {
    SCOPED_TRACE(pc.name);
    TBitmap bmp(32, 32, TPixelFormat::pf24bit, kBg);
    TCanvas c(bmp);
    pc.draw(c);
    for (const auto& [p, color] : pc.expect)
      EXPECT_EQ(bmp.Color(p.X, p.Y), color) << "at " << p.X << "," << p.Y;
  }
}

TEST(Canvas, RoundRectCornersAreCut) {
  TBitmap bmp(110, 70, TPixelFormat::pf24bit, kBg);
  TCanvas c(bmp);
  c.Brush.Color = clLime;
  // With 30×30 corner rounding the corner pixels stay background, while the middles of the edges
  // get the outline.
  c.RoundRect(0, 0, 100, 60, 30, 30);
  EXPECT_EQ(bmp.Color(0, 0), kBg);
  EXPECT_EQ(bmp.Color(3, 3), kBg);
  EXPECT_EQ(bmp.Color(50, 0), clBlack);
  EXPECT_EQ(bmp.Color(0, 30), clBlack);
  EXPECT_EQ(bmp.Color(99, 30), clBlack);
  EXPECT_EQ(bmp.Color(50, 30), clLime);
}

TEST(Canvas, RasterOpB8074APaintsBrushWhereSourceIsBlack) {
  TBitmap dst(4, 1, TPixelFormat::pf24bit, clBlue);
  TBitmap src(4, 1, TPixelFormat::pf24bit, clWhite);
  src.SetPixel(1, 0, clBlack);
  src.SetPixel(3, 0, clBlack);
  TCanvas c(dst);
  c.Brush.Color = clRed;
  // With this copy mode the brush colour appears only where the source is black. Where the source
  // is white, the destination keeps its colour.
  c.CopyBitmap(0, 0, src, TCopyMode::B8074A);
  EXPECT_EQ(dst.Color(0, 0), clBlue);
  EXPECT_EQ(dst.Color(1, 0), clRed);
  EXPECT_EQ(dst.Color(2, 0), clBlue);
  EXPECT_EQ(dst.Color(3, 0), clRed);
}

TEST(Canvas, HalftoneStretchAveragesAreas) {
  TBitmap src(4, 2, TPixelFormat::pf24bit, clWhite);
  for (int y = 0; y < 2; ++y) {
    src.SetPixel(0, y, clBlack);
    src.SetPixel(2, y, clBlack);
  }
  // Each output pixel averages one black and one white source column, which gives about 128 per
  // channel.
  TBitmap half = StretchBitmap(src, 2, 1);
  EXPECT_NEAR(GetRValue(half.Color(0, 0)), 128, 1);
  EXPECT_NEAR(GetGValue(half.Color(1, 0)), 128, 1);
  // Enlarging keeps solid areas solid.
  TBitmap big = StretchBitmap(src, 40, 20);
  // Scaling by 10 maps source column 0 to x 0..9 and column 1 to x 10..19, so x 3 is black and x
  // 15 is white.
  EXPECT_EQ(big.Color(3, 10), clBlack);
  EXPECT_EQ(big.Color(15, 10), clWhite);
}

TEST(Canvas, TransparentStretchKeepsCanvasUnderTransparentColour) {
  TBitmap src(2, 2, TPixelFormat::pf24bit, clRed);
  src.SetPixel(1, 1, clLime);
  src.Transparent = true;
  src.TransparentColor = clLime;
  TBitmap dst(8, 8, TPixelFormat::pf24bit, kBg);
  TCanvas c(dst);
  // Scaling by 4 maps source pixel (1,1) to 4..7. That pixel has the transparent colour, so (6,6)
  // keeps kBg.
  c.StretchDraw({0, 0, 8, 8}, src);
  EXPECT_EQ(dst.Color(1, 1), clRed);
  EXPECT_EQ(dst.Color(6, 6), kBg);
}

TEST(Canvas, TextIsDrawnInsideItsCellAndClipped) {
  TBitmap bmp(200, 60, TPixelFormat::pf24bit, clWhite);
  TCanvas c(bmp);
  c.Font.Name = "Arial";
  c.Font.Height = -30;
  c.Font.Color = clBlack;
  c.OpaqueBackground = false;
  const int w = c.TextWidth(u"Hello");
  c.TextOut(10, 5, u"Hello");
  const TTextMetric tm = c.GetTextMetrics();
  int dark = 0, outside = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x)
      if (GetRValue(bmp.Color(x, y)) < 128) {
        ++dark;
        if (x < 10 || x > 10 + w || y < 5 || y > 5 + tm.tmHeight) ++outside;
      }
  EXPECT_GT(dark, 50);
  EXPECT_EQ(outside, 0);

  TBitmap clipped(200, 60, TPixelFormat::pf24bit, clWhite);
  TCanvas cc(clipped);
  cc.Font = c.Font;
  cc.OpaqueBackground = false;
  TRect clip{10, 0, 30, 60};
  cc.ExtTextOut(10, 5, ETO_CLIPPED, &clip, u"Hello");
  // Nothing may be drawn right of the clip: the 170×60 area from x 30 must stay entirely white.
  EXPECT_EQ(Count(clipped, clWhite, {30, 0, 200, 60}), 170 * 60);
  EXPECT_LT(Count(clipped, clWhite, {10, 0, 30, 60}), 20 * 60);
}

TEST(Canvas, RotatedTextRunsUpward) {
  TBitmap bmp(80, 200, TPixelFormat::pf24bit, clWhite);
  TCanvas c(bmp);
  c.Font.Height = -24;
  // With this escapement the text runs upward, as the counts below check.
  c.Font.Escapement = 900;
  c.OpaqueBackground = false;
  c.TextOut(10, 190, u"WWWWW");
  // The text goes up from (10, 190) and its cell lies to the right.
  EXPECT_LT(Count(bmp, clWhite, {10, 100, 50, 190}), 40 * 90);
  EXPECT_EQ(Count(bmp, clWhite, {0, 0, 80, 60}), 80 * 60);
  EXPECT_EQ(Count(bmp, clWhite, {0, 0, 9, 200}), 9 * 200);
}

TEST(Canvas, RightToLeftReadingReversesHebrew) {
  // In right-to-left reading the Latin run of "ab alef-bet" moves to the
  // right end: the same pixels as "alef-bet ab" read left to right.
  auto render = [](std::u16string_view s, unsigned options) {
    TBitmap bmp(120, 40, TPixelFormat::pf24bit, clWhite);
    TCanvas c(bmp);
    c.Font.Name = "DejaVu Sans";
    c.Font.Height = -24;
    c.OpaqueBackground = false;
    c.ExtTextOut(5, 5, options, nullptr, s);
    return bmp;
  };
  TBitmap a = render(u"ab \u05D0\u05D1", ETO_RTLREADING);
  TBitmap b = render(u"\u05D0\u05D1 ab", 0);
  TBitmap c = render(u"ab \u05D0\u05D1", 0);
  int diff = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x) diff += a.Color(x, y) != b.Color(x, y);
  EXPECT_EQ(diff, 0);
  int other = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x) other += a.Color(x, y) != c.Color(x, y);
  // Without the reading option, the same string must render differently, so the option has a
  // visible effect.
  EXPECT_GT(other, 0);
}

TEST(Canvas, HugeCoordinatesDoNotHang) {
  TBitmap bmp(16, 16);
  TCanvas c(bmp);
  c.Polygon({{-1000000000, 0}, {1000000000, 5}, {0, 1000000000}});
  c.Ellipse(-100000000, -100000000, 100000000, 100000000);
  c.MoveTo(-2000000000, -2000000000);
  c.LineTo(2000000000, 2000000000);
  // Drawing must finish and stay within the bitmap. The diagonal line through (8,8) is drawn last,
  // so that pixel is black.
  EXPECT_EQ(bmp.Color(8, 8), clBlack);
}

}  // namespace
}  // namespace lapora
