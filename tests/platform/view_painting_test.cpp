/*
 * Tests the view painting helpers by painting onto small bitmaps filled with a distinctive
 * background and checking chosen pixels or rectangles for exact colours. AllOf and NoneOf scan
 * half-open rectangles, and Frame gives every side the same colour, width and style. The tests
 * cover the rounding helpers, device rectangles with drop shadows, fill and frame geometry, and
 * gradient, glass and hatch fills. They also cover lines, arrow heads, shapes, and picture
 * placement and drawing with transparency and clipping.
 */
#include "platform/view_painting.h"

#include <gtest/gtest.h>

namespace lapora {
namespace {

// A background colour that no test paints, so any untouched pixel is recognisable.
constexpr TColor kBg = 0x123456;

// Right and bottom are exclusive, and an empty rectangle counts as matching.
bool AllOf(const TBitmap& b, TRect r, TColor c) {
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x)
      if (b.Color(x, y) != c) return false;
  return true;
}

bool NoneOf(const TBitmap& b, TRect r, TColor c) {
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x)
      if (b.Color(x, y) == c) return false;
  return true;
}

TFrameParams Frame(std::uint8_t typ, double width, TFrameLineKind style = TFrameLineKind::Solid) {
  TFrameParams f;
  f.Typ = typ;
  f.Width = width;
  f.Style = style;
  for (TFrameLineParams* l : {&f.LeftLine, &f.TopLine, &f.RightLine, &f.BottomLine})
    *l = {clBlack, width, style};
  return f;
}

// RoundEven rounds halves to the even neighbour. MulDiv rounds halves away from zero, computes
// 2·10^9·3 / 4 without overflow, and returns -1 for a zero divisor.
TEST(ViewPainting, RoundingHelpers) {
  EXPECT_EQ(RoundEven(0.5), 0);
  EXPECT_EQ(RoundEven(1.5), 2);
  EXPECT_EQ(RoundEven(-2.5), -2);
  EXPECT_EQ(MulDiv(1, 3, 2), 2);
  EXPECT_EQ(MulDiv(-1, 3, 2), -2);
  EXPECT_EQ(MulDiv(2000000000, 3, 4), 1500000000);
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

TEST(ViewPainting, DropShadowCoversColumnsAndRowsBesideTheView) {
  TFrameParams f;
  f.DropShadow = true;
  f.ShadowWidth = 4;
  f.ShadowColor = clBlack;
  TDeviceRect d = PrepareDeviceRect(10, 10, 50, 40, 1, 1, 0, 0, f);
  // The shadow takes 4 pixels from the 50 × 40 view, so the frame ends at 56,46. The shadow then
  // fills columns 56..59 and rows 46..49, starting 4 pixels in from the view's top and left.
  EXPECT_EQ(d.X1, 56);
  EXPECT_EQ(d.Y1, 46);
  TBitmap bmp(80, 80, TPixelFormat::pf24bit, kBg);
  TCanvas c(bmp);
  PaintFrameRect(c, d.X, d.Y, d.X1, d.Y1, 1, 1, f);
  EXPECT_TRUE(AllOf(bmp, {56, 14, 60, 46}, clBlack));
  EXPECT_TRUE(AllOf(bmp, {14, 46, 60, 50}, clBlack));
  EXPECT_TRUE(NoneOf(bmp, {56, 0, 60, 14}, clBlack));
  EXPECT_TRUE(NoneOf(bmp, {0, 46, 14, 50}, clBlack));
  EXPECT_TRUE(NoneOf(bmp, {10, 10, 56, 46}, clBlack));
}

TEST(ViewPainting, FillWidensUnderFrameLines) {
  const struct {
    double width;
    TRect expect;
  } cases[] = {{1, {10, 10, 31, 21}}, {3, {8, 8, 33, 23}}, {2, {9, 9, 31, 21}}};
  // On a 10,10..30,20 fill, width 1 adds one pixel on the right and bottom only. Width 2 widens
  // each side by 1, and width 3 by 2 on the near sides and 3 on the far sides.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.width);
    EXPECT_EQ(FillRectUnderFrame(10, 10, 30, 20, 1, 1, Frame(15, k.width)), k.expect);
  }
  // Only the side that has a line is widened.
  EXPECT_EQ(FillRectUnderFrame(10, 10, 30, 20, 1, 1, Frame(kFrameLeft, 3)), (TRect{8, 10, 30, 20}));
}

