/*
 * Rasterizes drawing calls in software into a TBitmap of 32-bit pixels, clipped to a rectangle
 * that is kept inside the bitmap and can be pushed on a stack. Filled shapes are scan-converted
 * row by row: each pixel row is sampled at its centre (y + 0.5), and the spans that result go
 * through PaintSpan (a solid colour) or BrushSpan (the brush, possibly hatched). One-pixel lines
 * use Bresenham stepping with a dot pattern. Wide lines become polygons cut into dashes. The dash
 * and pattern positions carry over from one LineTo to the next until the next MoveTo. Bitmaps are
 * drawn by copying, by nearest-neighbour sampling or by box filtering. Text is laid out in visual
 * order and drawn glyph by glyph from the font service, rotated by the font's escapement.
 */
#include "platform/canvas.h"

#include <algorithm>
#include <cmath>

namespace lapora {

namespace {

// Cosmetic pen patterns: on, off, on, off ... in pixels.
constexpr int kDash[] = {18, 6};
constexpr int kDot[] = {3, 3};
constexpr int kDashDot[] = {9, 6, 3, 6};
constexpr int kDashDotDot[] = {9, 3, 3, 3, 3, 3};

// steps points into one of the static arrays above, and total is their sum, the period of the
// pattern. count 0 means a solid pen.
struct Pattern {
  const int* steps = nullptr;
  int count = 0;
  int total = 0;
};

// Styles without an entry, such as Solid, get the empty pattern. Example: Dash gives count 2 and
// total 24.
Pattern PenPattern(TCanvasPenStyle s) {
  auto make = [](const int* p, int n) {
    Pattern r{p, n, 0};
    for (int i = 0; i < n; ++i) r.total += p[i];
    return r;
  };
  switch (s) {
    case TCanvasPenStyle::Dash:
      return make(kDash, 2);
    case TCanvasPenStyle::Dot:
      return make(kDot, 2);
    case TCanvasPenStyle::DashDot:
      return make(kDashDot, 4);
    case TCanvasPenStyle::DashDotDot:
      return make(kDashDotDot, 6);
    default:
      return {};
  }
}

// Is position `pos` of the pattern in an "on" step?
bool PatternOn(const Pattern& p, int pos) {
  // Callers must check count first, because an empty pattern has total 0. Example with Dash at pos
  // 20: m = 20 is not below 18, so m becomes 2, which is below 6 at index 1, an odd step, so the
  // pixel is off.
  int m = pos % p.total;
  for (int i = 0; i < p.count; ++i) {
    if (m < p.steps[i]) return (i & 1) == 0;
    m -= p.steps[i];
  }
  return true;
}

// 8 × 8 hatch patterns aligned to the device origin.
bool HatchOn(TCanvasBrushStyle s, int x, int y) {
  // Each line lies on one residue modulo 8 of the device coordinates, so separate fills share one
  // grid. Example: (3,3) is on the forward diagonal because 3 - 3 = 0. Solid and any other style
  // return true.
  const bool h = (y & 7) == 7;
  const bool v = (x & 7) == 7;
  const bool f = ((x - y) & 7) == 0;
  const bool b = ((x + y) & 7) == 7;
  switch (s) {
    case TCanvasBrushStyle::Horizontal:
      return h;
    case TCanvasBrushStyle::Vertical:
      return v;
    case TCanvasBrushStyle::FDiagonal:
      return f;
    case TCanvasBrushStyle::BDiagonal:
      return b;
    case TCanvasBrushStyle::Cross:
      return h || v;
    case TCanvasBrushStyle::DiagCross:
      return f || b;
    default:
      return true;
  }
}

// First pixel whose centre is at or right of a (continuous) x.
// Clamped so that coordinates far outside any bitmap stay representable.
inline int PixelFrom(double x) {
  // Example: x = 2.5 gives ceil(2.0) = 2, and x = 2.6 gives ceil(2.1) = 3. A NaN fails the first
  // test and maps to the low clamp.
  double v = std::ceil(x - 0.5);
  if (!(v > -1e9)) return -1000000000;
  if (v > 1e9) return 1000000000;
  return int(v);
}

// A rectangle with elliptic corners in continuous coordinates; radii equal
// to half the size make an ellipse, zero radii a plain rectangle.
struct RoundedBox {
  double L, T, R, B, rx, ry;
  // Returns the horizontal extent [a, b) of the box at row centre yc; rows outside [T, B) give
  // false. Inside a corner band the inset follows the ellipse. Example: T = 0, rx = ry = 10, yc =
  // 0.5 gives dy = 9.5 and t = 0.95, so the inset is 10 - 10·sqrt(0.0975), about 6.88.
  bool Row(double yc, double& a, double& b) const {
    if (yc < T || yc >= B || R <= L) return false;
    double inset = 0;
    if (rx > 0 && ry > 0) {
      double dy = 0;
      if (yc < T + ry)
        dy = (T + ry) - yc;
      else if (yc > B - ry)
        dy = yc - (B - ry);
      if (dy > 0) {
        double t = std::min(1.0, dy / ry);
        inset = rx - rx * std::sqrt(1 - t * t);
      }
    }
    a = L + inset;
    b = R - inset;
    return b > a;
  }
};

// Mixes each channel linearly, rounding with +127 before dividing by 255, and keeps the
// destination's top byte. cov 255 yields src and cov 0 yields dst. src is read as plain RGB, so
// callers pass resolved colours.
inline std::uint32_t Blend(std::uint32_t dst, TColor src, unsigned cov) {
  unsigned inv = 255 - cov;
  unsigned r = (GetRValue(src) * cov + (dst & 0xFF) * inv + 127) / 255;
  unsigned g = (GetGValue(src) * cov + ((dst >> 8) & 0xFF) * inv + 127) / 255;
  unsigned b = (GetBValue(src) * cov + ((dst >> 16) & 0xFF) * inv + 127) / 255;
  return (dst & 0xFF000000u) | r | (g << 8) | (b << 16);
}

}  // namespace

// The canvas keeps a pointer to the bitmap, so the bitmap must outlive it. The clip starts as the
// whole bitmap.
TCanvas::TCanvas(TBitmap& bitmap) : bitmap_(&bitmap) {
  ResetClip();
}

// ---- clipping ---------------------------------------------------------------

void TCanvas::ResetClip() {
  clip_ = TRect{0, 0, bitmap_->Width(), bitmap_->Height()};
}

void TCanvas::SetClipRect(const TRect& r) {
  // Clamping to the bitmap here is what makes the later clip-only checks enough to keep every
  // write inside the bitmap. IntersectClipRect can only narrow it further.
  clip_ = IntersectRect(r, TRect{0, 0, bitmap_->Width(), bitmap_->Height()});
}

void TCanvas::IntersectClipRect(const TRect& r) {
  clip_ = IntersectRect(clip_, r);
}

void TCanvas::SaveClip() {
  clip_stack_.push_back(clip_);
}

void TCanvas::RestoreClip() {
  // Restoring with nothing saved falls back to the full bitmap instead of failing.
  if (clip_stack_.empty()) {
    ResetClip();
    return;
  }
  clip_ = clip_stack_.back();
  clip_stack_.pop_back();
}

// ---- spans --------------------------------------------------------------------

void TCanvas::PaintSpan(int y, int x0, int x1, TColor c) {
  // The span is half-open, [x0, x1). With a 32-bit bitmap the alpha byte is set to opaque.
  if (y < clip_.Top || y >= clip_.Bottom) return;
  x0 = std::max(x0, clip_.Left);
  x1 = std::min(x1, clip_.Right);
  if (x0 >= x1) return;
  std::uint32_t v = ColorToRGB(c) | (bitmap_->PixelFormat() == TPixelFormat::pf32bit ? 0xFF000000u : 0);
  std::fill(bitmap_->Row(y) + x0, bitmap_->Row(y) + x1, v);
}

void TCanvas::BrushSpan(int y, int x0, int x1) {
  // A Clear brush or a clNone colour draws nothing. For a hatch, pixels on the hatch get the brush
  // colour; the others get BackColor only when the background is opaque, and otherwise stay
  // untouched.
  if (Brush.Style == TCanvasBrushStyle::Clear || Brush.Color == clNone) return;
  if (Brush.Style == TCanvasBrushStyle::Solid) {
    PaintSpan(y, x0, x1, Brush.Color);
    return;
  }
  if (y < clip_.Top || y >= clip_.Bottom) return;
  x0 = std::max(x0, clip_.Left);
  x1 = std::min(x1, clip_.Right);
  const std::uint32_t alpha = bitmap_->PixelFormat() == TPixelFormat::pf32bit ? 0xFF000000u : 0;
  const std::uint32_t fg = ColorToRGB(Brush.Color) | alpha;
  const std::uint32_t bg = ColorToRGB(BackColor) | alpha;
  std::uint32_t* row = bitmap_->Row(y);
  for (int x = x0; x < x1; ++x) {
    if (HatchOn(Brush.Style, x, y))
      row[x] = fg;
    else if (OpaqueBackground)
      row[x] = bg;
  }
}

template <class RowFn>
void TCanvas::FillRows(int y0, int y1, RowFn row, bool brush, TColor color) {
  // row receives the pixel-centre y and returns a continuous extent. Through PixelFrom, a pixel is
  // filled exactly when its centre lies in [a, b).
  y0 = std::max(y0, clip_.Top);
  y1 = std::min(y1, clip_.Bottom);
  for (int y = y0; y < y1; ++y) {
    double a, b;
    if (!row(y + 0.5, a, b)) continue;
    int x0 = PixelFrom(a), x1 = PixelFrom(b);
    if (brush)
      BrushSpan(y, x0, x1);
    else
      PaintSpan(y, x0, x1, color);
  }
}

// ends holds the exclusive end index of each closed contour; an edge wraps from end-1 back to that
// contour's start. Rows are scanned from one above to two below the point range. A NaN or infinite
// point cancels the whole fill.
void TCanvas::ScanPolygon(const std::vector<TPointF>& pts, const std::vector<int>& ends, bool winding,
                          bool brush, TColor color) {
  if (pts.size() < 3) return;
  double ymin = pts[0].Y, ymax = pts[0].Y;
  for (const TPointF& p : pts) {
    if (!std::isfinite(p.X) || !std::isfinite(p.Y)) return;
    ymin = std::min(ymin, p.Y);
    ymax = std::max(ymax, p.Y);
  }
  int y0 = std::max(clip_.Top, PixelFrom(ymin) - 1);
  int y1 = std::min(clip_.Bottom, PixelFrom(ymax) + 2);
  struct Cross {
    double x;
    int dir;
  };
  std::vector<Cross> xs;
  for (int y = y0; y < y1; ++y) {
    const double yc = y + 0.5;
    xs.clear();
    int start = 0;
    for (int end : ends) {
      for (int i = start; i < end; ++i) {
        const TPointF& p = pts[i];
        const TPointF& q = pts[i + 1 < end ? i + 1 : start];
        // The test is half-open in y, so a vertex shared by two edges is crossed once. Horizontal
        // edges never count, which also keeps the division nonzero. Example: the square (0,0)
        // (4,0) (4,4) (0,4) at yc = 0.5 crosses at x = 4 (dir +1) and at x = 0 (dir -1), so pixels
        // 0 to 3 are filled.
        if ((p.Y <= yc && q.Y > yc) || (q.Y <= yc && p.Y > yc)) {
          double x = p.X + (yc - p.Y) * (q.X - p.X) / (q.Y - p.Y);
          xs.push_back({x, q.Y > p.Y ? 1 : -1});
        }
      }
      start = end;
    }
    if (xs.size() < 2) continue;
    std::sort(xs.begin(), xs.end(), [](const Cross& a, const Cross& b) { return a.x < b.x; });
    // Even-odd pairs the sorted crossings. Nonzero winding sums the directions and fills each gap
    // where the running sum is not zero.
    if (!winding) {
      for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
        int a = PixelFrom(xs[i].x), b = PixelFrom(xs[i + 1].x);
        brush ? BrushSpan(y, a, b) : PaintSpan(y, a, b, color);
      }
    } else {
      int w = 0;
      for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        w += xs[i].dir;
        if (w != 0) {
          int a = PixelFrom(xs[i].x), b = PixelFrom(xs[i + 1].x);
          brush ? BrushSpan(y, a, b) : PaintSpan(y, a, b, color);
        }
      }
    }
  }
}

