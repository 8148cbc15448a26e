// A sheet of sample drawings: every fill, frame style, shape, arrow, picture
// placement and text direction, painted through the view painting blocks.
#include "sample_sheet.h"

#include <cmath>

#include "platform/view_painting.h"

namespace lapora {

namespace {

// Eight by eight cells of 160 × 110 pixels give a sheet of 1280 × 880.
constexpr int kCellW = 160, kCellH = 110, kCols = 8, kRows = 8;

// Insets each cell by 15 on every side, leaving a 130 × 80 drawing area; col 1, row 2 gives
// 175,235 to 305,315.
TRect Cell(int col, int row) {
  int x = col * kCellW + 15, y = row * kCellH + 15;
  return TRect{x, y, x + kCellW - 30, y + kCellH - 30};
}

// Sets the overall frame fields and each of the four per-side lines to the same colour, width and
// style.
TFrameParams AllSides(double width, TFrameLineKind style, TColor color = clBlack) {
  TFrameParams f;
  f.Typ = kFrameLeft | kFrameRight | kFrameTop | kFrameBottom;
  f.Width = width;
  f.Style = style;
  f.Color = color;
  for (TFrameLineParams* l : {&f.LeftLine, &f.TopLine, &f.RightLine, &f.BottomLine})
    *l = {color, width, style};
  return f;
}

// Builds a 60 × 40 picture of 10-pixel squares with an ellipse over it, used for the placements in
// row 6.
TBitmap SamplePicture() {
  TBitmap b(60, 40, TPixelFormat::pf24bit, clWhite);
  TCanvas c(b);
  for (int y = 0; y < 40; y += 10)
    for (int x = 0; x < 60; x += 10)
      if (((x + y) / 10) % 2 == 0) {
        // Squares where (x + y) / 10 is even are filled orange; the others stay white.
        c.Brush.Color = RGB(255, 200, 0);
        c.FillRect({x, y, x + 10, y + 10});
      }
  c.Brush.Color = RGB(0, 120, 200);
  c.Pen.Color = clNavy;
  c.Ellipse(15, 5, 45, 35);
  return b;
}

}  // namespace

TBitmap RenderSampleSheet() {
  TBitmap sheet(kCols * kCellW, kRows * kCellH, TPixelFormat::pf24bit, clWhite);
  TCanvas c(sheet);

  // Row 0: brush fills (solid and the six hatches) and a clear one.
  for (int i = 0; i < 8; ++i) {
    TRect r = Cell(i, 0);
    TCanvasBrushStyle s = TCanvasBrushStyle(std::min(i, 7));
    // Cell 1 passes clNone as the back colour, and every other cell passes a pale blue; maroon is
    // the hatch colour.
    PaintBrushFillRect(c, r.Left, r.Top, r.Right, r.Bottom, s, i == 1 ? clNone : RGB(230, 240, 255),
                       clMaroon);
    PaintFrameRect(c, r.Left, r.Top, r.Right, r.Bottom, 1, 1, AllSides(1, TFrameLineKind::Solid));
  }
  // Row 1: the six gradients; row 2: glass fills with and without hatch.
  for (int i = 0; i < 6; ++i) {
    TRect r = Cell(i, 1);
    // The loop index is cast directly to the gradient kinds 0..5.
    PaintGradientFillRect(c, r.Left, r.Top, r.Right, r.Bottom, RGB(250, 80, 20), RGB(20, 60, 220),
                          TGradientKind(i));
  }
  for (int i = 0; i < 8; ++i) {
    TRect r = Cell(i, 2);
    // Odd cells are green and even cells blue. The glass kind cycles 0..3, and cells 4..7 repeat
    // those kinds with the last argument true.
    PaintGlassFillRect(c, r.Left, r.Top, r.Right, r.Bottom, i % 2 ? RGB(30, 110, 40) : RGB(20, 40, 160), 0.5,
                       TGlassKind(i % 4), i >= 4);
  }
  // Row 3: frame styles, width 2, and one with a drop shadow.
  for (int i = 0; i < 8; ++i) {
    TRect r = Cell(i, 3);
    // Cell 5 uses width 1 instead of 2, and the line kind is the cell index.
    TFrameParams f = AllSides(i == 5 ? 1 : 2, TFrameLineKind(i), RGB(0, 0, 128));
    if (i == 0) f.DropShadow = true;
    // The frame is painted on the device rectangle, not on the raw cell, so the shadow cell uses
    // the extent PrepareDeviceRect derives.
    TDeviceRect d = PrepareDeviceRect(r.Left, r.Top, r.Width(), r.Height(), 1, 1, 0, 0, f);
    PaintFrameRect(c, d.X, d.Y, d.X1, d.Y1, 1, 1, f);
  }
  // Row 4: shapes, hatched or filled, and a double-framed ellipse.
  for (int i = 0; i < 7; ++i) {
    TRect r = Cell(i, 4);
    PaintShape(c, TShapeKind(i), r.Left, r.Top, r.Right, r.Bottom, 1, 0, clBlack, 2, TFrameLineKind::Solid,
               i % 2 ? TCanvasBrushStyle::DiagCross : TCanvasBrushStyle::Solid, RGB(255, 230, 150));
  }
  {
    TRect r = Cell(7, 4);
    PaintShape(c, TShapeKind::Ellipse, r.Left, r.Top, r.Right, r.Bottom, 1, 0, clRed, 1,
               TFrameLineKind::Solid, TCanvasBrushStyle::Solid, clNone);
    // The left and top offsets move the origin of the second ellipse; the width and height offsets
    // are added to its far corner as well.
    double dl, dt, dw, dh;
    DoubleFrameInset(TShapeKind::Ellipse, 1, dl, dt, dw, dh);
    PaintShape(c, TShapeKind::Ellipse, r.Left + int(dl), r.Top + int(dt), r.Right + int(dl + dw),
               r.Bottom + int(dt + dh), 1, 0, clRed, 1, TFrameLineKind::Solid, TCanvasBrushStyle::Solid,
               clNone);
  }
  // Row 5: lines with arrow heads, solid and open, and dashed diagonals.
  for (int i = 0; i < 8; ++i) {
    TRect r = Cell(i, 5);
    // The angles step by π/8. The endpoints sit opposite each other on an ellipse with radii 50
    // and 35 around the cell centre, and y is negated because screen y grows downward.
    const double a = i * M_PI / 8;
    int cx = (r.Left + r.Right) / 2, cy = (r.Top + r.Bottom) / 2;
    int x0 = cx - int(50 * std::cos(a)), y0 = cy + int(35 * std::sin(a));
    int x1 = cx + int(50 * std::cos(a)), y1 = cy - int(35 * std::sin(a));
    // Resets the pen, so a setting left by the previous cell does not carry over.
    c.Pen = TPen{};
    c.Pen.Color = RGB(120, 0, 120);
    c.Brush.Style = TCanvasBrushStyle::Solid;
    if (i < 6) {
      ThickLine(c, x0, y0, x1, y1, 2);
    } else {
      PaintDiagonalLine(c, x0, y0, x1, y1, clNone, RGB(120, 0, 120),
                        i == 6 ? TFrameLineKind::Dash : TFrameLineKind::DashDotDot, 1);
    }
    // Both ends get a head. Solid and open heads alternate with i, and the start head is smaller.
    PaintArrowHead(c, x0, y0, x1, y1, 5, 14, i % 2 == 0, RGB(120, 0, 120), 2);
    PaintArrowHead(c, x1, y1, x0, y0, 4, 10, i % 2 == 1, RGB(120, 0, 120), 1);
  }
  // Row 6: picture placements.
  TGraphic pic;
  pic.Kind = TGraphicKind::Png;
  pic.Bitmap = std::make_shared<TBitmap>(SamplePicture());
  for (int i = 0; i < 6; ++i) {
    TRect r = Cell(i, 6);
    // Cells 0..2 stretch and cells 1 and 2 keep the aspect; cells 2 and 4 are centred; cell 5 is
    // drawn unstretched at scale 2.
    const bool stretched = i < 3, keep = i == 1 || i == 2, center = i == 2 || i == 4;
    const double scale = i == 5 ? 2 : 1;
    TPicturePlacement p =
        PlacePicture(r.Left, r.Top, r.Right, r.Bottom, 60, 40, scale, scale, stretched, keep, center);
    // Saving and restoring the clip around each picture keeps a narrowed clip out of the frame and
    // the later cells.
    c.SaveClip();
    if (p.Clip) c.IntersectClipRect(r);
    PaintGraphic(c, p.Target, pic, clNone, false, i == 3, false);
    c.RestoreClip();
    PaintFrameRect(c, r.Left, r.Top, r.Right, r.Bottom, 1, 1, AllSides(1, TFrameLineKind::Dot));
  }
  {
    TRect r = Cell(6, 6);
    PaintGradientFillRect(c, r.Left, r.Top, r.Right, r.Bottom, clSilver, clWhite, TGradientKind::Vertical);
    // Drawn over a gradient with white as the transparent colour.
    PaintGraphic(c, r, pic, clWhite, true, false, false);
    TRect q = Cell(7, 6);
    // A half-size copy drawn at natural size, then stretched with the smoothing flag set.
    TBitmap half = StretchBitmap(*pic.Bitmap, 30, 20);
    c.Draw(q.Left, q.Top, half);
    c.StretchDraw({q.Left + 40, q.Top, q.Left + 130, q.Top + 80}, half, true);
  }
  // Row 7: text: plain, bold italic, underlined, rotated, right to left, clipped.
  c.OpaqueBackground = false;
  // Text is drawn without filling its background. Each call starts from a default font and clips
  // to its own cell, and dy moves rotated text down so it stays inside.
  auto text = [&](int col, const char* face, int height, std::uint8_t style, int esc, std::u16string_view s,
                  unsigned options = 0, int dy = 0) {
    TRect r = Cell(col, 7);
    c.Font = TCanvasFont{};
    c.Font.Name = face;
    c.Font.Height = height;
    c.Font.Style = style;
    c.Font.Escapement = esc;
    c.Font.Color = RGB(0, 0, 90);
    TRect clip = r;
    c.ExtTextOut(r.Left, r.Top + dy, options | ETO_CLIPPED, &clip, s);
  };
  text(0, "Arial", -18, 0, 0, u"Arial Ag");
  text(1, "Times New Roman", -18, kFontBold | kFontItalic, 0, u"Times Bi");
  text(2, "Courier New", -16, kFontUnderline | kFontStrikeOut, 0, u"Mono_u");
  // Escapement is given in tenths of a degree, so 900 is 90 degrees.
  text(3, "Arial", -16, 0, 900, u"Up 90", 0, 75);
  text(4, "Arial", -16, 0, 450, u"Slope 45", 0, 65);
  text(5, "DejaVu Sans", -18, 0, 0, u"\u05E9\u05DC\u05D5\u05DD 12", ETO_RTLREADING);
  // Height 40 text wider than its cell exercises the clipping.
  text(6, "Arial", -40, 0, 0, u"Clipped text");
  {
    TRect r = Cell(7, 7);
    c.Font = TCanvasFont{};
    c.Font.Height = -18;
    // Explicit advances of 20 pixels for each of the five characters.
    std::vector<int> dx = {20, 20, 20, 20, 20};
    c.ExtTextOut(r.Left, r.Top, 0, nullptr, u"Wider", dx.data());
  }
  return sheet;
}

}  // namespace lapora