// 512 pixels in 256 strips gives 2 pixels per strip: columns 0..1 are black, 2 is 1,1,1, and
// 510..511 are white.
TEST(ViewPainting, HorizontalGradientPaints256Strips) {
  TBitmap bmp(512, 4, TPixelFormat::pf24bit, kBg);
  TCanvas c(bmp);
  PaintGradientFillRect(c, 0, 0, 512, 4, clBlack, clWhite, TGradientKind::Horizontal);
  EXPECT_EQ(bmp.Color(0, 0), clBlack);
  EXPECT_EQ(bmp.Color(1, 3), clBlack);
  EXPECT_EQ(bmp.Color(2, 0), RGB(1, 1, 1));
  EXPECT_EQ(bmp.Color(510, 0), clWhite);
  EXPECT_EQ(bmp.Color(511, 0), clWhite);
  EXPECT_EQ(bmp.Color(509, 0), RGB(254, 254, 254));
  // Components wrap modulo 256 on the way (negative deltas allowed).
  EXPECT_EQ(GradientStep(RGB(200, 0, 0), RGB(100, 0, 0), 255, 255), RGB(100, 0, 0));
}

// For each kind, the point where the fill starts must be mostly red and the middle mostly blue.
TEST(ViewPainting, GradientKindsMeetInTheMiddle) {
  const struct {
    TGradientKind kind;
    TPoint outer, inner;
  } cases[] = {{TGradientKind::Vertical, {50, 0}, {50, 99}},
               {TGradientKind::VertCenter, {50, 0}, {50, 50}},
               {TGradientKind::HorizCenter, {0, 50}, {50, 50}},
               {TGradientKind::Rectangle, {0, 0}, {50, 50}},
               {TGradientKind::Elliptic, {0, 0}, {50, 50}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(int(k.kind));
    TBitmap bmp(100, 100, TPixelFormat::pf24bit, kBg);
    TCanvas c(bmp);
    PaintGradientFillRect(c, 0, 0, 100, 100, clRed, clBlue, k.kind);
    TColor outer = bmp.Color(k.outer.X, k.outer.Y), inner = bmp.Color(k.inner.X, k.inner.Y);
    EXPECT_GT(GetRValue(outer), 200);
    EXPECT_GT(GetBValue(inner), 200);
    EXPECT_FALSE(AllOf(bmp, {0, 0, 100, 100}, kBg));
  }
  TBitmap thin(10, 10, TPixelFormat::pf24bit, kBg);
  TCanvas c(thin);
  PaintGradientFillRect(c, 0, 0, 10, 1, clRed, clBlue, TGradientKind::VertCenter);
  // A centre gradient only 1 pixel high is expected to paint nothing.
  EXPECT_TRUE(AllOf(thin, {0, 0, 10, 10}, kBg));
}

TEST(ViewPainting, GlassFillPaintsLightHalf) {
  // The light colour mixes halfway towards white: 0.5 × 255 = 127.5, which rounds to 128.
  EXPECT_EQ(GlassLightColor(clBlack, 0.5), RGB(128, 128, 128));
  const struct {
    TGlassKind kind;
    TRect light, dark;
  } cases[] = {{TGlassKind::Vertical, {0, 0, 10, 20}, {10, 0, 20, 20}},
               {TGlassKind::Horizontal, {0, 0, 20, 10}, {0, 10, 20, 20}},
               {TGlassKind::VerticalMirror, {10, 0, 20, 20}, {0, 0, 10, 20}},
               {TGlassKind::HorizontalMirror, {0, 10, 20, 20}, {0, 0, 20, 10}}};
  for (const auto& k : cases) {
    TBitmap bmp(20, 20, TPixelFormat::pf24bit, kBg);
    TCanvas c(bmp);
    PaintGlassFillRect(c, 0, 0, 20, 20, clBlack, 0.5, k.kind, false);
    EXPECT_TRUE(AllOf(bmp, k.light, RGB(128, 128, 128))) << int(k.kind);
    EXPECT_TRUE(AllOf(bmp, k.dark, clBlack)) << int(k.kind);
  }
}

// The hatch goes in the fore colour over the back colour, stays within 0..16, and leaves the brush
// solid afterwards.
TEST(ViewPainting, BrushFillHatchKeepsBackColourInGaps) {
  TBitmap bmp(20, 20, TPixelFormat::pf24bit, kBg);
  TCanvas c(bmp);
  PaintBrushFillRect(c, 0, 0, 16, 16, TCanvasBrushStyle::Vertical, clYellow, clRed);
  EXPECT_EQ(bmp.Color(7, 3), clRed);
  EXPECT_EQ(bmp.Color(3, 3), clYellow);
  EXPECT_EQ(bmp.Color(16, 3), kBg);
  EXPECT_EQ(c.Brush.Style, TCanvasBrushStyle::Solid);
}

TEST(ViewPainting, DottedFrameOfWidthThreeIsThreeDottedLines) {
  TBitmap bmp(60, 60, TPixelFormat::pf24bit, clWhite);
  TCanvas c(bmp);
  c.OpaqueBackground = false;
  PaintFrameRect(c, 10, 10, 50, 50, 1, 1, Frame(kFrameTop, 3, TFrameLineKind::Dot));
  // Rows 9, 10 and 11 carry the same dots; rows 8 and 12 nothing.
  for (int y : {9, 10, 11}) {
    // Columns 10 and 16 carry dots, and column 13 is a gap.
    EXPECT_EQ(bmp.Color(10, y), clBlack);
    EXPECT_EQ(bmp.Color(13, y), clWhite);
    EXPECT_EQ(bmp.Color(16, y), clBlack);
  }
  EXPECT_TRUE(AllOf(bmp, {0, 8, 60, 9}, clWhite));
  EXPECT_TRUE(AllOf(bmp, {0, 12, 60, 13}, clWhite));
}

TEST(ViewPainting, FrameStylesPaintTheirSides) {
  // Every line kind up to Square must put ink near all four sides and leave the inside white.
  for (int s = 0; s <= int(TFrameLineKind::Square); ++s) {
    SCOPED_TRACE(s);
    TBitmap bmp(60, 60, TPixelFormat::pf24bit, clWhite);
    TCanvas c(bmp);
    TFrameParams f = Frame(15, 2, TFrameLineKind(s));
    PaintFrameRect(c, 10, 10, 50, 50, 1, 1, f);
    EXPECT_FALSE(AllOf(bmp, {0, 0, 60, 15}, clWhite));   // top
    EXPECT_FALSE(AllOf(bmp, {0, 45, 60, 60}, clWhite));  // bottom
    EXPECT_FALSE(AllOf(bmp, {0, 0, 15, 60}, clWhite));   // left
    EXPECT_FALSE(AllOf(bmp, {45, 0, 60, 60}, clWhite));  // right
    EXPECT_TRUE(AllOf(bmp, {15, 15, 45, 45}, clWhite));  // inside
  }
  // A double frame draws two lines w apart on each side of the position.
  TBitmap bmp(60, 60, TPixelFormat::pf24bit, clWhite);
  TCanvas c(bmp);
  PaintFrameRect(c, 10, 10, 50, 50, 1, 1, Frame(15, 1, TFrameLineKind::Double));
  // With width 1 on y = 10, the two lines land on rows 9 and 11.
  EXPECT_EQ(bmp.Color(30, 9), clBlack);
  EXPECT_EQ(bmp.Color(30, 10), clWhite);
  EXPECT_EQ(bmp.Color(30, 11), clBlack);
}

TEST(ViewPainting, ThickLineDrawsWLines) {
  TBitmap bmp(30, 30, TPixelFormat::pf24bit, clWhite);
  TCanvas c(bmp);
  ThickLine(c, 5, 10, 25, 10, 4);
  // Width 4 centred on y = 10 covers rows 8..11.
  EXPECT_TRUE(AllOf(bmp, {5, 8, 25, 12}, clBlack));
  EXPECT_TRUE(AllOf(bmp, {5, 12, 25, 13}, clWhite));
  EXPECT_TRUE(AllOf(bmp, {5, 7, 25, 8}, clWhite));
}

TEST(ViewPainting, ArrowHeadGeometry) {
  // Length 20 and half-width 5 on a horizontal line ending at 100,50 put the base at x = 80 and
  // the points at y = 45 and 55.
  TArrowHeadPoints h = ArrowHeadPoints(0, 50, 100, 50, 5, 20);
  EXPECT_NEAR(h.P1.X, 80, 1e-9);
  EXPECT_NEAR(h.P1.Y, 45, 1e-9);
  EXPECT_NEAR(h.P2.Y, 55, 1e-9);
  h = ArrowHeadPoints(100, 50, 0, 50, 5, 20);  // head on the left
  EXPECT_NEAR(h.P1.X, 20, 1e-9);
  h = ArrowHeadPoints(50, 0, 50, 100, 5, 20);  // vertical, head at the bottom
  EXPECT_NEAR(h.P1.Y, 80, 1e-9);
  EXPECT_NEAR(h.P1.X, 45, 1e-9);
  // A 30-40-50 line: 10 back from 30,40 is 30 - 6, 40 - 8 = 24,32.
  h = ArrowHeadPoints(0, 0, 30, 40, 6, 10);  // diagonal: base 10 back along the line
  EXPECT_NEAR((h.P1.X + h.P2.X) / 2, 24, 1e-9);
  EXPECT_NEAR((h.P1.Y + h.P2.Y) / 2, 32, 1e-9);
}

TEST(ViewPainting, RoundRectangleShapeWithCurveZero) {
  TBitmap bmp(120, 80, TPixelFormat::pf24bit, kBg);
  TCanvas c(bmp);
  PaintShape(c, TShapeKind::RoundRectangle, 0, 0, 100, 60, 1, 0, clBlack, 1, TFrameLineKind::Solid,
             TCanvasBrushStyle::Solid, clLime);
  // Corner diameter 15: the top edge starts about 7 pixels in.
  EXPECT_EQ(bmp.Color(1, 0), kBg);
  EXPECT_EQ(bmp.Color(8, 0), clBlack);
  EXPECT_EQ(bmp.Color(50, 30), clLime);
  EXPECT_EQ(bmp.Color(100, 30), clBlack);
}

// A clear brush leaves the centre untouched, and only the outline is drawn.
TEST(ViewPainting, ShapeWithClearFillShowsOnlyOutline) {
  TBitmap bmp(50, 50, TPixelFormat::pf24bit, kBg);
  TCanvas c(bmp);
  PaintShape(c, TShapeKind::Ellipse, 0, 0, 40, 40, 1, 0, clRed, 1, TFrameLineKind::Solid,
             TCanvasBrushStyle::Clear, clNone);
  EXPECT_EQ(bmp.Color(20, 20), kBg);
  EXPECT_EQ(bmp.Color(20, 0), clRed);
}

TEST(ViewPainting, PicturePlacement) {
  // A 200 × 100 picture fitted into 100 × 100 with its aspect kept is 100 × 50, centred on rows
  // 25..75.
  TPicturePlacement p = PlacePicture(0, 0, 100, 100, 200, 100, 1, 1, true, true, true);
  EXPECT_EQ(p.Target, (TRect{0, 25, 100, 75}));
  EXPECT_FALSE(p.Clip);
  p = PlacePicture(10, 10, 110, 60, 200, 100, 1, 1, true, false, false);
  EXPECT_EQ(p.Target, (TRect{10, 10, 110, 60}));
  // Unstretched at scale 2, 40 × 20 becomes 80 × 40, centred at (100 - 80) / 2 = 10 and (100 - 40)
  // / 2 = 30. A clip is expected here, unlike in the first case.
  p = PlacePicture(0, 0, 100, 100, 40, 20, 2, 2, false, false, true);
  EXPECT_EQ(p.Target, (TRect{10, 30, 90, 70}));
  EXPECT_TRUE(p.Clip);
}

TEST(ViewPainting, PaintGraphicHonoursTransparentColour) {
  TGraphic g;
  g.Kind = TGraphicKind::Png;
  g.Bitmap = std::make_shared<TBitmap>(4, 4, TPixelFormat::pf24bit, clRed);
  g.Bitmap->SetPixel(0, 0, clLime);
  for (bool hq : {false, true}) {
    TBitmap bmp(8, 8, TPixelFormat::pf24bit, kBg);
    TCanvas c(bmp);
    // Lime at 0,0 is the transparent colour. Scaled from 4 to 8 it covers 0..1, so 1,1 keeps the
    // background with either quality flag; with clNone the lime is drawn.
    PaintGraphic(c, {0, 0, 8, 8}, g, clLime, true, hq, false);
    EXPECT_EQ(bmp.Color(0, 0), kBg);
    EXPECT_EQ(bmp.Color(1, 1), kBg);
    EXPECT_EQ(bmp.Color(5, 5), clRed);
  }
  TBitmap bmp(8, 8, TPixelFormat::pf24bit, kBg);
  TCanvas c(bmp);
  PaintGraphic(c, {0, 0, 8, 8}, g, clNone, false, true, false);
  EXPECT_EQ(bmp.Color(0, 0), clLime);
}

}  // namespace
}  // namespace lapora

