// Views painting themselves onto a canvas, checked by reading pixels back,
// and a sheet of sample views compared with a reference image kept in the
// repository (LAPORA_UPDATE_REFERENCE=1 rewrites it after a deliberate change).
#include "model/view_drawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "platform/picture.h"

namespace lapora {
namespace {

// A dark blue that differs from the default black lines, the white canvas and the fill colours
// used below, so frame pixels can be told apart from everything else.
constexpr TColor kFrameColor = RGB(0, 0, 160);

// A report page with a white canvas to paint its views on.
struct Scene {
  // Each scene starts as an all-white 24-bit bitmap, so any pixel that is not white was painted by
  // the view. bmp is declared before canvas, so it exists when canvas is bound to it.
  explicit Scene(int w = 200, int h = 160) : bmp(w, h, TPixelFormat::pf24bit, clWhite), canvas(bmp) {}
  TfrxReport report;
  // Declared after report, so report is already constructed when the page takes its address.
  TfrxReportPage* page = new TfrxReportPage(&report);
  TBitmap bmp;
  TCanvas canvas;

  template <class V>
  V* Make(double l, double t, double w, double h) {
    // Built with the scene's page as its constructor argument. RenderViewSheet relies on this to
    // find such views again through AllObjects.
    V* v = new V(page);
    // At scale 1 with zero offsets, these page bounds map one-to-one onto device pixels, which is
    // what every expected coordinate below assumes.
    v->SetBounds(l, t, w, h);
    return v;
  }
  TColor At(int x, int y) const { return bmp.Color(x, y); }
  // Pixels of colour c in row y between columns x0 and x1 (excluded).
  int CountRow(int y, int x0, int x1, TColor c) const {
    int n = 0;
    // The comparison adds 1 for each matching pixel and 0 otherwise.
    for (int x = x0; x < x1; ++x) n += At(x, y) == c;
    return n;
  }
  // Offsets are 0, 0, so a view's device position is its bounds multiplied by scale.
  void Paint(TfrxView* v, double scale = 1) { v->PaintView(canvas, scale, scale, 0, 0); }
};

// Picture data is handed to Picture()->Set as a string together with a class name, so the PNG
// bytes are copied into one.
std::string PictureBytes(const TBitmap& b) {
  std::vector<std::uint8_t> png = EncodePng(b);
  return std::string(png.begin(), png.end());
}

// ---- the pixel cases --------------------------------------------------------------------------------

// A table of single views painted at scale 1 on a white canvas; each case
// checks a few pixels that show the rule (colour expected at a point).
struct PixelCase {
  // Streamed with the coordinates when a pixel check fails.
  const char* name;
  // Builds the view on the scene it is given; it may also change the scene first, as the
  // lime-background case does.
  std::function<TfrxView*(Scene&)> make;
  // Each entry is x, y and the colour expected at that pixel.
  std::vector<std::tuple<int, int, TColor>> expect;
};

TEST(ViewDrawingPixels, Table) {
  const std::vector<PixelCase> cases = {
      {"drop shadow of width 4 without frame lines",
       [](Scene& t) {
         // No frame sides are set, so only the shadow bands can darken pixels outside the fill.
         auto* v = t.Make<TfrxMemoView>(10, 10, 50, 40);
         v->Frame()->DropShadow = true;
         return v;
       },
       // X1 = 56, Y1 = 46: right band columns 56..59 from row 14, bottom band
       // rows 46..49 from column 14 to 59.
       {{56, 14, clBlack},
        {59, 45, clBlack},
        {59, 13, clWhite},
        {60, 30, clWhite},
        {55, 30, clWhite},
        {14, 46, clBlack},
        {59, 49, clBlack},
        {13, 49, clWhite},
        {30, 50, clWhite}}},
      {"one-pixel frame: the fill covers X1 and Y1",
       [](Scene& t) {
         auto* v = t.Make<TfrxMemoView>(10, 10, 40, 30);
         v->SetColor(clRed);
         v->Frame()->Typ = ftLeft | ftRight | ftTop | ftBottom;
         // Colour none keeps the lines from covering the fill. The expected pixels therefore show
         // only the fill's extent: columns 10..50 and rows 10..40, one past a width of 40 and a
         // height of 30.
         v->Frame()->SetColor(clNone);
         return v;
       },
       {{10, 10, clRed}, {50, 40, clRed}, {51, 40, clWhite}, {50, 41, clWhite}, {9, 10, clWhite}}},
      {"three-pixel frame: fill 2 further left and up, 3 further right and down",
       [](Scene& t) {
         auto* v = t.Make<TfrxMemoView>(10, 10, 40, 30);
         v->SetColor(clRed);
         v->Frame()->Typ = ftLeft | ftRight | ftTop | ftBottom;
         v->Frame()->SetColor(clNone);
         // Compared with the one-pixel case, red now reaches 8 on the left and top and 52 on the
         // right and bottom, while 7 and 53 stay white.
         v->Frame()->SetWidth(3);
         return v;
       },
       {{8, 8, clRed},
        {7, 20, clWhite},
        {20, 7, clWhite},
        {52, 42, clRed},
        {53, 20, clWhite},
        {20, 43, clWhite}}},
      {"fill only under the frame sides present",
       [](Scene& t) {
         auto* v = t.Make<TfrxMemoView>(10, 10, 40, 30);
         v->SetColor(clRed);
         // With only the right side present, the left edge stays at column 10 and the fill grows
         // only rightwards, to column 52. Row 40 is left white because no bottom side is set.
         v->Frame()->Typ = ftRight;
         v->Frame()->SetColor(clNone);
         v->Frame()->SetWidth(3);
         return v;
       },
       {{10, 10, clRed}, {9, 20, clWhite}, {52, 20, clRed}, {20, 40, clWhite}}},
      {"solid frame lines in the frame colour, square caps meet at the corners",
       [](Scene& t) {
         auto* v = t.Make<TfrxMemoView>(10, 10, 40, 30);
         v->Frame()->Typ = ftLeft | ftRight | ftTop | ftBottom;
         v->Frame()->SetColor(kFrameColor);
         // A 3-pixel line straddles its edge: the left side covers columns 9..11 and the top side
         // rows 9..11. The corners at (9, 9) and (51, 41) are covered too.
         v->Frame()->SetWidth(3);
         return v;
       },
       {{9, 9, kFrameColor},
        {11, 25, kFrameColor},
        {12, 25, clWhite},
        {51, 41, kFrameColor},
        {30, 8, clWhite},
        {30, 9, kFrameColor},
        {30, 11, kFrameColor},
        {30, 12, clWhite},
        {52, 25, clWhite}}},
      {"brush fill with a hatch over its background colour",
       [](Scene& t) {
         auto* v = t.Make<TfrxMemoView>(10, 10, 40, 30);
         // There is no SetFillType call, so the view's default fill is cast to the brush kind.
         auto* f = static_cast<TfrxBrushFill*>(v->Fill());
         f->BackColor = clYellow;
         f->ForeColor = clBlue;
         f->Style = TBrushStyle::bsHorizontal;
         return v;
       },
       // Horizontal hatch lines every 8 device rows; the gaps keep the background.
       {{20, 12, clYellow}, {20, 15, clBlue}, {9, 20, clWhite}}},
      {"glass fill, blend 0.5 on black: the left half grey",
       [](Scene& t) {
         auto* v = t.Make<TfrxMemoView>(10, 10, 40, 30);
         // Vertical orientation splits the view at its middle column, 30. The left half gets the
         // colour blended halfway towards white (128 from 0), and the right half keeps the plain
         // colour. Column 50 and row 40 stay white because there is no frame to extend the fill.
         v->SetFillType(TfrxFillType::ftGlass);
         auto* f = static_cast<TfrxGlassFill*>(v->Fill());
         f->Color = clBlack;
         f->Blend = 0.5;
         f->Orientation = TfrxGlassFillOrientation::foVertical;
         return v;
       },
       {{10, 10, RGB(128, 128, 128)},
        {29, 39, RGB(128, 128, 128)},
        {30, 10, clBlack},
        {49, 39, clBlack},
        {50, 20, clWhite},
        {20, 40, clWhite}}},
      {"glass fill, horizontal mirror: the bottom half light",
       [](Scene& t) {
         auto* v = t.Make<TfrxMemoView>(10, 10, 40, 30);
         v->SetFillType(TfrxFillType::ftGlass);
         auto* f = static_cast<TfrxGlassFill*>(v->Fill());
         f->Color = clBlack;
         // The split is at row 25, midway between 10 and 40: rows 10..24 keep black and rows
         // 25..39 show the lighter grey.
         f->Orientation = TfrxGlassFillOrientation::foHorizontalMirror;
         return v;
       },
       {{20, 24, clBlack}, {20, 25, RGB(128, 128, 128)}, {20, 39, RGB(128, 128, 128)}}},
      {"vertical gradient from red to blue",
       [](Scene& t) {
         // The view is 256 rows tall but the canvas only 160, so only its first 150 rows are
         // visible. Row 159 is step 159 − 10 = 149 of 255.
         auto* v = t.Make<TfrxMemoView>(10, 10, 40, 256);
         v->SetFillType(TfrxFillType::ftGradient);
         auto* f = static_cast<TfrxGradientFill*>(v->Fill());
         f->StartColor = clRed;
         f->EndColor = clBlue;
         f->GradientStyle = TfrxGradientStyle::gsVertical;
         return v;
       },
       {{10, 10, clRed}, {49, 10, clRed}, {10, 159, GradientStep(clRed, clBlue, 149, 255)}}},
      {"vertical centre gradient: start at the edges, end in the middle",
       [](Scene& t) {
         auto* v = t.Make<TfrxMemoView>(10, 10, 40, 20);
         v->SetFillType(TfrxFillType::ftGradient);
         auto* f = static_cast<TfrxGradientFill*>(v->Fill());
         f->StartColor = clRed;
         f->EndColor = clBlue;
         // Rows 10..29: rows 19 and 20 in the middle reach the end colour. Rows 18 and 21, each 8
         // rows in from an edge, both show step 8 of 10, which proves the fill is mirrored.
         f->GradientStyle = TfrxGradientStyle::gsVertCenter;
         return v;
       },
       {{20, 10, clRed},
        {20, 29, clRed},
        {20, 19, clBlue},
        {20, 20, clBlue},
        {20, 18, GradientStep(clRed, clBlue, 8, 10)},
        {20, 21, GradientStep(clRed, clBlue, 8, 10)}}},
      {"dotted frame of width 3: three adjacent one-pixel dotted lines",
       [](Scene& t) {
         auto* v = t.Make<TfrxMemoView>(10, 10, 60, 30);
         v->Frame()->Typ = ftTop;
         v->Frame()->SetColor(kFrameColor);
         v->Frame()->SetStyle(TfrxFrameStyle::fsDot);
         // The top edge is row 10, so the three dotted lines occupy rows 9, 10 and 11. Column 10
         // falls on a dot in each of them.
         v->Frame()->SetWidth(3);
         return v;
       },
       {{10, 9, kFrameColor},
        {10, 10, kFrameColor},
        {10, 11, kFrameColor},
        {10, 8, clWhite},
        {10, 12, clWhite}}},
      {"double frame: two lines 2w apart",
       [](Scene& t) {
         auto* v = t.Make<TfrxMemoView>(20, 20, 60, 30);
         v->Frame()->Typ = ftTop;
         v->Frame()->SetColor(kFrameColor);
         // At the default width the two lines are rows 19 and 21, with row 20 between them left
         // white.
         v->Frame()->SetStyle(TfrxFrameStyle::fsDouble);
         return v;
       },
       {{40, 19, kFrameColor}, {40, 20, clWhite}, {40, 21, kFrameColor}, {40, 22, clWhite}}},
      {"line view 100 wide, 5 high is a horizontal line with an arrow at its end",
       [](Scene& t) {
         auto* v = t.Make<TfrxLineView>(20, 50, 100, 5);
         v->Frame()->SetColor(kFrameColor);
         v->ArrowEnd = true;
         // The view is not Diagonal, so its 5-pixel height is dropped. The line is one pixel thick
         // along row 50, which is why rows 51 and 53 stay white away from the head.
         v->ArrowSolid = true;
         return v;
       },
       // The head sits at (120, 50) with its base 20 pixels back, 5 to either side.
       {{60, 50, kFrameColor},
        {60, 51, clWhite},
        {110, 52, kFrameColor},
        {102, 50, kFrameColor},
        {110, 56, clWhite},
        {60, 53, clWhite}}},
      {"diagonal line with frame colour none paints nothing, arrows neither",
       [](Scene& t) {
         auto* v = t.Make<TfrxLineView>(20, 20, 100, 100);
         v->Diagonal = true;
         v->Frame()->SetColor(clNone);
         v->ArrowStart = true;
         // Even with both arrow options set, colour none must suppress the arrow heads as well as
         // the line.
         v->ArrowSolid = true;
         return v;
       },
       {{20, 20, clWhite}, {70, 70, clWhite}, {22, 30, clWhite}}},
      {"straight line with frame colour none: no arrow heads either",
       [](Scene& t) {
         auto* v = t.Make<TfrxLineView>(20, 50, 100, 0);
         v->Frame()->SetColor(clNone);
         v->ArrowEnd = true;
         v->ArrowSolid = true;
         // The canvas is turned lime first, so any pixel the view touched, white included, would
         // show up.
         t.bmp.Fill(clLime);
         return v;
       },
       {{110, 50, clLime}, {60, 50, clLime}}},
      {"diagonal line three pixels thick",
       [](Scene& t) {
         auto* v = t.Make<TfrxLineView>(20, 20, 100, 100);
         v->Diagonal = true;
         v->Frame()->SetColor(kFrameColor);
         // The diagonal passes through (70, 70). Width 3 covers columns 69..71 in that row, and
         // columns 67 and 73 stay white.
         v->Frame()->SetWidth(3);
         return v;
       },
       {{69, 70, kFrameColor},
        {70, 70, kFrameColor},
        {71, 70, kFrameColor},
        {73, 70, clWhite},
        {67, 70, clWhite}}},
      {"shape with a gradient fill is filled in the gradient's middle colour",
       [](Scene& t) {
         auto* v = t.Make<TfrxShapeView>(20, 20, 60, 40);
         v->SetFillType(TfrxFillType::ftGradient);
         auto* f = static_cast<TfrxGradientFill*>(v->Fill());
         f->StartColor = clWhite;
         f->EndColor = clBlack;
         v->Frame()->SetColor(kFrameColor);
         // Halfway between white and black is 128 on each channel, checked at the centre (50, 40).
         // The outline sits on columns 20 and 80.
         return v;
       },
       {{50, 40, RGB(128, 128, 128)}, {20, 40, kFrameColor}, {80, 40, kFrameColor}, {81, 40, clWhite}}},
      {"shape with a glass fill shows only its outline",
       [](Scene& t) {
         auto* v = t.Make<TfrxShapeView>(20, 20, 60, 40);
         v->SetFillType(TfrxFillType::ftGlass);
         v->Frame()->SetColor(kFrameColor);
         return v;
       },
       {{50, 40, clWhite}, {20, 40, kFrameColor}, {50, 60, kFrameColor}}},
      {"shape with a hatch brush: background colour, then hatch lines in the frame colour",
       [](Scene& t) {
         auto* v = t.Make<TfrxShapeView>(20, 20, 60, 40);
         auto* f = static_cast<TfrxBrushFill*>(v->Fill());
         f->BackColor = clYellow;
         // The table only checks the background and the outside. HatchesAndGradientStrips counts
         // the hatch lines themselves.
         f->Style = TBrushStyle::bsVertical;
         v->Frame()->SetColor(kFrameColor);
         return v;
       },
       {{21, 30, clYellow}, {81, 30, clWhite}}},
  };
  for (const PixelCase& k : cases) {
    // A fresh scene for each case, so paint from one case never shows up in the next.
    Scene t;
    t.Paint(k.make(t));
    for (const auto& [x, y, c] : k.expect) EXPECT_EQ(t.At(x, y), c) << k.name << " at " << x << "," << y;
  }
}

// The table cannot check the hatch stripes and gradient steps one pixel at a time, so they are
// counted and traced here.
TEST(ViewDrawingPixels, HatchesAndGradientStrips) {
  {
    // Vertical hatch in the frame colour over the yellow background of a shape.
    Scene t;
    auto* v = t.Make<TfrxShapeView>(20, 20, 60, 40);
    auto* f = static_cast<TfrxBrushFill*>(v->Fill());
    f->BackColor = clYellow;
    f->Style = TBrushStyle::bsVertical;
    v->Frame()->SetColor(kFrameColor);
    t.Paint(v);
    // Columns 21..79 are the 59 pixels between the outline columns 20 and 80. lines + gaps = 59
    // means no third colour appears, and the 6..9 range allows for where the 8-pixel hatch period
    // starts.
    const int lines = t.CountRow(40, 21, 80, kFrameColor), gaps = t.CountRow(40, 21, 80, clYellow);
    EXPECT_GE(lines, 6);
    EXPECT_LE(lines, 9);
    EXPECT_EQ(lines + gaps, 59);
    // Row 21, just under the top outline, must also hold only hatch or background pixels.
    EXPECT_EQ(t.CountRow(21, 21, 80, kFrameColor) + t.CountRow(21, 21, 80, clYellow), 59);
  }
  {
    // A horizontal gradient across 512 pixels: 256 strips 2 pixels wide.
    Scene t(600, 20);
    auto* v = t.Make<TfrxMemoView>(0, 0, 512, 10);
    v->SetFillType(TfrxFillType::ftGradient);
    auto* f = static_cast<TfrxGradientFill*>(v->Fill());
    f->StartColor = RGB(0, 0, 0);
    f->EndColor = RGB(255, 255, 255);
    t.Paint(v);
    for (int i = 0; i < 256; ++i) {
      // Strip i covers columns 2i and 2i + 1. For example, i = 100 gives columns 200 and 201 in
      // RGB(100, 100, 100). ASSERT stops at the first bad strip instead of reporting hundreds.
      ASSERT_EQ(t.At(2 * i, 5), RGB(i, i, i)) << i;
      ASSERT_EQ(t.At(2 * i + 1, 5), RGB(i, i, i)) << i;
    }
    // With no frame, column 512 (the view's right edge) is not filled.
    EXPECT_EQ(t.At(512, 5), clWhite);
  }
}

// Painting a line view that is not Diagonal rewrites the model as well as the pixels. The 100 × 5
// view becomes 100 × 0 with frame type top, whatever sides were set, and the 4 × 100 view becomes
// 0 wide with frame type left.
TEST(ViewDrawing, StraightLineViewKeepsItsNewGeometry) {
  Scene t;
  auto* h = t.Make<TfrxLineView>(20, 50, 100, 5);
  auto* v = t.Make<TfrxLineView>(150, 10, 4, 100);
  h->Frame()->Typ = ftLeft | ftRight;
  t.Paint(h);
  t.Paint(v);
  EXPECT_EQ(h->Height(), 0);
  EXPECT_EQ(h->Width(), 100);
  EXPECT_EQ(h->Frame()->Typ, ftTop);
  EXPECT_EQ(v->Width(), 0);
  EXPECT_EQ(v->Frame()->Typ, ftLeft);
  // The default frame colour is black, and the line covers exactly columns 20..119 of row 50.
  EXPECT_EQ(t.CountRow(50, 20, 120, clBlack), 100);
  EXPECT_EQ(t.At(150, 60), clBlack);
  EXPECT_EQ(t.At(151, 60), clWhite);
}

TEST(ViewDrawing, RoundRectangleWithoutCurveHasQuarterCorners) {
  // 100 × 60 device pixels: corners of diameter 60 div 4 = 15.
  Scene t;
  auto* v = t.Make<TfrxShapeView>(20, 20, 100, 60);
  v->Shape = TfrxShapeKind::skRoundRectangle;
  v->Frame()->SetColor(kFrameColor);
  t.Paint(v);
  TBitmap expected(200, 160, TPixelFormat::pf24bit, clWhite);
  TCanvas c(expected);
  c.Pen.Color = kFrameColor;
  c.Brush.Style = TCanvasBrushStyle::Clear;
  // The view's outline includes column 120 and row 80, so the expected drawing is given 121 and 81
  // as its far bounds. Every pixel of the canvas is then compared.
  c.RoundRect(20, 20, 121, 81, 15, 15);
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 200; ++x) ASSERT_EQ(t.At(x, y), expected.Color(x, y)) << x << "," << y;
  EXPECT_EQ(t.At(20, 20), clWhite);  // the corner is cut
  EXPECT_EQ(t.At(60, 20), kFrameColor);
}

TEST(ViewDrawing, DoubleFrameShapeIsPaintedTwiceAndRestored) {
  Scene t;
  auto* v = t.Make<TfrxShapeView>(20, 20, 100, 60);
  v->Frame()->SetStyle(TfrxFrameStyle::fsDouble);
  v->Frame()->SetWidth(2);
  v->Frame()->SetColor(kFrameColor);
  t.Paint(v);
  // Outer rectangle at 20 (2 pixels wide: 19..20), inner one 2fw = 4 in (23..24).
  EXPECT_EQ(t.At(20, 50), kFrameColor);
  EXPECT_EQ(t.At(22, 50), clWhite);
  EXPECT_EQ(t.At(24, 50), kFrameColor);
  EXPECT_EQ(t.At(26, 50), clWhite);
  // The remaining checks show that style and bounds read back as they were set, so whatever the
  // inset second pass changes must be undone.
  EXPECT_EQ(t.At(116, 50), kFrameColor);  // inner right: X1 = 120 − 4
  EXPECT_EQ(v->Frame()->Style(), TfrxFrameStyle::fsDouble);
  EXPECT_EQ(v->Left(), 20);
  EXPECT_EQ(v->Top(), 20);
  EXPECT_EQ(v->Width(), 100);
  EXPECT_EQ(v->Height(), 60);
}

// ---- pictures ----------------------------------------------------------------------------------------

TEST(ViewDrawing, PictureSizingModes) {
  // Both pictures are solid red, so each painted picture pixel is red whatever the scaling. wide
  // has a 2:1 aspect ratio.
  TBitmap wide(200, 100, TPixelFormat::pf24bit, clRed);
  TBitmap small(40, 20, TPixelFormat::pf24bit, clRed);
  struct Case {
    const char* name;
    const TBitmap* picture;
    double w, h, scale;
    bool stretched, keep, center;
    // For example, keeping aspect shrinks wide to 100 × 50 in a 100 × 100 view. Centring then adds
    // 25 to the top: rows 45..95. At scale 2, small becomes 80 × 40 at the doubled view origin,
    // (40, 40).
    TRect red;  // device rectangle painted red; the rest of the canvas stays white
  } cases[] = {
      {"stretched, aspect kept, centred", &wide, 100, 100, 1, true, true, true, {20, 45, 120, 95}},
      {"stretched, aspect kept", &wide, 100, 100, 1, true, true, false, {20, 20, 120, 70}},
      {"stretched to the whole view", &wide, 100, 100, 1, true, false, false, {20, 20, 120, 120}},
      {"own size, clipped to the view", &wide, 100, 60, 1, false, true, false, {20, 20, 120, 80}},
      {"own size, centred", &small, 100, 100, 1, false, false, true, {50, 60, 90, 80}},
      {"own size at scale 2", &small, 100, 100, 2, false, false, false, {40, 40, 120, 80}},
  };
  for (const Case& k : cases) {
    Scene t;
    auto* v = t.Make<TfrxPictureView>(20, 20, k.w, k.h);
    v->Picture()->Set("TPngImage", PictureBytes(*k.picture));
    v->Stretched = k.stretched;
    v->KeepAspectRatio = k.keep;
    v->Center = k.center;
    t.Paint(v, k.scale);
    int wrong = 0;
    for (int y = 0; y < t.bmp.Height(); ++y)
      for (int x = 0; x < t.bmp.Width(); ++x) wrong += t.At(x, y) != (k.red.Contains(x, y) ? clRed : clWhite);
    EXPECT_EQ(wrong, 0) << k.name;
  }
}

TEST(ViewDrawing, PictureTransparencyMaskAndBadData) {
  TBitmap pic(10, 10, TPixelFormat::pf24bit, clWhite);
  // A white 10 × 10 picture with a red diagonal.
  for (int i = 0; i < 10; ++i) pic.SetPixel(i, i, clRed);
  {
    // White is the transparent colour: the canvas shows through, the
    // diagonal is painted.
    Scene t;
    // A lime canvas makes the transparent pixels visible.
    t.bmp.Fill(clLime);
    auto* v = t.Make<TfrxPictureView>(20, 20, 10, 10);
    v->Picture()->Set("TPngImage", PictureBytes(pic));
    v->Transparent = true;
    t.Paint(v);
    // (25, 25) is picture pixel (5, 5) on the diagonal. Its neighbour (26, 25) is a white pixel,
    // which the transparent colour lets the lime show through.
    EXPECT_EQ(t.At(25, 25), clRed);
    EXPECT_EQ(t.At(26, 25), clLime);
  }
  {
    // Painting a mask skips the view's background.
    Scene t;
    auto* v = t.Make<TfrxPictureView>(20, 20, 40, 40);
    v->Picture()->Set("TPngImage", PictureBytes(pic));
    v->SetColor(clYellow);
    v->Stretched = false;
    t.Paint(v);
    // Not stretched, the picture fills only 20..29, so (50, 50) shows the view's yellow
    // background.
    EXPECT_EQ(t.At(50, 50), clYellow);
    Scene m;
    auto* mv = m.Make<TfrxPictureView>(20, 20, 40, 40);
    mv->Picture()->Set("TPngImage", PictureBytes(pic));
    mv->SetColor(clYellow);
    mv->Stretched = false;
    mv->DrawAsMask = true;
    m.Paint(mv);
    // In the mask, the same point stays white, yet picture pixel (0, 0) is still painted red.
    EXPECT_EQ(m.At(50, 50), clWhite);
    EXPECT_EQ(m.At(20, 20), clRed);
  }
  {
    // Data that is no picture: the fill and frame are painted, nothing else.
    Scene t;
    auto* v = t.Make<TfrxPictureView>(20, 20, 40, 40);
    // Bytes that do not decode as a picture.
    v->Picture()->Set("TPngImage", std::string("\x89PNG\r\n\x1a\n garbage"));
    v->SetColor(clYellow);
    v->Frame()->Typ = ftTop;
    t.Paint(v);
    EXPECT_EQ(t.At(40, 40), clYellow);
    EXPECT_EQ(t.At(40, 20), clBlack);
    // After the failed decode, no graphic is left behind.
    EXPECT_TRUE(v->Graphic().Empty());
  }
}

// ---- the sample sheet --------------------------------------------------------------------------------

// Every fill, frame style, shape, line and picture mode, each a view on one
// page painted through PaintView at scale 1.25.
TBitmap RenderViewSheet() {
  TfrxReport report;
  auto* page = new TfrxReportPage(&report);
  // Each view is 80 × 56 in a 96 × 72 cell, starting 8 in from the sheet edge.
  constexpr double kCellW = 96, kCellH = 72, kW = 80, kH = 56;
  auto at = [&](auto* v, int col, int row) {
    // For example, column 2, row 1 gives left 8 + 192 = 200 and top 8 + 72 = 80.
    v->SetBounds(8 + col * kCellW, 8 + row * kCellH, kW, kH);
    return v;
  };
  auto framed = [](TfrxView* v) {
    v->Frame()->Typ = ftLeft | ftRight | ftTop | ftBottom;
    v->Frame()->SetColor(kFrameColor);
  };
  // Row 0: brush fills (solid, clear, six hatches).
  for (int i = 0; i < 8; ++i) {
    auto* v = at(new TfrxMemoView(page), i, 0);
    auto* f = static_cast<TfrxBrushFill*>(v->Fill());
    // The loop index is cast straight to the enum, so cell i shows the i-th brush style.
    f->Style = static_cast<TBrushStyle>(i);
    // The solid brush gets a warm colour. Odd hatch cells get no background colour and even ones a
    // light blue.
    f->BackColor = i == 0 ? RGB(255, 230, 150) : (i % 2 ? clNone : RGB(230, 240, 255));
    f->ForeColor = RGB(150, 0, 0);
    framed(v);
  }
  // Row 1: the six gradients, two with drop shadows.
  for (int i = 0; i < 6; ++i) {
    auto* v = at(new TfrxMemoView(page), i, 1);
    v->SetFillType(TfrxFillType::ftGradient);
    auto* f = static_cast<TfrxGradientFill*>(v->Fill());
    f->StartColor = RGB(240, 80, 30);
    f->EndColor = RGB(30, 60, 220);
    f->GradientStyle = static_cast<TfrxGradientStyle>(i);
    framed(v);
    // Only the last two gradients, i = 4 and 5, get shadows.
    v->Frame()->DropShadow = i >= 4;
  }
  // Row 2: glass fills in four orientations, plain and hatched.
  for (int i = 0; i < 8; ++i) {
    auto* v = at(new TfrxMemoView(page), i, 2);
    v->SetFillType(TfrxFillType::ftGlass);
    auto* f = static_cast<TfrxGlassFill*>(v->Fill());
    f->Color = i % 2 ? RGB(30, 110, 40) : RGB(20, 40, 160);
    f->Orientation = static_cast<TfrxGlassFillOrientation>(i % 4);
    // i % 4 cycles through the orientations, so the second four repeat them with a hatch.
    f->Hatch = i >= 4;
  }
  // Row 3: frame styles, width 2; row 4: the same at width 1 with mixed
  // line colours and a shadow.
  for (int i = 0; i < 8; ++i) {
    for (int row = 3; row <= 4; ++row) {
      auto* v = at(new TfrxMemoView(page), i, row);
      framed(v);
      v->Frame()->SetStyle(static_cast<TfrxFrameStyle>(i));
      v->Frame()->SetWidth(row == 3 ? 2 : 1);
      // Row 4 overrides single lines: a red bottom line, a 3-pixel right line, and a shadow on the
      // first cell only.
      if (row == 4) {
        v->Frame()->BottomLine()->Color = clRed;
        v->Frame()->RightLine()->Width = 3;
        v->Frame()->DropShadow = i == 0;
      }
    }
  }
  // Rows 5 and 6: shapes, filled, hatched and with double frames.
  for (int i = 0; i < 7; ++i) {
    for (int row = 5; row <= 6; ++row) {
      auto* v = at(new TfrxShapeView(page), i, row);
      v->Shape = static_cast<TfrxShapeKind>(i);
      v->Frame()->SetColor(row == 5 ? clBlack : kFrameColor);
      v->Frame()->SetWidth(row == 5 ? 2 : 1);
      auto* f = static_cast<TfrxBrushFill*>(v->Fill());
      f->BackColor = RGB(255, 230, 150);
      if (row == 6) {
        f->Style = i % 2 ? TBrushStyle::bsDiagCross : TBrushStyle::bsSolid;
        // Even cells get a solid fill and a double frame; odd cells get a cross hatch and a solid
        // frame.
        v->Frame()->SetStyle(i % 2 ? TfrxFrameStyle::fsSolid : TfrxFrameStyle::fsDouble);
      }
    }
  }
  {
    auto* v = at(new TfrxShapeView(page), 7, 5);
    v->Shape = TfrxShapeKind::skRoundRectangle;
    v->Curve = 2;
    v->SetFillType(TfrxFillType::ftGradient);
    v->Frame()->SetStyle(TfrxFrameStyle::fsDash);
  }
  // Row 7: lines with arrows at several angles, straight and diagonal.
  const double ends[8][2] = {{80, 0}, {80, 20}, {60, 50}, {30, 56}, {0, 56}, {-30, 50}, {70, 40}, {40, 56}};
  for (int i = 0; i < 8; ++i) {
    auto* v = new TfrxLineView(page);
    const double dx = ends[i][0], dy = ends[i][1];
    // A negative width draws leftwards, so the start moves 60 into the cell to keep the line
    // inside it. For i = 5: 8 + 480 + 60 = 548, ending at 518. Every line starts at row 8 + 504 +
    // 8 = 520.
    const double l = 8 + i * kCellW + (dx < 0 ? 60 : 8), t = 8 + 7 * kCellH + 8;
    v->SetBounds(l, t, dx, dy);
    // Cells 0 and 4 have a zero height or width and are drawn straight; the rest are diagonal.
    v->Diagonal = i != 0 && i != 4;
    v->Frame()->SetColor(RGB(120, 0, 120));
    v->Frame()->SetWidth(i == 6 ? 3 : 1);
    v->Frame()->SetStyle(i == 7 ? TfrxFrameStyle::fsDash : TfrxFrameStyle::fsSolid);
    // Cells 2 and 5 have no start arrow.
    v->ArrowStart = i % 3 != 2;
    v->ArrowEnd = true;
    v->ArrowSolid = i % 2 == 0;
  }
  // Row 8: picture modes (a checked picture with a circle and a white
  // background that transparency removes).
  TBitmap pic(60, 40, TPixelFormat::pf24bit, clWhite);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      // Alternate 10-pixel squares, by the parity of their column and row indices, are painted
      // yellow over the white picture background.
      if (((x / 10) + (y / 10)) % 2) pic.SetPixel(x, y, RGB(250, 200, 0));
      const int cx = x - 30, cy = y - 20;
      // A disc of radius 15 about the picture centre (30, 20).
      if (cx * cx + cy * cy < 15 * 15) pic.SetPixel(x, y, RGB(0, 110, 200));
    }
  const std::string bytes = PictureBytes(pic);
  struct Mode {
    bool stretched, keep, center, transparent;
  } modes[] = {{true, true, false, false},   {true, true, true, false},   {true, false, false, false},
               {false, false, false, false}, {false, false, true, false}, {true, true, true, true},
               {false, true, true, true},    {true, false, false, true}};
  for (int i = 0; i < 8; ++i) {
    auto* v = at(new TfrxPictureView(page), i, 8);
    v->Picture()->Set("TPngImage", bytes);
    v->Stretched = modes[i].stretched;
    v->KeepAspectRatio = modes[i].keep;
    v->Center = modes[i].center;
    v->Transparent = modes[i].transparent;
    v->HightQuality = i == 2;
    // Only transparent modes get a background colour, so the removed white shows up as light
    // green.
    v->SetColor(modes[i].transparent ? RGB(220, 240, 220) : clNone);
    v->Frame()->Typ = ftLeft | ftRight | ftTop | ftBottom;
    v->Frame()->SetStyle(TfrxFrameStyle::fsDot);
  }
  const double scale = 1.25;
  // The sheet is (8 · 96 + 16) · 1.25 = 980 by (9 · 72 + 16) · 1.25 = 830 pixels.
  TBitmap sheet(int((8 * kCellW + 16) * scale), int((9 * kCellH + 16) * scale), TPixelFormat::pf24bit,
                clWhite);
  TCanvas canvas(sheet);
  for (TfrxComponent* c : page->AllObjects())
    if (auto* v = dynamic_cast<TfrxView*>(c)) v->PaintView(canvas, scale, scale, 2, 2);
  return sheet;
}

