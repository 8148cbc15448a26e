/*
 * Paints view elements onto a TCanvas: hatched, gradient and glass fills, framed rectangles with
 * per-side line styles and drop shadows, arrowheads, simple shapes and pictures. PrepareDeviceRect
 * turns absolute coordinates into the device rectangle X,Y,X1,Y1 that the painters take, and the
 * scale factors passed alongside convert frame, arrow and shadow widths to pixels through
 * RoundEven. The three fill painters wrap their canvas changes in StateSaver so pen, brush and
 * background mode come back on return. The frame, shape and line painters leave the pen and brush
 * they set on the canvas.
 */
#include "platform/view_painting.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/conversions.h"

namespace lapora {

// NaN compares unequal to itself and yields 0. Clamping to ±2e9 keeps the int conversion inside
// int range, and infinities land on the bounds. Under the default rounding mode nearbyint rounds
// halves to even, so 2.5 gives 2 and 3.5 gives 4.
int RoundEven(double v) {
  if (!(v == v)) return 0;
  v = std::clamp(v, -2e9, 2e9);
  return int(std::nearbyint(v));
}

namespace {

// Restores the pen, brush and background mode of a canvas on scope exit.
struct StateSaver {
  TCanvas& c;
  TPen pen;
  TBrush brush;
  bool opaque;
  explicit StateSaver(TCanvas& cv) : c(cv), pen(cv.Pen), brush(cv.Brush), opaque(cv.OpaqueBackground) {}
  ~StateSaver() {
    c.Pen = pen;
    c.Brush = brush;
    c.OpaqueBackground = opaque;
  }
};

// Leaves the brush solid in the given colour; callers that must keep the canvas brush hold a
// StateSaver.
void FillSolid(TCanvas& c, int l, int t, int r, int b, TColor color) {
  c.Brush.Style = TCanvasBrushStyle::Solid;
  c.Brush.Color = color;
  c.FillRect(TRect{l, t, r, b});
}

// Relies on every hatch style being declared from Horizontal onward in TCanvasBrushStyle; a style
// added after them would count as hatch too.
bool IsHatch(TCanvasBrushStyle s) {
  return s >= TCanvasBrushStyle::Horizontal;
}

}  // namespace

// ---- fills --------------------------------------------------------------------------------------

void PaintBrushFillRect(TCanvas& c, int X, int Y, int X1, int Y1, TCanvasBrushStyle style, TColor back,
                        TColor fore) {
  StateSaver save(c);
  // clNone for back leaves whatever is already under the rectangle.
  if (back != clNone) FillSolid(c, X, Y, X1, Y1, back);
  if (IsHatch(style)) {
    // Hatch lines only: the gaps keep what is below (the background colour).
    c.Brush.Style = style;
    c.Brush.Color = ColorToRGB(fore);
    c.Pen.Style = TCanvasPenStyle::Clear;
    c.OpaqueBackground = false;
    // The +1 on the far edges follows the same convention PaintShapeFigure uses for its outlined
    // shapes.
    c.Rectangle(X, Y, X1 + 1, Y1 + 1);
  }
}

// Interpolates each channel linearly, adding MulDiv(i, delta, n) to the start value, so i=0 gives
// start and i=n gives end. For example, red going from 0 to 255 with i=128 and n=255 gives 128.
// n=0 returns the start colour masked to its 24 RGB bits.
TColor GradientStep(TColor start, TColor end, int i, int n) {
  const int r = GetRValue(start), g = GetGValue(start), b = GetBValue(start);
  const int dr = GetRValue(end) - r, dg = GetGValue(end) - g, db = GetBValue(end) - b;
  if (n == 0) return start & 0xFFFFFF;
  return RGB(r + MulDiv(i, dr, n), g + MulDiv(i, dg, n), b + MulDiv(i, db, n));
}

void PaintGradientFillRect(TCanvas& c, int X, int Y, int X1, int Y1, TColor start, TColor end,
                           TGradientKind kind) {
  StateSaver save(c);
  const int W = X1 - X, H = Y1 - Y;
  c.Brush.Style = TCanvasBrushStyle::Solid;
  switch (kind) {
    case TGradientKind::Horizontal:
      // 256 bands whose edges come from MulDiv on the same 256 divisor, so neighbouring bands meet
      // exactly and the last ends at X+W. Colours run over i/255, so the first band is start and
      // the last is end. With W=512 each band is 2 pixels; below 256 pixels some bands get zero
      // width.
      for (int i = 0; i <= 255; ++i)
        FillSolid(c, X + MulDiv(i, W, 256), Y, X + MulDiv(i + 1, W, 256), Y + H,
                  GradientStep(start, end, i, 255));
      break;
    case TGradientKind::Vertical:
      for (int i = 0; i <= 255; ++i)
        FillSolid(c, X, Y + MulDiv(i, H, 256), X + W, Y + MulDiv(i + 1, H, 256),
                  GradientStep(start, end, i, 255));
      break;
    case TGradientKind::Elliptic: {
      // Returns without painting for an empty size or when no part of the rectangle lies inside
      // the clip, which avoids allocating the bitmap.
      if (W <= 0 || H <= 0) break;
      TRect vis = IntersectRect(TRect{X, Y, X1, Y1}, c.ClipRect());
      if (vis.IsEmpty()) break;
      TBitmap bmp(W, H);
      TCanvas bc(bmp);
      bc.Pen.Style = TCanvasPenStyle::Clear;
      // The first box reaches a quarter of W and H beyond each edge so the outer ellipse covers
      // the bitmap corners. Every step pulls each side in by sx or sy, and the box reaches the
      // centre at i=154. With W=620, sx is 3 and l runs from -152 to 310.
      double l = -W / 4.0, t = -H / 4.0, r = W + W / 4.0, b = H + H / 4.0;
      const double sx = (W / 4.0 + W / 2.0) / 155, sy = (H / 4.0 + H / 2.0) / 155;
      for (int i = 0; i <= 155; ++i) {
        l += sx;
        r -= sx;
        t += sy;
        b -= sy;
        bc.Brush.Color = GradientStep(start, end, i, 155);
        bc.Ellipse(int(l), int(t), int(r), int(b));
      }
      c.Draw(X, Y, bmp);
      break;
    }
    case TGradientKind::Rectangle: {
      c.Pen.Style = TCanvasPenStyle::Clear;
      double l = X, t = Y, r = X + W, b = Y + H;
      // Each step insets all four sides by a 510th of W or H, so the nested rectangles reach the
      // centre after 255 steps. They are drawn straight onto c with the pen cleared. With W=510
      // each ring is 1 pixel.
      const double sx = W / 2.0 / 255, sy = H / 2.0 / 255;
      for (int i = 0; i <= 255; ++i) {
        l += sx;
        r -= sx;
        t += sy;
        b -= sy;
        c.Brush.Color = GradientStep(start, end, i, 255);
        c.Rectangle(int(l), int(t), int(r), int(b));
      }
      break;
    }
    case TGradientKind::VertCenter: {
      // Start colour sits at the top and bottom rows and end colour at the middle. Heights under 2
      // paint nothing. With H=4 and half=2, the pass i=2 repaints rows 2 and 1, so both middle
      // rows end up in the end colour.
      if (H < 2) break;
      const int half = H / 2;
      for (int i = 0; i <= half; ++i) {
        TColor col = GradientStep(start, end, i, half);
        FillSolid(c, X, Y + i, X + W, Y + i + 1, col);
        FillSolid(c, X, Y + H - 1 - i, X + W, Y + H - i, col);
      }
      break;
    }
    case TGradientKind::HorizCenter: {
      // Same scheme as VertCenter, applied to columns from the left and right edges toward the
      // middle.
      if (W < 2) break;
      const int half = W / 2;
      for (int i = 0; i <= half; ++i) {
        TColor col = GradientStep(start, end, i, half);
        FillSolid(c, X + i, Y, X + i + 1, Y + H, col);
        FillSolid(c, X + W - 1 - i, Y, X + W - i, Y + H, col);
      }
      break;
    }
  }
}

// Moves each channel toward 255 by the blend fraction of its remaining distance; std::min caps
// blends above 1. For example, v=100 with blend 0.5 adds RoundEven(77.5)=78, giving 178.
TColor GlassLightColor(TColor color, double blend) {
  TColor rgb = ColorToRGB(color);
  auto light = [&](int v) { return std::min(255, v + RoundEven((255 - v) * blend)); };
  return RGB(light(GetRValue(rgb)), light(GetGValue(rgb)), light(GetBValue(rgb)));
}

void PaintGlassFillRect(TCanvas& c, int X, int Y, int X1, int Y1, TColor color, double blend, TGlassKind kind,
                        bool hatch) {
  if (color == clNone) return;
  const TColor rgb = ColorToRGB(color);
  const TColor light = GlassLightColor(color, blend);
  {
    StateSaver save(c);
    FillSolid(c, X, Y, X1, Y1, rgb);
    switch (kind) {
      case TGlassKind::Vertical:
        // Each kind lights one half: left, top, right or bottom. With X=0 and X1=11, Vertical
        // lights [0,6) and VerticalMirror lights [5,11), so with an odd width both variants
        // include the middle column.
        FillSolid(c, X, Y, X1 - (X1 - X) / 2, Y1, light);
        break;
      case TGlassKind::Horizontal:
        FillSolid(c, X, Y, X1, Y1 - (Y1 - Y) / 2, light);
        break;
      case TGlassKind::VerticalMirror:
        FillSolid(c, X + (X1 - X) / 2, Y, X1, Y1, light);
        break;
      case TGlassKind::HorizontalMirror:
        FillSolid(c, X, Y + (Y1 - Y) / 2, X1, Y1, light);
        break;
    }
  }
  if (hatch) {
    StateSaver save(c);
    c.Brush.Style = TCanvasBrushStyle::BDiagonal;
    // The hatch colour is light less 0x060606, a slightly darker shade, and becomes 0 when light
    // compares below that value.
    c.Brush.Color = light >= 0x060606 ? light - 0x060606 : 0;
    c.OpaqueBackground = false;
    c.Pen.Style = TCanvasPenStyle::Clear;
    c.Rectangle(X, Y, X1 + 1, Y1 + 1);
  }
}

// ---- lines and frames ------------------------------------------------------------------------------

void ThickLine(TCanvas& c, int x, int y, int x1, int y1, int w) {
  // Draws w strokes with the canvas's current pen, offset one pixel apart across the dominant
  // axis. Offsets run from -(w/2) to last: w=4 gives -2..1 and w=5 gives -2..2. Widths of zero or
  // less become 1, and the cap at 100000 bounds the loop.
  if (w <= 0) w = 1;
  w = std::min(w, 100000);
  const int last = (w % 2 == 0) ? w / 2 - 1 : w / 2;
  // The 64-bit differences keep abs from overflowing on extreme coordinates. Equal spans, as at 45
  // degrees, count as vertical and shift the strokes along x.
  const bool horizontal = std::abs((long long)x1 - x) > std::abs((long long)y1 - y);
  for (int k = -(w / 2); k <= last; ++k) {
    if (horizontal) {
      c.MoveTo(x, y + k);
      c.LineTo(x1, y1 + k);
    } else {
      c.MoveTo(x + k, y);
      c.LineTo(x1 + k, y1);
    }
  }
}

// Each edge is scaled, offset and rounded on its own, so the pixel width can differ by one from
// the scaled width. With absLeft 10.25, width 10.5, scale 2 and offset 0, X is RoundEven(20.5)=20
// and X1 is RoundEven(41.5)=42. A drop shadow shrinks the right and bottom edges so that the
// shadow PaintFrameRect draws outside them stays within the original extent.
TDeviceRect PrepareDeviceRect(double absLeft, double absTop, double width, double height, double scaleX,
                              double scaleY, double offsetX, double offsetY, const TFrameParams& frame) {
  TDeviceRect d;
  d.X = RoundEven(absLeft * scaleX + offsetX);
  d.Y = RoundEven(absTop * scaleY + offsetY);
  d.X1 = RoundEven((absLeft + width) * scaleX + offsetX);
  d.Y1 = RoundEven((absTop + height) * scaleY + offsetY);
  if (frame.DropShadow) {
    d.X1 -= RoundEven(frame.ShadowWidth * scaleX);
    d.Y1 -= RoundEven(frame.ShadowWidth * scaleY);
  }
  return d;
}

// Extends the fill under each framed side by half the scaled frame width. The right and bottom
// edges gain an extra pixel when the rounded width is odd. With Width 3 at scale 1, Left becomes
// X-2 and Right becomes X1+3.
TRect FillRectUnderFrame(int X, int Y, int X1, int Y1, double scaleX, double scaleY, const TFrameParams& f) {
  const double fx = f.Width * scaleX, fy = f.Width * scaleY;
  TRect r{X, Y, X1, Y1};
  if (f.Typ & kFrameLeft) r.Left = X - RoundEven(fx / 2);
  if (f.Typ & kFrameTop) r.Top = Y - RoundEven(fy / 2);
  if (f.Typ & kFrameRight) r.Right = X1 + RoundEven(fx / 2) + RoundEven(fx) % 2;
  if (f.Typ & kFrameBottom) r.Bottom = Y1 + RoundEven(fy / 2) + RoundEven(fy) % 2;
  return r;
}

// AltDot and Square fall back to Dot here; PaintSide replaces that pen with its own dash pattern.
// Solid, Double and any unlisted kind give Solid.
TCanvasPenStyle PenStyleOf(TFrameLineKind k) {
  switch (k) {
    case TFrameLineKind::Dash:
      return TCanvasPenStyle::Dash;
    case TFrameLineKind::Dot:
    case TFrameLineKind::AltDot:
    case TFrameLineKind::Square:
      return TCanvasPenStyle::Dot;
    case TFrameLineKind::DashDot:
      return TCanvasPenStyle::DashDot;
    case TFrameLineKind::DashDotDot:
      return TCanvasPenStyle::DashDotDot;
    default:
      return TCanvasPenStyle::Solid;
  }
}

namespace {

enum Side { kLeft, kRight, kTop, kBottom };

// Resets the pen first so no width or dashes carry over from an earlier side. Only Solid and
// Double get the scaled width. Dashed kinds keep the default width and get thickness from
// ThickLine. PaintFrameRect reads c.Pen.Width right after this call.
void SetFramePen(TCanvas& c, const TFrameLineParams& line, double scaleX) {
  c.Pen = TPen{};
  c.Pen.Color = line.Color;
  switch (line.Style) {
    case TFrameLineKind::Solid:
    case TFrameLineKind::Double:
      c.Pen.Width = std::max(1, RoundEven(line.Width * scaleX));
      break;
    case TFrameLineKind::AltDot:
    case TFrameLineKind::Square:
      break;
    default:
      c.Pen.Style = PenStyleOf(line.Style);
      break;
  }
}

void PaintSide(TCanvas& c, int x, int y, int x1, int y1, const TFrameLineParams& line, Side side,
               bool start_n, bool end_n, double scaleX) {
  const int w = RoundEven(line.Width * scaleX);
  const bool along_x = side == kTop || side == kBottom;
  if (line.Style == TFrameLineKind::Solid || line.Style == TFrameLineKind::Double) {
    // Square caps reach half the width past each end. Where no neighbouring side exists, the end
    // is pulled in by w/2 so the cap stops at the frame edge; where a neighbour exists, the cap
    // fills the corner.
    if (!start_n) (along_x ? x : y) += w / 2;
    if (!end_n) (along_x ? x1 : y1) -= w / 2;
  }
  switch (line.Style) {
    case TFrameLineKind::Solid: {
      TPen pen;
      pen.Color = line.Color;
      pen.Width = std::max(1, w);
      pen.Geometric = true;
      pen.Cap = TPenCap::Square;
      c.Pen = pen;
      c.MoveTo(x, y);
      c.LineTo(x1, y1);
      break;
    }
    case TFrameLineKind::Double: {
      // The two parallels sit w either side of the edge. At a corner that has a neighbour, the
      // outer line extends by w and the inner line shortens by w, so they meet the neighbour's
      // outer and inner lines.
      const int d1 = start_n ? w : 0, d2 = end_n ? w : 0;
      auto line_at = [&](int ax, int ay, int bx, int by) {
        c.MoveTo(ax, ay);
        c.LineTo(bx, by);
      };
      switch (side) {
        case kLeft:
          line_at(x - w, y - d1, x - w, y1 + d2);
          line_at(x + w, y + d1, x + w, y1 - d2);
          break;
        case kRight:
          line_at(x - w, y + d1, x - w, y1 - d2);
          line_at(x + w, y - d1, x + w, y1 + d2);
          break;
        case kTop:
          line_at(x - d1, y - w, x1 + d2, y - w);
          line_at(x + d1, y + w, x1 - d2, y + w);
          break;
        case kBottom:
          line_at(x + d1, y - w, x1 - d2, y - w);
          line_at(x - d1, y + w, x1 + d2, y + w);
          break;
      }
      break;
    }
    case TFrameLineKind::AltDot:
    case TFrameLineKind::Square: {
      TPen pen;
      pen.Color = line.Color;
      pen.Geometric = true;
      pen.Width = std::max(1, w);
      // One-pixel lines alternate single-pixel dashes and gaps. Square draws flat w-long blocks
      // with w-long gaps. AltDot draws zero-length dashes with round caps spaced 2w apart, which
      // gives round dots of diameter w; with w=3 a dot falls every 6 pixels.
      if (w <= 1) {
        pen.Dashes = {1, 1};
        pen.Cap = TPenCap::Flat;
      } else if (line.Style == TFrameLineKind::Square) {
        pen.Dashes = {w, w};
        pen.Cap = TPenCap::Flat;
      } else {
        pen.Dashes = {0, 2 * w};
        pen.Cap = TPenCap::Round;
      }
      c.Pen = pen;
      c.MoveTo(x, y);
      c.LineTo(x1, y1);
      break;
    }
    default:
      // Dash and dot kinds reuse the styled pen from SetFramePen, repeated w times side by side.
      ThickLine(c, x, y, x1, y1, w);
      break;
  }
}

}  // namespace

void PaintFrameRect(TCanvas& c, int X, int Y, int X1, int Y1, double scaleX, double scaleY,
                    const TFrameParams& f) {
  // The shadow draws even when no frame follows, and its pen settings stay on the canvas. The
  // right band is centred sx/2 beyond X1 and starts sx below Y; the bottom band is centred sy/2
  // below Y1 and shifted sy to the right.
  if (f.DropShadow) {
    c.Pen.Style = TCanvasPenStyle::Solid;
    c.Pen.Color = f.ShadowColor;
    c.Pen.Geometric = false;
    c.Pen.Dashes.clear();
    const int sx = RoundEven(f.ShadowWidth * scaleX), sy = RoundEven(f.ShadowWidth * scaleY);
    ThickLine(c, X1 + sx / 2, Y + sx, X1 + sx / 2, Y1, sx);
    ThickLine(c, X + sy, Y1 + sy / 2, X1 + sy, Y1 + sy / 2, sy);
  }
  // A frame needs at least one side, a colour and a nonzero width.
  if (f.Typ == 0 || f.Color == clNone || f.Width == 0) return;
  c.Brush.Style = f.Style == TFrameLineKind::Solid ? TCanvasBrushStyle::Solid : TCanvasBrushStyle::Clear;
  const bool has_l = f.Typ & kFrameLeft, has_r = f.Typ & kFrameRight, has_t = f.Typ & kFrameTop,
             has_b = f.Typ & kFrameBottom;
  const bool styled = f.Style != TFrameLineKind::Solid;
  if (has_l) {
    SetFramePen(c, f.LeftLine, scaleX);
    // These one-pixel nudges test the width SetFramePen has just chosen, so SetFramePen must run
    // before them. The bottom side uses the same kind of test at its own nudge.
    const int cy = (c.Pen.Width == 2 && styled) ? 1 : 0;
    PaintSide(c, X, Y - cy, X, Y1, f.LeftLine, kLeft, has_t, has_b, scaleX);
  }
  if (has_r) {
    SetFramePen(c, f.RightLine, scaleX);
    PaintSide(c, X1, Y, X1, Y1, f.RightLine, kRight, has_t, has_b, scaleX);
  }
  if (has_t) {
    SetFramePen(c, f.TopLine, scaleX);
    // Horizontal sides are drawn after the vertical ones, and each side passes its neighbours'
    // presence as its start and end flags.
    PaintSide(c, X, Y, X1, Y, f.TopLine, kTop, has_l, has_r, scaleX);
  }
  if (has_b) {
    SetFramePen(c, f.BottomLine, scaleX);
    const int cx = (c.Pen.Width == 1 && styled) ? 1 : 0;
    PaintSide(c, X, Y1, X1 + cx, Y1, f.BottomLine, kBottom, has_l, has_r, scaleX);
  }
}

// ---- arrows, lines and shapes ------------------------------------------------------------------------

TArrowHeadPoints ArrowHeadPoints(double x1, double y1, double x2, double y2, double aw, double al) {
  // The arrow tip is at (x2,y2) and points away from (x1,y1). The base B is where the line y = kx
  // + u crosses the circle of radius al around the tip, which is the quadratic m·x² + v·x + A = 0.
  // The two wings lie aw either side of B, across the line. Segments within 8 pixels of vertical
  // are handled separately, which avoids dividing by a tiny dx.
  TArrowHeadPoints a;
  a.Head = {x2, y2};
  double bx, by;
  if (std::fabs(x2 - x1) > 8) {
    const double k = (y2 - y1) / (x2 - x1);
    const double u = (x2 * y1 - x1 * y2) / (x2 - x1);
    const double m = 1 + k * k;
    const double v = 2 * (k * (u - y2) - x2);
    const double A = x2 * x2 + y2 * y2 - al * al + u * u - 2 * y2 * u;
    // Clamping to zero keeps sqrt defined.
    const double disc = std::sqrt(std::max(0.0, v * v - 4 * m * A));
    double x = (disc - v) / (2 * m);
    // The root lying beyond both endpoints is on the far side of the tip, so the other root is
    // used. For (0,0)→(100,0) with al=10, the roots are 110 and 90; B becomes (90,0), and with
    // aw=4 the wings are (90,-4) and (90,4).
    if ((x1 < x && x2 < x) || (x1 > x && x2 > x)) x = (-v - disc) / (2 * m);
    bx = x;
    by = u + k * x;
    if (y1 == y2) {
      a.P1 = {bx, by - aw};
      a.P2 = {bx, by + aw};
    } else {
      // (sin θ, -cos θ) is perpendicular to the line direction (cos θ, sin θ).
      const double th = std::atan(k);
      a.P1 = {bx + aw * std::sin(th), by - aw * std::cos(th)};
      a.P2 = {bx - aw * std::sin(th), by + aw * std::cos(th)};
    }
  } else {
    bx = x2;
    by = y1 > y2 - al ? y2 + al : y2 - al;
    a.P1 = {bx - aw, by};
    a.P2 = {bx + aw, by};
  }
  return a;
}

void PaintArrowHead(TCanvas& c, double x1, double y1, double x2, double y2, double aw, double al, bool solid,
                    TColor frameColor, int penWidth) {
  TArrowHeadPoints a = ArrowHeadPoints(x1, y1, x2, y2, aw, al);
  auto pt = [](const TPointF& p) { return TPoint{RoundEven(p.X), RoundEven(p.Y)}; };
  // A solid head is a closed triangle filled with frameColor using the current pen. Otherwise an
  // open V is drawn with a pen at least 1 wide.
  if (solid) {
    c.Brush.Color = frameColor;
    c.Polygon({pt(a.Head), pt(a.P1), pt(a.P2), pt(a.Head)});
  } else {
    c.Pen.Width = std::max(1, penWidth);
    c.Polyline({pt(a.P1), pt(a.Head), pt(a.P2)});
  }
}

void PaintLineArrows(TCanvas& c, int X, int Y, int X1, int Y1, double scaleX, const TArrowParams& arrows,
                     TColor frameColor, double frameWidth) {
  const double aw = arrows.Width * scaleX, al = arrows.Length * scaleX;
  const int pw = RoundEven(frameWidth * scaleX);
  // The start arrow swaps the endpoints so its tip lands on (X,Y). Both sizes scale by scaleX
  // only.
  if (arrows.Start) PaintArrowHead(c, X1, Y1, X, Y, aw, al, arrows.Solid, frameColor, pw);
  if (arrows.End) PaintArrowHead(c, X, Y, X1, Y1, aw, al, arrows.Solid, frameColor, pw);
}

void PaintDiagonalLine(TCanvas& c, int X, int Y, int X1, int Y1, TColor viewColor, TColor frameColor,
                       TFrameLineKind style, int frameWidth) {
  // Nothing is drawn without a frame colour or width. Thickness comes from ThickLine repeating
  // strokes with the reset pen.
  if (frameColor == clNone || frameWidth == 0) return;
  c.Brush.Style = viewColor == clNone ? TCanvasBrushStyle::Clear : TCanvasBrushStyle::Solid;
  if (viewColor != clNone) c.Brush.Color = viewColor;
  c.Pen = TPen{};
  c.Pen.Color = frameColor;
  c.Pen.Style = PenStyleOf(style);
  ThickLine(c, X, Y, X1, Y1, frameWidth);
}

void PaintShapeFigure(TCanvas& c, TShapeKind kind, int X, int Y, int X1, int Y1, int cornerDiameter,
                      int frameWidth) {
  // Draws with whatever pen and brush the caller set. The +1 makes X1 and Y1 inclusive for the box
  // shapes. The triangle's apex is at the top centre, and the diamond's corners sit at the edge
  // midpoints.
  const int DW = X1 - X, DH = Y1 - Y;
  switch (kind) {
    case TShapeKind::Rectangle:
      c.Rectangle(X, Y, X1 + 1, Y1 + 1);
      break;
    case TShapeKind::RoundRectangle:
      c.RoundRect(X, Y, X1 + 1, Y1 + 1, cornerDiameter, cornerDiameter);
      break;
    case TShapeKind::Ellipse:
      c.Ellipse(X, Y, X1 + 1, Y1 + 1);
      break;
    case TShapeKind::Triangle:
      c.Polygon({{X1, Y1}, {X, Y1}, {X + DW / 2, Y}, {X1, Y1}});
      break;
    case TShapeKind::Diamond:
      c.Polygon({{X + DW / 2, Y}, {X1, Y + DH / 2}, {X + DW / 2, Y1}, {X, Y + DH / 2}});
      break;
    case TShapeKind::Diagonal1:
      ThickLine(c, X, Y1, X1, Y, frameWidth);
      break;
    case TShapeKind::Diagonal2:
      ThickLine(c, X, Y, X1, Y1, frameWidth);
      break;
  }
}

void PaintShape(TCanvas& c, TShapeKind kind, int X, int Y, int X1, int Y1, double scaleX, int curve,
                TColor frameColor, int frameWidth, TFrameLineKind frameStyle, TCanvasBrushStyle fillStyle,
                TColor color) {
  c.Pen = TPen{};
  c.Pen.Color = frameColor;
  c.Pen.Width = frameWidth;
  c.Pen.Style = frameColor == clNone ? TCanvasPenStyle::Clear : PenStyleOf(frameStyle);
  c.Brush.Style = TCanvasBrushStyle::Solid;
  c.OpaqueBackground = true;
  const int DW = X1 - X, DH = Y1 - Y;
  // The corner diameter is curve*scaleX*10 when curve is set; otherwise it is a quarter of the
  // smaller side, so 80×40 gives 10.
  const int corner = curve != 0 ? RoundEven(curve * scaleX * 10) : std::min(DW, DH) / 4;
  if (fillStyle == TCanvasBrushStyle::Solid) {
    if (color == clNone)
      c.Brush.Style = TCanvasBrushStyle::Clear;
    else
      c.Brush.Color = color;
    PaintShapeFigure(c, kind, X, Y, X1, Y1, corner, frameWidth);
    return;
  }
  // A patterned fill takes two passes. The first lays down the solid colour, if any. The second
  // paints the pattern in frameColor and redraws the outline.
  if (color != clNone) {
    c.Brush.Style = TCanvasBrushStyle::Solid;
    c.Brush.Color = color;
    PaintShapeFigure(c, kind, X, Y, X1, Y1, corner, frameWidth);
  }
  c.Brush.Style = fillStyle;
  c.Brush.Color = frameColor;
  // Hatch gaps keep the fill colour painted just before (a hatched brush
  // always draws with a transparent background).
  if (IsHatch(fillStyle)) c.OpaqueBackground = false;
  PaintShapeFigure(c, kind, X, Y, X1, Y1, corner, frameWidth);
  // The canvas is left with an opaque background whichever branch ran.
  c.OpaqueBackground = true;
}

// Gives the offsets for a double frame's inner outline as multiples of fw: dl and dt shift it, dw
// and dh resize it. The default insets 2fw per side, so fw=1.5 gives dl=3 and dw=-6. A triangle
// drops its top by 4fw but its bottom by only 2fw. Diagonals only shift in x.
void DoubleFrameInset(TShapeKind kind, double fw, double& dl, double& dt, double& dw, double& dh) {
  switch (kind) {
    case TShapeKind::Triangle:
      dl = 4 * fw, dt = 4 * fw, dw = -8 * fw, dh = -6 * fw;
      break;
    case TShapeKind::Diamond:
      dl = 3 * fw, dt = 3 * fw, dw = -6 * fw, dh = -6 * fw;
      break;
    case TShapeKind::Diagonal1:
    case TShapeKind::Diagonal2:
      dl = 2 * fw, dt = 0, dw = 0, dh = 0;
      break;
    default:
      dl = 2 * fw, dt = 2 * fw, dw = -4 * fw, dh = -4 * fw;
      break;
  }
}

// ---- pictures ------------------------------------------------------------------------------------------

TPicturePlacement PlacePicture(int X, int Y, int X1, int Y1, int pw, int ph, double scaleX, double scaleY,
                               bool stretched, bool keepAspectRatio, bool center) {
  TPicturePlacement p;
  TRect r{X, Y, X1, Y1};
  const int DW = X1 - X, DH = Y1 - Y;
  // A picture with no size takes the whole rectangle.
  if (pw <= 0 || ph <= 0) {
    p.Target = r;
    return p;
  }
  if (stretched) {
    if (keepAspectRatio) {
      // The smaller of the two ratios scales both axes. A 100×100 picture in a 200×100 box gives
      // kx=2 and ky=1, so Right becomes X+100; centring then shifts it 50 pixels right.
      const double kx = double(DW) / pw, ky = double(DH) / ph;
      if (ky > kx)
        r.Bottom = Y + RoundEven(ph * kx);
      else
        r.Right = X + RoundEven(pw * ky);
      if (center) {
        const int dx = (DW - r.Width()) / 2, dy = (DH - r.Height()) / 2;
        r = TRect{r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
      }
    }
  } else {
    p.Clip = true;
    // An unstretched picture keeps its scaled natural size. When it is larger than the box, the
    // centring offsets go negative and the picture is cropped evenly by the clip flag set above.
    if (center) {
      r.Left += (DW - RoundEven(pw * scaleX)) / 2;
      r.Top += (DH - RoundEven(ph * scaleY)) / 2;
    }
    r.Right = r.Left + RoundEven(pw * scaleX);
    r.Bottom = r.Top + RoundEven(ph * scaleY);
  }
  p.Target = r;
  return p;
}

void PaintPicture(TCanvas& c, int X, int Y, int X1, int Y1, const TGraphic& g, double scaleX, double scaleY,
                  bool stretched, bool keepAspectRatio, bool center, TColor transparentColor,
                  bool transparent, bool highQuality, bool printing) {
  if (g.Empty()) return;
  TPicturePlacement p =
      PlacePicture(X, Y, X1, Y1, g.Width(), g.Height(), scaleX, scaleY, stretched, keepAspectRatio, center);
  if (p.Clip) {
    // The clip is narrowed only for unstretched pictures and restored after drawing.
    c.SaveClip();
    c.IntersectClipRect(TRect{X, Y, X1, Y1});
  }
  PaintGraphic(c, p.Target, g, transparentColor, transparent && transparentColor != clNone, highQuality,
               printing);
  if (p.Clip) c.RestoreClip();
}

void PaintGraphic(TCanvas& c, const TRect& r, const TGraphic& g, TColor transparentColor, bool transparent,
                  bool highQuality, bool printing) {
  if (g.Empty()) return;
  c.Brush.Color = clWhite;
  const bool is_bitmap = g.Kind == TGraphicKind::Bitmap;
  // The graphic is rendered first into a temporary bitmap at its natural size in three cases:
  // printing a non-metafile, transparency on a non-bitmap, or highQuality. The 64-bit product
  // keeps the kMaxPixels size check from overflowing. Graphics over the limit fall through to
  // direct drawing.
  const bool via_bitmap = (!g.IsMetafile() && printing) || (transparent && !is_bitmap) || highQuality;
  const int gw = g.Width(), gh = g.Height();
  if (via_bitmap && gw > 0 && gh > 0 && std::int64_t(gw) * gh <= TBitmap::kMaxPixels) {
    // The temporary bitmap starts in the transparent colour, or in white, so areas the graphic
    // does not paint are either see-through or white.
    const TColor fill = transparentColor != clNone ? ColorToRGB(transparentColor) : clWhite;
    TBitmap tmp(gw, gh, printing ? TPixelFormat::pf32bit : TPixelFormat::pf24bit, fill);
    TCanvas tc(tmp);
    g.Draw(tc, TRect{0, 0, gw, gh});
    if (transparent && transparentColor != clNone) {
      tmp.Transparent = true;
      tmp.TransparentColor = fill;
      c.StretchDraw(r, tmp, false);
    } else {
      c.StretchDraw(r, tmp, true);
    }
    return;
  }
  if (g.IsMetafile()) {
    g.Metafile->Play(c, r);
    return;
  }
  const TBitmap& src = *g.Bitmap;
  if (transparent) {
    TBitmap copy = src;
    copy.Transparent = true;
    // Without a given transparent colour, the bitmap's bottom-left pixel decides which colour is
    // see-through.
    copy.TransparentColor = transparentColor != clNone
                                ? transparentColor
                                : (src.Empty() ? clNone : src.Color(0, src.Height() - 1));
    c.StretchDraw(r, copy, false);
  } else {
    c.StretchDraw(r, src, false);
  }
}

}  // namespace lapora