namespace lapora {
namespace {

TEST(ViewPainting, StretchedPictureKeepsAspectAndCentres) {
  TGraphic g;
  g.Kind = TGraphicKind::Bitmap;
  g.Bitmap = std::make_shared<TBitmap>(200, 100, TPixelFormat::pf24bit, clRed);
  TBitmap bmp(120, 120, TPixelFormat::pf24bit, kBg);
  TCanvas c(bmp);
  // The same aspect fit as in PicturePlacement, offset by 10, fills rows 35..85.
  PaintPicture(c, 10, 10, 110, 110, g, 1, 1, true, true, true, clNone, false, false, false);
  EXPECT_TRUE(AllOf(bmp, {10, 35, 110, 85}, clRed));
  EXPECT_TRUE(AllOf(bmp, {10, 10, 110, 35}, kBg));
  EXPECT_TRUE(AllOf(bmp, {10, 85, 110, 110}, kBg));
  // Not stretched: the picture is clipped to the view.
  TBitmap clip(120, 120, TPixelFormat::pf24bit, kBg);
  TCanvas cc(clip);
  PaintPicture(cc, 10, 10, 60, 60, g, 1, 1, false, false, false, clNone, false, false, false);
  EXPECT_TRUE(AllOf(clip, {10, 10, 60, 60}, clRed));
  EXPECT_TRUE(AllOf(clip, {60, 10, 120, 60}, kBg));
  // After drawing, the clip is back to the whole bitmap.
  EXPECT_EQ(cc.ClipRect(), (TRect{0, 0, 120, 120}));
}

TEST(ViewPainting, LineArrowsAtBothEnds) {
  TBitmap bmp(120, 40, TPixelFormat::pf24bit, clWhite);
  TCanvas c(bmp);
  TArrowParams a;
  a.Start = a.End = a.Solid = true;
  // Heads are drawn at the start and at the end, both solid.
  PaintLineArrows(c, 10, 20, 110, 20, 1, a, clBlack, 1);
  EXPECT_EQ(bmp.Color(14, 20), clBlack);   // inside the head at the start
  EXPECT_EQ(bmp.Color(105, 20), clBlack);  // inside the head at the end
  EXPECT_EQ(bmp.Color(60, 20), clWhite);   // the line itself is the frame's job
}

}  // namespace
}  // namespace lapora
