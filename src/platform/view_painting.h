// Drawing building blocks for views that paint themselves: brush, gradient
// and glass fills, frames with every line style and drop shadows, thick
// lines, arrow heads, shape figures, picture placement and drawing pictures
// with transparency. All coordinates are integer device pixels; the view
// classes map their properties onto the plain parameters used here.
#pragma once

#include <cstdint>

#include "base/conversions.h"  // MulDiv
#include "platform/canvas.h"
#include "platform/picture.h"

namespace lapora {

// Orders follow the published enumerations of the views (gs..., fo..., fs...,
// sk...), so a view converts its property with a static_cast.
enum class TGradientKind : std::uint8_t {
  Horizontal,
  Vertical,
  Elliptic,
  Rectangle,
  VertCenter,
  HorizCenter
};
enum class TGlassKind : std::uint8_t { Vertical, Horizontal, VerticalMirror, HorizontalMirror };
enum class TFrameLineKind : std::uint8_t { Solid, Dash, Dot, DashDot, DashDotDot, Double, AltDot, Square };
enum class TShapeKind : std::uint8_t {
  Rectangle,
  RoundRectangle,
  Ellipse,
  Triangle,
  Diamond,
  Diagonal1,
  Diagonal2
};

// Rounded to the nearest integer with halves going to the even neighbour.
int RoundEven(double v);

// ---- fills ------------------------------------------------------------------------------

// Background colour (unless clNone) then, for a hatch style, the hatch in
// `fore` over (X, Y)–(X1 + 1, Y1 + 1). The canvas brush is restored.
void PaintBrushFillRect(TCanvas& c, int X, int Y, int X1, int Y1, TCanvasBrushStyle style, TColor back,
                        TColor fore);
// Colour step i of n from start to end, each component modulo 256.
TColor GradientStep(TColor start, TColor end, int i, int n);
void PaintGradientFillRect(TCanvas& c, int X, int Y, int X1, int Y1, TColor start, TColor end,
                           TGradientKind kind);
// The light colour of a glass fill: each component c becomes
// c + round((255 − c) × blend), at most 255.
TColor GlassLightColor(TColor color, double blend);
void PaintGlassFillRect(TCanvas& c, int X, int Y, int X1, int Y1, TColor color, double blend, TGlassKind kind,
                        bool hatch);

// ---- lines and frames ---------------------------------------------------------------------

// w one-pixel lines side by side with the current pen (w = 1 when 0).
void ThickLine(TCanvas& c, int x, int y, int x1, int y1, int w);

struct TFrameLineParams {
  TColor Color = clBlack;
  double Width = 1;  // report pixels
  TFrameLineKind Style = TFrameLineKind::Solid;
};

// The frame of a view as plain values.
enum : std::uint8_t { kFrameLeft = 1, kFrameRight = 2, kFrameTop = 4, kFrameBottom = 8 };
struct TFrameParams {
  std::uint8_t Typ = 0;  // kFrame... bits
  TColor Color = clBlack;
  double Width = 1;
  TFrameLineKind Style = TFrameLineKind::Solid;
  TFrameLineParams LeftLine, TopLine, RightLine, BottomLine;
  bool DropShadow = false;
  double ShadowWidth = 4;
  TColor ShadowColor = clBlack;
};

// Device rectangle of a view (X1, Y1 exclude the drop shadow).
struct TDeviceRect {
  int X = 0, Y = 0, X1 = 0, Y1 = 0;
};
TDeviceRect PrepareDeviceRect(double absLeft, double absTop, double width, double height, double scaleX,
                              double scaleY, double offsetX, double offsetY, const TFrameParams& frame);
// The fill rectangle: the device rectangle widened under frame lines.
TRect FillRectUnderFrame(int X, int Y, int X1, int Y1, double scaleX, double scaleY,
                         const TFrameParams& frame);
// Drop shadow and frame lines around (X, Y, X1, Y1).
void PaintFrameRect(TCanvas& c, int X, int Y, int X1, int Y1, double scaleX, double scaleY,
                    const TFrameParams& f);

// ---- arrows, lines and shapes ---------------------------------------------------------------

struct TArrowHeadPoints {
  TPointF Head, P1, P2;
};
// Head at (x2, y2), the line coming from (x1, y1); aw and al in pixels.
TArrowHeadPoints ArrowHeadPoints(double x1, double y1, double x2, double y2, double aw, double al);
// A solid head is a closed polygon in `frameColor` (brush), else the polyline
// P1, head, P2 with a pen `penWidth` wide.
void PaintArrowHead(TCanvas& c, double x1, double y1, double x2, double y2, double aw, double al, bool solid,
                    TColor frameColor, int penWidth);

// Arrow heads of a line view from (X, Y) to (X1, Y1): with `Start` a head at
// (X, Y), with `End` one at (X1, Y1). Width and Length in report pixels.
struct TArrowParams {
  bool Start = false;
  bool End = false;
  bool Solid = false;
  double Width = 5;
  double Length = 20;
};
void PaintLineArrows(TCanvas& c, int X, int Y, int X1, int Y1, double scaleX, const TArrowParams& arrows,
                     TColor frameColor, double frameWidth);

// Pen pattern used for a frame line style by lines and shapes.
TCanvasPenStyle PenStyleOf(TFrameLineKind k);

// A diagonal line view: nothing when the colour is none or the width 0.
void PaintDiagonalLine(TCanvas& c, int X, int Y, int X1, int Y1, TColor viewColor, TColor frameColor,
                       TFrameLineKind style, int frameWidth);

// One shape figure with the pen and brush already set.
void PaintShapeFigure(TCanvas& c, TShapeKind kind, int X, int Y, int X1, int Y1, int cornerDiameter,
                      int frameWidth);
// The shape painting of a view: pen in the frame colour and width, the fill
// colour once, then the brush style in the frame colour. `fillStyle` is the
// brush fill's style (gradient and glass fills pass Clear); `color` the
// view's colour (clNone for none). curve is the `Curve` property.
void PaintShape(TCanvas& c, TShapeKind kind, int X, int Y, int X1, int Y1, double scaleX, int curve,
                TColor frameColor, int frameWidth, TFrameLineKind frameStyle, TCanvasBrushStyle fillStyle,
                TColor color);
// Left, top, width and height changes of the inner figure of a double frame,
// in multiples of the frame width (report pixels).
void DoubleFrameInset(TShapeKind kind, double fw, double& dl, double& dt, double& dw, double& dh);

// ---- pictures ----------------------------------------------------------------------------------

struct TPicturePlacement {
  TRect Target;
  bool Clip = false;  // clip to the device rectangle while painting
};
// Target rectangle of a picture pw × ph in the device rectangle.
TPicturePlacement PlacePicture(int X, int Y, int X1, int Y1, int pw, int ph, double scaleX, double scaleY,
                               bool stretched, bool keepAspectRatio, bool center);
// The picture of a picture view: placed in the device rectangle, clipped to
// it when not stretched, and drawn by PaintGraphic.
void PaintPicture(TCanvas& c, int X, int Y, int X1, int Y1, const TGraphic& g, double scaleX, double scaleY,
                  bool stretched, bool keepAspectRatio, bool center, TColor transparentColor,
                  bool transparent, bool highQuality, bool printing);
// Draws a graphic into r: pixels of the transparent colour leave the canvas
// unchanged when `transparent`; high quality and printing go through an
// intermediate bitmap and halftone stretching.
void PaintGraphic(TCanvas& c, const TRect& r, const TGraphic& g, TColor transparentColor, bool transparent,
                  bool highQuality, bool printing);

}  // namespace lapora