TEST(ViewDrawingSheet, MatchesTheKeptImage) {
  const std::string reference = std::string(LAPORA_SOURCE_DIR) + "/tests/model/data/view_drawing_sheet.png";
  TBitmap sheet = RenderViewSheet();
  // The rendered sheet is always written to the build directory, so it can be inspected when the
  // comparison fails.
  SaveFile(std::string(LAPORA_BINARY_DIR) + "/view_drawing_sheet_actual.png", EncodePng(sheet));
  // With the variable set, the reference is overwritten before it is read, so this run compares
  // the sheet with itself.
  if (std::getenv("LAPORA_UPDATE_REFERENCE")) SaveFile(reference, EncodePng(sheet));
  TBitmap ref = *LoadGraphicFile(reference).Bitmap;
  ASSERT_EQ(ref.Width(), sheet.Width());
  ASSERT_EQ(ref.Height(), sheet.Height());
  // Geometry is integer; only halftone averages may move a little between
  // builds, so a pixel counts as different when a channel is far off.
  int differing = 0;
  for (int y = 0; y < sheet.Height(); ++y)
    for (int x = 0; x < sheet.Width(); ++x) {
      const TColor a = sheet.Color(x, y), b = ref.Color(x, y);
      // A pixel counts as different only when one of its channels is more than 48 away from the
      // reference.
      differing += std::max({std::abs(GetRValue(a) - GetRValue(b)), std::abs(GetGValue(a) - GetGValue(b)),
                             std::abs(GetBValue(a) - GetBValue(b))}) > 48;
    }
  // Fewer than one pixel in a thousand may differ: below 980 · 830 / 1000 = 813.
  EXPECT_LT(differing, sheet.Width() * sheet.Height() / 1000) << differing << " pixels differ";
}

}  // namespace
}  // namespace lapora
