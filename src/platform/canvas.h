// A raster drawing surface over a TBitmap with the integer conventions of the
// classic Windows device interface: aliased, pixel centres sampled, the right
// and bottom edges of filled rectangles excluded, lines without their last
// pixel. Views, memos and writers paint through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/font_service.h"
#include "platform/graphics.h"

namespace lapora {

// Cosmetic pen patterns (in the order of the classic pen styles).
enum class TCanvasPenStyle : std::uint8_t { Solid, Dash, Dot, DashDot, DashDotDot, Clear };
// Brush styles in the order of the classic brush styles.
enum class TCanvasBrushStyle : std::uint8_t {
  Solid,
  Clear,
  Horizontal,
  Vertical,
  FDiagonal,
  BDiagonal,
  Cross,
  DiagCross
};
enum class TPenCap : std::uint8_t { Round, Square, Flat };

struct TPen {
  TColor Color = clBlack;
  int Width = 1;
  TCanvasPenStyle Style = TCanvasPenStyle::Solid;
  // A geometric pen: Width in pixels with the given caps and, when Dashes is
  // not empty, the user pattern (on, off, on, off ... lengths in pixels; an
  // "on" of 0 with round caps makes round dots). A plain pen wider than one
  // pixel draws solid with round caps.
  bool Geometric = false;
  TPenCap Cap = TPenCap::Round;
  std::vector<int> Dashes;
};

struct TBrush {
  TColor Color = clWhite;
  TCanvasBrushStyle Style = TCanvasBrushStyle::Solid;
};

struct TCanvasFont : TFontDesc {
  TColor Color = clBlack;
};

// Options of ExtTextOut.
enum : unsigned { ETO_OPAQUE = 2, ETO_CLIPPED = 4, ETO_RTLREADING = 128 };

// Raster operations of CopyBitmap.
enum class TCopyMode : std::uint8_t {
  SrcCopy,
  // Ternary operation B8074A: the brush colour where the source is black, the
  // destination kept where the source is white.
  B8074A
};

class TCanvas {
 public:
  explicit TCanvas(TBitmap& bitmap);

  TBitmap& Bitmap() { return *bitmap_; }
  const TBitmap& Bitmap() const { return *bitmap_; }
  int Width() const { return bitmap_->Width(); }
  int Height() const { return bitmap_->Height(); }

  // Resolution of the surface in dots per inch (a printer page or the
  // measuring surface says so; plain bitmaps count as screen).
  int DpiX = 96;
  int DpiY = 96;
  TPen Pen;
  TBrush Brush;
  TCanvasFont Font;
  // Background mode: opaque paints hatch gaps, pen pattern gaps and text
  // cells in BackColor; transparent leaves them.
  bool OpaqueBackground = true;
  TColor BackColor = clWhite;
  TPoint PenPos;

  // Clip rectangle (always inside the bitmap). Intersect narrows it; Save
  // and Restore keep a stack.
  TRect ClipRect() const { return clip_; }
  void IntersectClipRect(const TRect& r);
  void SetClipRect(const TRect& r);  // replaces (bounded by the bitmap)
  void ResetClip();
  void SaveClip();
  void RestoreClip();

  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  void FillRect(const TRect& r);  // current brush, no outline
  void Rectangle(int l, int t, int r, int b);
  void RoundRect(int l, int t, int r, int b, int w, int h);
  void Ellipse(int l, int t, int r, int b);
  void Polygon(const std::vector<TPoint>& pts);
  void Polyline(const std::vector<TPoint>& pts);
  void SetPixel(int x, int y, TColor c);
  TColor GetPixel(int x, int y) const;

  // Fills a polygon with floating-point vertices (pixel corner coordinates)
  // in the current brush, no outline; `winding` selects the non-zero rule.
  void FillPolygonF(const std::vector<TPointF>& pts, bool winding = false);

  // Copies src to (x, y).
  void Draw(int x, int y, const TBitmap& src);
  // Stretches src into r: halftone averages the source area behind each
  // target pixel; otherwise the nearest source pixel is taken. A bitmap with
  // Transparent set leaves pixels of its transparent colour unpainted.
  void StretchDraw(const TRect& r, const TBitmap& src, bool halftone = true);
  void CopyBitmap(int x, int y, const TBitmap& src, TCopyMode mode);

  // Text at (x, y), the top-left corner of the first character cell (before
  // rotation by Font.Escapement about that point). `dx` gives per-character
  // advances (one per UTF-16 unit) or is null; `clip` applies with
  // ETO_CLIPPED; ETO_RTLREADING draws in right-to-left reading order.
  void ExtTextOut(int x, int y, unsigned options, const TRect* clip, std::u16string_view text,
                  const int* dx = nullptr);
  void TextOut(int x, int y, std::u16string_view text) { ExtTextOut(x, y, 0, nullptr, text); }
  int TextWidth(std::u16string_view text);
  int TextHeight(std::u16string_view text);
  const TFontInstance& FontInstance();
  TTextMetric GetTextMetrics() { return FontInstance().Metrics(); }
  int GetTextExtentExPoint(std::u16string_view text, int* extents) {
    return FontInstance().GetCharExtents(text, extents);
  }

 private:
  void PaintSpan(int y, int x0, int x1, TColor c);
  void BrushSpan(int y, int x0, int x1);
  template <class RowFn>
  void FillRows(int y0, int y1, RowFn row, bool brush, TColor color);
  void ScanPolygon(const std::vector<TPointF>& pts, const std::vector<int>& ends, bool winding, bool brush,
                   TColor color);
  void CosmeticLine(int x0, int y0, int x1, int y1);
  void WideSegment(double x0, double y0, double x1, double y1, int w, TPenCap cap, TColor c);
  void WideLine(int x0, int y0, int x1, int y1);
  void Disc(double cx, double cy, double r, TColor c);
  bool PenVisible() const { return Pen.Style != TCanvasPenStyle::Clear && Pen.Color != clNone; }
  int PenWidth() const { return Pen.Width < 1 ? 1 : Pen.Width; }
  bool WidePen() const { return Pen.Geometric || Pen.Width > 1; }

  TBitmap* bitmap_;
  TRect clip_;
  std::vector<TRect> clip_stack_;
  // Position in the pen pattern, continued from one line to the next.
  int pattern_pos_ = 0;
  double dash_pos_ = 0;
  std::shared_ptr<const TFontInstance> font_;
  TFontDesc font_desc_;
};

// Halftone stretch of a whole bitmap to a new size.
TBitmap StretchBitmap(const TBitmap& src, int width, int height);

}  // namespace lapora
