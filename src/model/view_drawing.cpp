/*
 * Turns the frame and fill objects of report views into plain parameters and paints them on a
 * canvas in device pixels. Each PaintView starts with PrepareDrawing, which stores the canvas,
 * scales and offsets on the view and computes the device rectangle X, Y, X1, Y1, its size and the
 * scaled frame width. PaintFill, PaintFrame, ThickLine and ArrowHead then read that stored state
 * and do nothing while no canvas is stored. Line views change their own geometry and frame sides
 * while painting. Shape views change theirs and restore it at the end. Picture views decode their
 * data once and reuse the result until the data changes.
 */
#include "model/view_drawing.h"

#include <algorithm>
#include <functional>
#include <span>

#include "model/views.h"
#include "platform/picture.h"

namespace lapora {

namespace {

// Each side carries its own colour, width and style, so one side can differ from the frame as a
// whole.
TFrameLineParams LineParams(const TfrxFrameLine& l) {
  return TFrameLineParams{l.Color, l.Width, static_cast<TFrameLineKind>(l.Style)};
}

}  // namespace

// Typ is passed on unchanged as the bit set of sides to draw; for example, ftLeft | ftBottom gives
// 9.
TFrameParams FrameParams(const TfrxFrame& f) {
  TFrameParams p;
  p.Typ = f.Typ;
  p.Color = f.Color();
  p.Width = f.Width();
  p.Style = static_cast<TFrameLineKind>(f.Style());
  p.LeftLine = LineParams(*f.LeftLine());
  p.TopLine = LineParams(*f.TopLine());
  p.RightLine = LineParams(*f.RightLine());
  p.BottomLine = LineParams(*f.BottomLine());
  p.DropShadow = f.DropShadow;
  p.ShadowWidth = f.ShadowWidth;
  p.ShadowColor = f.ShadowColor;
  return p;
}

// Dispatches on Kind() and casts down to the matching fill class; any other kind paints nothing.
void PaintFillRect(const TfrxCustomFill& fill, TCanvas& c, int X, int Y, int X1, int Y1, double, double) {
  switch (fill.Kind()) {
    case TfrxFillType::ftBrush: {
      const auto& b = static_cast<const TfrxBrushFill&>(fill);
      const auto style = static_cast<TCanvasBrushStyle>(b.Style);
      PaintBrushFillRect(c, X, Y, X1, Y1, style, b.BackColor, b.ForeColor);
      break;
    }
    case TfrxFillType::ftGradient: {
      const auto& g = static_cast<const TfrxGradientFill&>(fill);
      PaintGradientFillRect(c, X, Y, X1, Y1, g.StartColor, g.EndColor,
                            static_cast<TGradientKind>(g.GradientStyle));
      break;
    }
    case TfrxFillType::ftGlass: {
      const auto& g = static_cast<const TfrxGlassFill&>(fill);
      PaintGlassFillRect(c, X, Y, X1, Y1, g.Color, g.Blend, static_cast<TGlassKind>(g.Orientation), g.Hatch);
      break;
    }
  }
}

void PaintFrameRect(const TfrxFrame& frame, TCanvas& c, int X, int Y, int X1, int Y1, double scaleX,
                    double scaleY) {
  // The frame is flattened on every call, so changes made to the frame just before painting are
  // picked up.
  PaintFrameRect(c, X, Y, X1, Y1, scaleX, scaleY, FrameParams(frame));
}

// ---- every view ---------------------------------------------------------------------------------

void TfrxView::PaintView(TCanvas& canvas, double scaleX, double scaleY, double offsetX, double offsetY) {
  // The fill goes first so that the frame lines are painted over it.
  PrepareDrawing(canvas, scaleX, scaleY, offsetX, offsetY);
  PaintFill();
  PaintFrame();
}

// Every later paint call reads the fields set here, so this must run first with the same canvas
// and scale.
void TfrxView::PrepareDrawing(TCanvas& canvas, double scaleX, double scaleY, double offsetX, double offsetY) {
  Canvas = &canvas;
  ScaleX = scaleX;
  ScaleY = scaleY;
  OffsetX = offsetX;
  OffsetY = offsetY;
  const TFrameParams f = FrameParams(*Frame());
  const TDeviceRect d =
      PrepareDeviceRect(AbsLeft(), AbsTop(), Width(), Height(), scaleX, scaleY, offsetX, offsetY, f);
  X = d.X;
  Y = d.Y;
  X1 = d.X1;
  Y1 = d.Y1;
  // Device size of the view; for example, X = 10 and X1 = 110 give DW = 100.
  DW = X1 - X;
  DH = Y1 - Y;
  // Frame width in device pixels; for example, 0.5 at scale 2 gives 1.0 before rounding.
  FrameWidth = RoundEven(Frame()->Width() * scaleX);
}

void TfrxView::PaintFill() {
  if (!Canvas || !Fill()) return;
  // The fill rectangle comes from FillRectUnderFrame with the frame's values, not straight from X,
  // Y, X1, Y1.
  const TRect r = FillRectUnderFrame(X, Y, X1, Y1, ScaleX, ScaleY, FrameParams(*Frame()));
  PaintFillRect(*Fill(), *Canvas, r.Left, r.Top, r.Right, r.Bottom, ScaleX, ScaleY);
}

void TfrxView::PaintFrame() {
  // PaintFrame works without a fill, unlike PaintFill.
  if (!Canvas) return;
  PaintFrameRect(*Frame(), *Canvas, X, Y, X1, Y1, ScaleX, ScaleY);
}

void TfrxView::ThickLine(int x, int y, int x1, int y1, int w) {
  // Nothing is drawn until PrepareDrawing has stored a canvas.
  if (Canvas) lapora::ThickLine(*Canvas, x, y, x1, y1, w);
}

// ---- line views ---------------------------------------------------------------------------------

void TfrxCustomLineView::PaintView(TCanvas& canvas, double scaleX, double scaleY, double offsetX,
                                   double offsetY) {
  TfrxFrame& f = *Frame();
  // Only a straight line is collapsed; a diagonal line keeps both sizes as its end points.
  if (!Diagonal) {
    // A straight line is one frame side; the geometry stays changed.
    if (Width() <= Height()) {
      SetWidth(0);
      f.Typ = ftLeft;
    } else {
      SetHeight(0);
      f.Typ = ftTop;
    }
  }
  // Runs after the collapse so the device rectangle already has zero width or height.
  PrepareDrawing(canvas, scaleX, scaleY, offsetX, offsetY);
  if (!Diagonal) {
    PaintFrame();
    // A line without colour shows no arrow heads either (they would be
    // filled white).
    if (f.Color() == clNone) return;
  } else {
    // A diagonal line without colour or width paints neither the line nor its arrow heads.
    if (f.Color() == clNone || f.Width() == 0) return;
    // The helper refuses a zero device width; a thin line still paints one pixel.
    PaintDiagonalLine(canvas, X, Y, X1, Y1, Color(), f.Color(), static_cast<TFrameLineKind>(f.Style()),
                      std::max(1, FrameWidth));
  }
  // The start arrow points from (X1, Y1) back toward (X, Y), and the end arrow points the other
  // way.
  if (ArrowStart) ArrowHead(X1, Y1, X, Y);
  if (ArrowEnd) ArrowHead(X, Y, X1, Y1);
}

void TfrxCustomLineView::ArrowHead(double x1, double y1, double x2, double y2) {
  if (!Canvas) return;
  const TfrxFrame& f = *Frame();
  // Both arrow sizes scale by ScaleX only, so a non-uniform scale keeps the arrow shape in
  // horizontal units.
  PaintArrowHead(*Canvas, x1, y1, x2, y2, ArrowWidth * ScaleX, ArrowLength * ScaleX, ArrowSolid, f.Color(),
                 RoundEven(f.Width() * ScaleX));
}

// ---- shape views --------------------------------------------------------------------------------

void TfrxShapeView::PaintView(TCanvas& canvas, double scaleX, double scaleY, double offsetX, double offsetY) {
  TfrxFrame& f = *Frame();
  if (f.Style() != TfrxFrameStyle::fsDouble) {
    PrepareDrawing(canvas, scaleX, scaleY, offsetX, offsetY);
    PaintShape();
    return;
  }
  // A double frame is the figure painted twice with a solid outline: as it
  // is, then shrunk inside itself.
  f.SetStyle(TfrxFrameStyle::fsSolid);
  // The view's geometry is saved because the inner pass moves the view itself; the values are
  // restored after the second paint.
  const double l = Left(), t = Top(), w = Width(), h = Height();
  PrepareDrawing(canvas, scaleX, scaleY, offsetX, offsetY);
  PaintShape();
  double dl = 0, dt = 0, dw = 0, dh = 0;
  // The inset depends on the shape kind and the frame width, and is added to the saved geometry.
  DoubleFrameInset(static_cast<TShapeKind>(Shape), f.Width(), dl, dt, dw, dh);
  SetLeft(l + dl);
  SetTop(t + dt);
  SetWidth(w + dw);
  SetHeight(h + dh);
  PrepareDrawing(canvas, scaleX, scaleY, offsetX, offsetY);
  PaintShape();
  // Restores the double style and the original geometry so the view's stored state looks untouched
  // after painting.
  f.SetStyle(TfrxFrameStyle::fsDouble);
  SetLeft(l);
  SetTop(t);
  SetWidth(w);
  SetHeight(h);
}

void TfrxShapeView::PaintShape() {
  if (!Canvas) return;
  const TfrxFrame& f = *Frame();
  // Gradient and glass fills count as a clear brush; the colour through the
  // fill is a gradient's middle colour and none for glass.
  TCanvasBrushStyle style = TCanvasBrushStyle::Clear;
  // FillType() is checked first, so the cast matches the fill object actually held.
  if (FillType() == TfrxFillType::ftBrush)
    style = static_cast<TCanvasBrushStyle>(static_cast<const TfrxBrushFill*>(Fill())->Style);
  lapora::PaintShape(*Canvas, static_cast<TShapeKind>(Shape), X, Y, X1, Y1, ScaleX, Curve, f.Color(),
                     FrameWidth, static_cast<TFrameLineKind>(f.Style()), style, Color());
}

// ---- picture views ------------------------------------------------------------------------------

const TGraphic& TfrxPictureView::Graphic() const {
  const TfrxPictureData& pic = *Picture();
  // The cache key mixes the hash of the raw bytes with their length, so a change to the picture
  // data leads to a new decode on the next call.
  const std::size_t key = std::hash<std::string>{}(pic.Data) ^ (pic.Data.size() * 0x9E3779B97F4A7C15ull);
  // Decodes lazily on first use. Later calls with the same key return the cached graphic without
  // touching the data.
  if (!graphic_ || key != graphicKey_) {
    auto g = std::make_shared<TGraphic>();
    // Empty data skips decoding and caches an empty graphic.
    if (!pic.Data.empty()) {
      try {
        *g = LoadGraphic(std::span(reinterpret_cast<const std::uint8_t*>(pic.Data.data()), pic.Data.size()));
      } catch (const EGraphicError&) {
        // A picture that cannot be decoded paints nothing; the view's fill
        // and frame still do.
        *g = TGraphic{};
      }
    }
    // Data that failed to decode is cached too, so it is not decoded again on every paint.
    graphic_ = std::move(g);
    graphicKey_ = key;
  }
  return *graphic_;
}

void TfrxPictureView::PaintView(TCanvas& canvas, double scaleX, double scaleY, double offsetX,
                                double offsetY) {
  PrepareDrawing(canvas, scaleX, scaleY, offsetX, offsetY);
  // With DrawAsMask the fill is skipped, and the frame is still painted last, over the picture.
  if (!DrawAsMask) PaintFill();
  const TGraphic& g = Graphic();
  if (!g.Empty())
    PaintPicture(canvas, X, Y, X1, Y1, g, scaleX, scaleY, Stretched, KeepAspectRatio, Center,
                 TransparentColor, Transparent, HightQuality, IsPrinting);
  PaintFrame();
}

}  // namespace lapora