// One contour holding every point, filled with the brush.
void TCanvas::FillPolygonF(const std::vector<TPointF>& pts, bool winding) {
  ScanPolygon(pts, {int(pts.size())}, winding, true, clNone);
}

// ---- lines ------------------------------------------------------------------------

void TCanvas::MoveTo(int x, int y) {
  // Both pattern positions restart here. LineTo leaves them alone, so a chain of LineTo calls
  // continues one pattern.
  PenPos = {x, y};
  pattern_pos_ = 0;
  dash_pos_ = 0;
}

void TCanvas::LineTo(int x, int y) {
  // PenPos moves even when the pen is invisible.
  if (PenVisible()) {
    if (WidePen())
      WideLine(PenPos.X, PenPos.Y, x, y);
    else
      CosmeticLine(PenPos.X, PenPos.Y, x, y);
  }
  PenPos = {x, y};
}

// One-pixel line without its last pixel; patterned pens paint their gaps in
// the background colour when the background is opaque.
void TCanvas::CosmeticLine(int x0, int y0, int x1, int y1) {
  const Pattern pat = PenPattern(Pen.Style);
  const std::uint32_t alpha = bitmap_->PixelFormat() == TPixelFormat::pf32bit ? 0xFF000000u : 0;
  const std::uint32_t fg = ColorToRGB(Pen.Color) | alpha;
  const std::uint32_t bg = ColorToRGB(BackColor) | alpha;
  // long long keeps the deltas and the error term from overflowing for far-apart int endpoints.
  long long dx = std::llabs((long long)x1 - x0), dy = -std::llabs((long long)y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  long long err = dx + dy;
  long long x = x0, y = y0;
  // Skip the part of a long line that lies outside the clip quickly enough:
  // lines far outside the bitmap are still walked, but bounded by the clip.
  const long long steps = std::max(dx, -dy);
  // Example: for a 100 × 100 bitmap the limit is 4·200 + 65536 = 66336 steps. Beyond it the line
  // becomes a solid one-pixel flat polygon, and pattern_pos_ does not advance.
  if (steps > 4LL * (bitmap_->Width() + bitmap_->Height()) + 65536) {
    // A very long line: draw it as a polygon instead of walking it.
    WideSegment(x0 + 0.5, y0 + 0.5, x1 + 0.5, y1 + 0.5, 1, TPenCap::Flat, Pen.Color);
    return;
  }
  while (x != x1 || y != y1) {
    bool on = pat.count == 0 || PatternOn(pat, pattern_pos_);
    // The position advances for clipped pixels too, so the pattern stays in phase where the line
    // re-enters the clip.
    ++pattern_pos_;
    if (clip_.Contains(int(x), int(y))) {
      if (on)
        bitmap_->Row(int(y))[x] = fg;
      else if (OpaqueBackground)
        bitmap_->Row(int(y))[x] = bg;
    }
    // This is the standard all-octant Bresenham step. The loop ends on reaching the endpoint
    // before painting it.
    long long e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void TCanvas::Disc(double cx, double cy, double r, TColor c) {
  // An ellipse box with both radii equal to r is a circle. Rows are scanned from one above to two
  // below, like ScanPolygon.
  if (r <= 0) return;
  RoundedBox box{cx - r, cy - r, cx + r, cy + r, r, r};
  FillRows(
      PixelFrom(cy - r) - 1, PixelFrom(cy + r) + 2,
      [&](double yc, double& a, double& b) { return box.Row(yc, a, b); }, false, c);
}

// A segment of width w between two centre points (continuous coordinates).
void TCanvas::WideSegment(double x0, double y0, double x1, double y1, int w, TPenCap cap, TColor c) {
  // The body is a rectangle offset by the unit normal times half the width. A Square cap extends
  // both ends by half the width, and a Round cap adds a disc at each end. A zero-length Flat
  // segment draws nothing. Example: (0.5,0.5) to (10.5,0.5) with w = 3 spans y from -1 to 2, which
  // covers rows -1, 0 and 1.
  const double half = w / 2.0;
  double dx = x1 - x0, dy = y1 - y0;
  double len = std::hypot(dx, dy);
  if (len < 1e-9) {
    if (cap == TPenCap::Round)
      Disc(x0, y0, half, c);
    else if (cap == TPenCap::Square)
      ScanPolygon(
          {{x0 - half, y0 - half}, {x0 + half, y0 - half}, {x0 + half, y0 + half}, {x0 - half, y0 + half}},
          {4}, false, false, c);
    return;
  }
  double ux = dx / len, uy = dy / len;
  double ext = cap == TPenCap::Square ? half : 0;
  double ax = x0 - ux * ext, ay = y0 - uy * ext, bx = x1 + ux * ext, by = y1 + uy * ext;
  double nx = -uy * half, ny = ux * half;
  ScanPolygon({{ax + nx, ay + ny}, {bx + nx, by + ny}, {bx - nx, by - ny}, {ax - nx, ay - ny}}, {4}, false,
              false, c);
  if (cap == TPenCap::Round) {
    Disc(x0, y0, half, c);
    Disc(x1, y1, half, c);
  }
}

void TCanvas::WideLine(int x0, int y0, int x1, int y1) {
  const int w = PenWidth();
  // Pens that are not geometric always get round caps.
  const TPenCap cap = Pen.Geometric ? Pen.Cap : TPenCap::Round;
  const double ax = x0 + 0.5, ay = y0 + 0.5, bx = x1 + 0.5, by = y1 + 0.5;
  std::vector<int> dashes = Pen.Dashes;
  if (dashes.empty() && Pen.Geometric && Pen.Style != TCanvasPenStyle::Solid) {
    Pattern p = PenPattern(Pen.Style);
    // Default dashes scale with width. Example: a Dash pen of width 6 gives 36 on and 12 off.
    for (int i = 0; i < p.count; ++i) dashes.push_back(p.steps[i] * w / 3);
  }
  long long total = 0;
  for (int& d : dashes) {
    // Negative lengths count as 0. Fewer than two entries or a zero total draws the line solid.
    d = std::max(0, d);
    total += d;
  }
  if (dashes.size() < 2 || total <= 0) {
    WideSegment(ax, ay, bx, by, w, cap, Pen.Color);
    return;
  }
  const double len = std::hypot(bx - ax, by - ay);
  // The ratio estimates how many pieces the walk would produce. Past a million pieces, the line is
  // drawn solid.
  if (len / double(total) * dashes.size() > 1e6) {  // absurd pattern for the length
    WideSegment(ax, ay, bx, by, w, cap, Pen.Color);
    return;
  }
  const double ux = len > 0 ? (bx - ax) / len : 0, uy = len > 0 ? (by - ay) / len : 0;
  // Walk the pattern along the segment, continuing from the previous line.
  double pos = 0;
  // dash_pos_ holds the distance drawn since MoveTo. Its remainder selects the entry and offset at
  // which this segment starts.
  double phase = std::fmod(dash_pos_, double(total));
  std::size_t idx = 0;
  while (phase >= dashes[idx]) {
    phase -= dashes[idx];
    idx = (idx + 1) % dashes.size();
  }
  while (pos <= len) {
    double step = dashes[idx] - phase;
    // Even entries are drawn and odd ones are gaps. The last piece is cut at the segment's end.
    if ((idx & 1) == 0) {
      double e = std::min(len, pos + step);
      WideSegment(ax + ux * pos, ay + uy * pos, ax + ux * e, ay + uy * e, w, cap, Pen.Color);
    }
    if (pos + step > len) break;
    pos += step;
    phase = 0;
    idx = (idx + 1) % dashes.size();
    // Two zero-length entries in a row would never move pos, so the walk stops there.
    if (step == 0 && dashes[idx] == 0) break;
  }
  dash_pos_ += len;
}

// ---- figures ------------------------------------------------------------------------

void TCanvas::FillRect(const TRect& r) {
  // Rows are clipped here and columns in BrushSpan. Right and bottom are exclusive.
  int t = std::max(r.Top, clip_.Top), b = std::min(r.Bottom, clip_.Bottom);
  for (int y = t; y < b; ++y) BrushSpan(y, r.Left, r.Right);
}

void TCanvas::Rectangle(int l, int t, int r, int b) {
  RoundRect(l, t, r, b, 0, 0);
}

// Corners are normalised and the radii are half the corner size, capped at half the box. If either
// radius is zero, both are treated as zero and the corners are square.
void TCanvas::RoundRect(int l, int t, int r, int b, int cw, int ch) {
  if (r < l) std::swap(l, r);
  if (b < t) std::swap(t, b);
  double rx = std::min(std::abs(cw) / 2.0, (r - l) / 2.0), ry = std::min(std::abs(ch) / 2.0, (b - t) / 2.0);
  if (rx <= 0 || ry <= 0) rx = ry = 0;
  if (!PenVisible()) {
    // Without an outline the figure is one pixel smaller at right and bottom.
    RoundedBox box{double(l), double(t), double(r - 1), double(b - 1), rx, ry};
    FillRows(
        t, b, [&](double yc, double& a, double& e) { return box.Row(yc, a, e); }, true, clNone);
    return;
  }
  const int w = PenWidth();
  const bool solid_outline = WidePen() || Pen.Style == TCanvasPenStyle::Solid;
  const double h = w / 2.0;
  // outer is the pen's centre line (pixel centres l+0.5 to r-0.5) grown by half the width, and
  // inner is the same line shrunk by it. Example: w = 1, l = 0, r = 10 gives outer [0,10) and
  // inner [1,9), so columns 0 and 9 form the ring.
  RoundedBox outer{l + 0.5 - h,
                   t + 0.5 - h,
                   r - 0.5 + h,
                   b - 0.5 + h,
                   rx > 0 ? rx + h - 0.5 : 0,
                   ry > 0 ? ry + h - 0.5 : 0};
  RoundedBox inner{l + 0.5 + h,
                   t + 0.5 + h,
                   r - 0.5 - h,
                   b - 0.5 - h,
                   std::max(0.0, outer.rx - w),
                   std::max(0.0, outer.ry - w)};
  if (rx == 0) outer.rx = outer.ry = inner.rx = inner.ry = 0;
  const int y0 = PixelFrom(outer.T) - 1, y1 = PixelFrom(outer.B) + 2;
  // Interior in the brush, then the outline over it.
  FillRows(
      y0, y1, [&](double yc, double& a, double& e) { return inner.Row(yc, a, e); }, true, clNone);
  if (!solid_outline && rx == 0) {
    // The lines pass through the corner pixel centres. Each line omits its last pixel, which the
    // next line starts on, so each corner is painted once and the pattern runs on around the
    // figure.
    int x0 = l, xr = r - 1, yt = t, yb = b - 1;
    MoveTo(x0, yt);
    CosmeticLine(x0, yt, xr, yt);
    CosmeticLine(xr, yt, xr, yb);
    CosmeticLine(xr, yb, x0, yb);
    CosmeticLine(x0, yb, x0, yt);
    return;
  }
  if (!solid_outline) {
    // Patterned outline of a rounded figure: walk its centre line.
    RoundedBox path{
        l + 0.5, t + 0.5, r - 0.5, b - 0.5, std::max(0.0, outer.rx - 0.5), std::max(0.0, outer.ry - 0.5)};
    std::vector<TPoint> pts;
    const double cx = (path.L + path.R) / 2, cy = (path.T + path.B) / 2;
    // Each quadrant's elliptic corner is shifted out by hw and hh, which traces the rounded centre
    // line from 257 samples. Repeated integer points are dropped before they are joined.
    const double hw = (path.R - path.L) / 2 - path.rx, hh = (path.B - path.T) / 2 - path.ry;
    const int n = 256;
    for (int i = 0; i <= n; ++i) {
      double a = 2 * M_PI * i / n;
      double px = std::cos(a), py = std::sin(a);
      double x = cx + (px >= 0 ? hw : -hw) + path.rx * px;
      double y = cy + (py >= 0 ? hh : -hh) + path.ry * py;
      TPoint p{int(std::floor(x)), int(std::floor(y))};
      if (pts.empty() || !(pts.back() == p)) pts.push_back(p);
    }
    pattern_pos_ = 0;
    for (std::size_t i = 1; i < pts.size(); ++i) CosmeticLine(pts[i - 1].X, pts[i - 1].Y, pts[i].X, pts[i].Y);
    return;
  }
  // The outline is the ring between the outer and the inner figure.
  for (int y = std::max(y0, clip_.Top); y < std::min(y1, clip_.Bottom); ++y) {
    double oa, ob, ia, ib;
    if (!outer.Row(y + 0.5, oa, ob)) continue;
    const int o0 = PixelFrom(oa), o1 = PixelFrom(ob);
    if (inner.Row(y + 0.5, ia, ib) && PixelFrom(ib) > PixelFrom(ia)) {
      PaintSpan(y, o0, std::max(o0, PixelFrom(ia)), Pen.Color);
      PaintSpan(y, std::min(o1, PixelFrom(ib)), o1, Pen.Color);
    } else {
      PaintSpan(y, o0, o1, Pen.Color);
    }
  }
}

void TCanvas::Ellipse(int l, int t, int r, int b) {
  if (r < l) std::swap(l, r);
  if (b < t) std::swap(t, b);
  // A corner size equal to the box size makes the radii half of it, which is an ellipse.
  RoundRect(l, t, r, b, r - l, b - t);
}

void TCanvas::Polygon(const std::vector<TPoint>& pts) {
  // The interior is filled with the brush using even-odd, then outlined with the pen, closing back
  // to the first point. PenPos is restored afterwards.
  if (pts.empty()) return;
  std::vector<TPointF> f;
  f.reserve(pts.size());
  for (const TPoint& p : pts) f.push_back({double(p.X), double(p.Y)});
  ScanPolygon(f, {int(f.size())}, false, true, clNone);
  if (!PenVisible()) return;
  TPoint save = PenPos;
  MoveTo(pts[0].X, pts[0].Y);
  for (std::size_t i = 1; i < pts.size(); ++i) LineTo(pts[i].X, pts[i].Y);
  LineTo(pts[0].X, pts[0].Y);
  // A cosmetic closing line omits its last pixel, the first point, so that pixel is set here.
  if (!WidePen()) SetPixel(pts[0].X, pts[0].Y, Pen.Color);
  PenPos = save;
}

void TCanvas::Polyline(const std::vector<TPoint>& pts) {
  if (pts.empty()) return;
  // Drawn open, with no closing segment. The pattern restarts at the first point, and PenPos is
  // restored afterwards.
  TPoint save = PenPos;
  MoveTo(pts[0].X, pts[0].Y);
  for (std::size_t i = 1; i < pts.size(); ++i) LineTo(pts[i].X, pts[i].Y);
  PenPos = save;
}

void TCanvas::SetPixel(int x, int y, TColor c) {
  // SetPixel honours the clip. GetPixel checks only the bitmap bounds and returns clNone outside
  // them.
  if (clip_.Contains(x, y))
    bitmap_->SetPixel(x, y,
                      ColorToRGB(c) | (bitmap_->PixelFormat() == TPixelFormat::pf32bit ? 0xFF000000u : 0));
}

TColor TCanvas::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= bitmap_->Width() || y >= bitmap_->Height()) return clNone;
  return bitmap_->Color(x, y);
}

// ---- bitmaps --------------------------------------------------------------------------

void TCanvas::Draw(int x, int y, const TBitmap& src) {
  const bool transparent = src.Transparent && src.TransparentColor != clNone;
  const TColor tc = ColorToRGB(src.TransparentColor);
  // The far edges are computed in long long so that a position plus a size cannot overflow int.
  const int y0 = std::max(clip_.Top, y), y1 = std::min<long long>(clip_.Bottom, (long long)y + src.Height());
  const int x0 = std::max(clip_.Left, x), x1 = std::min<long long>(clip_.Right, (long long)x + src.Width());
  for (int yy = y0; yy < y1; ++yy) {
    const std::uint32_t* s = src.Row(yy - y);
    std::uint32_t* d = bitmap_->Row(yy);
    for (int xx = x0; xx < x1; ++xx) {
      std::uint32_t v = s[xx - x];
      // Pixels of the transparent colour are skipped. With AlphaChannel the source's top byte is
      // the blend coverage; otherwise the whole pixel, alpha included, is copied.
      if (transparent && (v & 0xFFFFFF) == tc) continue;
      d[xx] = src.AlphaChannel ? Blend(d[xx], v & 0xFFFFFF, v >> 24) : v;
    }
  }
}

void TCanvas::CopyBitmap(int x, int y, const TBitmap& src, TCopyMode mode) {
  // SrcCopy copies raw pixels, with no transparency and no blending.
  if (mode == TCopyMode::SrcCopy) {
    const int y0 = std::max(clip_.Top, y),
              y1 = std::min<long long>(clip_.Bottom, (long long)y + src.Height());
    const int x0 = std::max(clip_.Left, x), x1 = std::min<long long>(clip_.Right, (long long)x + src.Width());
    for (int yy = y0; yy < y1; ++yy)
      for (int xx = x0; xx < x1; ++xx) bitmap_->Row(yy)[xx] = src.Row(yy - y)[xx - x];
    return;
  }
  // In the other modes, each source bit of 1 keeps the destination bit and each 0 takes the brush
  // bit. The destination's alpha byte is kept.
  const std::uint32_t p = ColorToRGB(Brush.Color);
  const int y0 = std::max(clip_.Top, y), y1 = std::min<long long>(clip_.Bottom, (long long)y + src.Height());
  const int x0 = std::max(clip_.Left, x), x1 = std::min<long long>(clip_.Right, (long long)x + src.Width());
  for (int yy = y0; yy < y1; ++yy) {
    std::uint32_t* d = bitmap_->Row(yy);
    const std::uint32_t* s = src.Row(yy - y);
    for (int xx = x0; xx < x1; ++xx) {
      std::uint32_t sv = s[xx - x] & 0xFFFFFF;
      std::uint32_t dv = d[xx];
      // ((D xor P) and S) xor P, bit by bit.
      d[xx] = (dv & 0xFF000000u) | ((((dv & 0xFFFFFF) ^ p) & sv) ^ p);
    }
  }
}

namespace {

// Source coverage of one target pixel along one axis.
struct AxisSpan {
  int first = 0;
  int count = 0;
  std::vector<float> weights;
};

AxisSpan Coverage(int target, int tsize, int ssize) {
  AxisSpan s;
  double a = double(target) * ssize / tsize, b = double(target + 1) * ssize / tsize;
  int i0 = int(std::floor(a)), i1 = std::min(ssize, int(std::ceil(b)));
  i0 = std::clamp(i0, 0, ssize - 1);
  s.first = i0;
  for (int i = i0; i < std::max(i1, i0 + 1); ++i) {
    double w = std::min(b, double(i + 1)) - std::max(a, double(i));
    s.weights.push_back(float(std::max(w, 0.0)));
  }
  s.count = int(s.weights.size());
  float sum = 0;
  for (float w : s.weights) sum += w;
  // If no overlap remains, the first covered pixel takes the whole weight.
  if (sum <= 0) {
    s.weights.assign(s.count, 0);
    s.weights[0] = 1;
  } else {
    for (float& w : s.weights) w /= sum;
  }
  return s;
}

}  // namespace

void TCanvas::StretchDraw(const TRect& r, const TBitmap& src, bool halftone) {
  // Reversed right or bottom edges mirror the image. The same size without mirroring goes straight
  // to Draw.
  if (src.Empty() || r.Width() == 0 || r.Height() == 0) return;
  TRect t = r;
  const bool flipx = t.Right < t.Left, flipy = t.Bottom < t.Top;
  if (flipx) std::swap(t.Left, t.Right);
  if (flipy) std::swap(t.Top, t.Bottom);
  if (t.Width() == src.Width() && t.Height() == src.Height() && !flipx && !flipy) {
    Draw(t.Left, t.Top, src);
    return;
  }
  const TRect vis = IntersectRect(t, clip_);
  if (vis.IsEmpty()) return;
  const bool transparent = src.Transparent && src.TransparentColor != clNone;
  const TColor tc = ColorToRGB(src.TransparentColor);
  const int tw = t.Width(), th = t.Height(), sw = src.Width(), sh = src.Height();
  // A transparent source or a request without halftone is sampled nearest-neighbour, so pixels of
  // the transparent colour are compared unmixed. Example: th = 4, sh = 2, ty = 3 give sy = 1.
  if (transparent || !halftone) {
    for (int y = vis.Top; y < vis.Bottom; ++y) {
      int ty = y - t.Top;
      if (flipy) ty = th - 1 - ty;
      int sy = int((long long)ty * sh / th);
      std::uint32_t* d = bitmap_->Row(y);
      const std::uint32_t* s = src.Row(sy);
      for (int x = vis.Left; x < vis.Right; ++x) {
        int tx = x - t.Left;
        if (flipx) tx = tw - 1 - tx;
        std::uint32_t v = s[(long long)tx * sw / tw];
        if (transparent && (v & 0xFFFFFF) == tc) continue;
        d[x] = src.AlphaChannel ? Blend(d[x], v & 0xFFFFFF, v >> 24) : v;
      }
    }
    return;
  }
  // Column spans depend only on x, so they are computed once and reused on every row. Row spans
  // are computed per row.
  std::vector<AxisSpan> xs(vis.Width());
  for (int x = vis.Left; x < vis.Right; ++x) {
    int tx = x - t.Left;
    if (flipx) tx = tw - 1 - tx;
    xs[x - vis.Left] = Coverage(tx, tw, sw);
  }
  std::vector<float> acc(std::size_t(vis.Width()) * 4);
  for (int y = vis.Top; y < vis.Bottom; ++y) {
    int ty = y - t.Top;
    if (flipy) ty = th - 1 - ty;
    AxisSpan ys = Coverage(ty, th, sh);
    std::fill(acc.begin(), acc.end(), 0.f);
    for (int j = 0; j < ys.count; ++j) {
      const std::uint32_t* s = src.Row(ys.first + j);
      const float wy = ys.weights[j];
      for (int i = 0; i < vis.Width(); ++i) {
        const AxisSpan& ax = xs[i];
        float* a = &acc[std::size_t(i) * 4];
        for (int k = 0; k < ax.count; ++k) {
          std::uint32_t v = s[ax.first + k];
          float w = ax.weights[k] * wy;
          a[0] += w * (v & 0xFF);
          a[1] += w * ((v >> 8) & 0xFF);
          a[2] += w * ((v >> 16) & 0xFF);
          a[3] += w * (v >> 24);
        }
      }
    }
    std::uint32_t* d = bitmap_->Row(y);
    for (int i = 0; i < vis.Width(); ++i) {
      const float* a = &acc[std::size_t(i) * 4];
      auto c = [](float v) { return std::uint32_t(std::clamp(int(v + 0.5f), 0, 255)); };
      std::uint32_t v = c(a[0]) | (c(a[1]) << 8) | (c(a[2]) << 16);
      // With AlphaChannel the averaged alpha becomes the blend coverage. Otherwise it is stored as
      // the pixel's alpha byte.
      d[vis.Left + i] = src.AlphaChannel ? Blend(d[vis.Left + i], v, c(a[3])) : v | (c(a[3]) << 24);
    }
  }
}

TBitmap StretchBitmap(const TBitmap& src, int width, int height) {
  // The result keeps the source's pixel format and is always box-filtered.
  TBitmap out(width, height, src.PixelFormat());
  TCanvas c(out);
  c.StretchDraw(TRect{0, 0, width, height}, src, true);
  return out;
}

// ---- text -----------------------------------------------------------------------------

const TFontInstance& TCanvas::FontInstance() {
  TFontDesc d = Font;
  // Escapement is left out of the cache key, so rotated text shares the unrotated instance. The
  // angle is applied per glyph in RenderChar. The instance is fetched again only when Font
  // changes.
  d.Escapement = 0;
  if (!font_ || !(font_desc_ == d)) {
    font_ = TFontService::Instance().Get(d);
    font_desc_ = d;
  }
  return *font_;
}

int TCanvas::TextWidth(std::u16string_view text) {
  return FontInstance().TextWidth(text);
}
int TCanvas::TextHeight(std::u16string_view) {
  // The text is ignored; every string gets the font's cell height.
  return FontInstance().Metrics().tmHeight;
}

void TCanvas::ExtTextOut(int x, int y, unsigned options, const TRect* clip, std::u16string_view text,
                         const int* dx) {
  const TFontInstance& fi = FontInstance();
  const TTextMetric& tm = fi.Metrics();
  const TRect saved = clip_;
  // ETO_OPAQUE fills the given rectangle with BackColor as a solid brush. ETO_CLIPPED narrows the
  // clip for this call only; it is restored at the end.
  if (clip && (options & ETO_OPAQUE)) {
    TBrush b = Brush;
    Brush = TBrush{BackColor, TCanvasBrushStyle::Solid};
    FillRect(*clip);
    Brush = b;
  }
  if (clip && (options & ETO_CLIPPED)) IntersectClipRect(*clip);

  // Characters in visual order with their advances; a character at an odd
  // bidi level is drawn mirrored.
  struct Item {
    char32_t c;
    int advance;
  };
  std::vector<Item> items;
  items.reserve(text.size());
  const bool rtl = (options & ETO_RTLREADING) != 0;
  // Bidi runs are computed only for RTL reading or when some UTF-16 unit is at or above U+0590.
  // Otherwise characters stay in logical order.
  bool complex = rtl;
  for (char16_t ch : text)
    if (ch >= 0x590) {
      complex = true;
      break;
    }
  auto advance_of = [&](int i, int n, char32_t c) {
    // dx holds one advance per UTF-16 unit, so a surrogate pair adds up two entries.
    if (!dx) return fi.CharWidth(c);
    int a = 0;
    for (int k = 0; k < n; ++k) a += dx[i + k];
    return a;
  };
  auto push = [&](int i, bool odd) {
    char32_t c = text[i];
    int n = 1;
    if (c >= 0xD800 && c < 0xDC00 && std::size_t(i + 1) < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      n = 2;
    }
    items.push_back({odd ? MirrorChar(c) : c, advance_of(i, n, c)});
    return n;
  };
  if (complex) {
    for (const TBidiRun& run : BidiRuns(text, rtl)) {
      if (run.Level & 1) {
        for (int i = run.Start + run.Length - 1; i >= run.Start; --i) {
          // Odd runs are walked backwards. On a low surrogate the index steps back to its high
          // surrogate so the pair is combined, unless the low surrogate is at the start of the
          // run.
          if (text[i] >= 0xDC00 && text[i] < 0xE000 && i > run.Start) {
            --i;
          }
          push(i, true);
        }
      } else {
        for (int i = run.Start; i < run.Start + run.Length;) i += push(i, false);
      }
    }
  } else {
    for (int i = 0; i < int(text.size());) i += push(i, false);
  }
  int total = 0;
  for (const Item& it : items) total += it.advance;

  // Escapement is in tenths of a degree (900 is 90°). dev rotates counter-clockwise on screen
  // because device y points down.
  const double angle = Font.Escapement / 10.0;
  const double a = angle * M_PI / 180.0;
  const double ca = std::cos(a), sa = std::sin(a);
  // Text space (u along the baseline, v down) to device space.
  auto dev = [&](double u, double v) { return TPointF{x + u * ca + v * sa, y - u * sa + v * ca}; };
  auto box = [&](double u0, double v0, double u1, double v1, TColor c) {
    std::vector<TPointF> q{dev(u0, v0), dev(u1, v0), dev(u1, v1), dev(u0, v1)};
    ScanPolygon(q, {4}, false, false, c);
  };
  // The background box starts at (x, y), which is the top of the line, and spans the total advance
  // and the font height.
  if (OpaqueBackground && BackColor != clNone) box(0, 0, total, tm.tmHeight, BackColor);

  const TColor color = ColorToRGB(Font.Color);
  double u = 0;
  for (const Item& it : items) {
    // Spaces and control characters (32 and below) only advance.
    if (auto glyph = it.c > 32 ? fi.RenderChar(it.c, angle) : nullptr) {
      const TGlyphRaster& g = *glyph;
      TPointF o = dev(u, tm.tmAscent);
      // The glyph sits on the baseline at tmAscent. Left and Top offset its raster from the pen
      // point.
      const int ox = int(std::lround(o.X)) + g.Left, oy = int(std::lround(o.Y)) - g.Top;
      const int y0 = std::max(clip_.Top, oy), y1 = std::min(clip_.Bottom, oy + g.Height);
      const int x0 = std::max(clip_.Left, ox), x1 = std::min(clip_.Right, ox + g.Width);
      for (int yy = y0; yy < y1; ++yy) {
        std::uint32_t* d = bitmap_->Row(yy);
        // Index the glyph row by the offset from its left edge: a row pointer
        // moved back by ox would point before the raster.
        const std::uint8_t* cov = g.Coverage.data() + std::size_t(yy - oy) * g.Width;
        for (int xx = x0; xx < x1; ++xx) {
          unsigned cv = cov[xx - ox];
          // Full coverage replaces the colour and keeps the destination's alpha byte.
          if (cv == 255)
            d[xx] = (d[xx] & 0xFF000000u) | color;
          else if (cv)
            d[xx] = Blend(d[xx], color, cv);
        }
      }
    }
    u += it.advance;
  }
  if (Font.Style & (kFontUnderline | kFontStrikeOut)) {
    TOutlineTextMetric om = fi.OutlineMetrics();
    if (Font.Style & kFontUnderline) {
      int size = std::max(1, om.otmsUnderscoreSize);
      // The underline band is centred on the font's underscore position above the baseline. It is
      // rounded to whole pixels and is at least 1 pixel thick.
      double v = tm.tmAscent - om.otmsUnderscorePosition - size / 2.0;
      box(0, std::round(v), total, std::round(v) + size, color);
    }
    if (Font.Style & kFontStrikeOut) {
      int size = std::max(1, om.otmsStrikeoutSize);
      double v = tm.tmAscent - om.otmsStrikeoutPosition;
      box(0, std::round(v), total, std::round(v) + size, color);
    }
  }
  // The clip narrowed by ETO_CLIPPED is dropped here.
  clip_ = saved;
}

}  // namespace lapora
