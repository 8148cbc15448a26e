// Enhanced (EMF) and old-style (WMF) metafiles: header parsing and playback
// of the common drawing, text and bitmap records onto a canvas. Records that
// are unknown, too short or inconsistent are skipped; a record whose size
// runs past the data ends playback.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "base/strings.h"
#include "platform/canvas.h"
#include "platform/picture.h"

namespace lapora {

namespace {

// First four bytes of a placeable WMF, which puts a 22-byte header with the picture box and units
// per inch before the standard header.
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
// Signature read at byte 40 of an EMF header.
constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
// Limit on the records played from one metafile, so a file of many tiny records cannot run without
// end.
constexpr std::size_t kMaxRecords = 2000000;

// Little-endian field readers; callers check the bounds before calling.
std::uint16_t U16(const std::uint8_t* p) {
  return std::uint16_t(p[0] | (p[1] << 8));
}
std::int16_t I16(const std::uint8_t* p) {
  return std::int16_t(U16(p));
}
std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
std::int32_t I32(const std::uint8_t* p) {
  return std::int32_t(U32(p));
}

// Device coordinates are kept well inside the int range so that the canvas
// never computes with overflowing values.
int Clamp(double v) {
  // NaN compares unequal to itself and becomes 0; values past ±1e7 are pinned before rounding so
  // the int conversion cannot overflow.
  if (!(v == v)) return 0;
  if (v > 1e7) return 10000000;
  if (v < -1e7) return -10000000;
  return int(std::lround(v));
}

// A pen as the records give it: style bits, width in logical units and colour without the high
// byte.
struct PenObj {
  std::uint32_t style = 0;
  double width = 1;
  TColor color = clBlack;
};
struct BrushObj {
  std::uint32_t style = 0;  // 0 solid, 1 null, 2 hatched
  TColor color = clWhite;
  std::uint32_t hatch = 0;
};
// A logical font as the records give it; the height keeps its sign, negative for the em height and
// positive for the cell height as TFontDesc describes.
struct FontObj {
  int height = -12;
  int escapement = 0;
  int weight = 400;
  bool italic = false, underline = false, strike = false;
  int charset = 1;
  std::string face = "Arial";
};
// A metafile object slot; only the member matching kind is meaningful, and None marks a free WMF
// slot.
struct Object {
  enum Kind { None, Pen, Brush, Font, Other } kind = None;
  PenObj pen;
  BrushObj brush;
  FontObj font;
};

// Drawing state that SAVEDC and RESTOREDC save and restore as a whole, clip rectangle included.
struct DcState {
  PenObj pen;
  BrushObj brush;
  FontObj font;
  bool pen_null = false;
  // Map mode 1 only translates, 7 and 8 scale by viewport over window extent, and the other modes
  // use unit_x_ and unit_y_ with y growing upward.
  int map_mode = 1;
  double wox = 0, woy = 0, wex = 1, wey = 1, vox = 0, voy = 0, vex = 1, vey = 1;
  bool opaque = true;
  TColor bk = clWhite;
  TColor text = clBlack;
  std::uint32_t align = 0;
  TRect clip;
  // The current position, used by LINETO and the poly records that continue from it.
  TPoint pos;  // logical
};

// Maps logical coordinates to canvas pixels in two steps: RefX and RefY apply the map mode into
// reference coordinates, then X and Y place the frame fl_, ft_, fw_, fh_ onto dest_.
class Player {
 public:
  Player(TCanvas& c, const TRect& r) : c_(c), dest_(r) {}

  TCanvas& c_;
  TRect dest_;
  DcState s_;
  std::vector<DcState> saved_;
  // Reference frame (in the coordinates produced by ToRef) mapped onto dest_.
  double fl_ = 0, ft_ = 0, fw_ = 1, fh_ = 1;
  double unit_x_ = 1, unit_y_ = 1;  // reference pixels per unit for metric map modes

  // Example in mode 1 with window origin 100 and viewport origin 0: x 150 maps to 50.
  double RefX(double x) const {
    switch (s_.map_mode) {
      case 1:
        return x - s_.wox + s_.vox;
      case 7:
      case 8:
        // A zero window extent counts as 1 so the ratio stays finite.
        return (x - s_.wox) * (s_.vex / (s_.wex ? s_.wex : 1)) + s_.vox;
      default:
        return (x - s_.wox) * unit_x_ + s_.vox;
    }
  }
  double RefY(double y) const {
    switch (s_.map_mode) {
      case 1:
        return y - s_.woy + s_.voy;
      case 7:
      case 8:
        return (y - s_.woy) * (s_.vey / (s_.wey ? s_.wey : 1)) + s_.voy;
      default:
        // Metric map modes have y pointing up, hence the sign change.
        return -(y - s_.woy) * unit_y_ + s_.voy;
    }
  }
  double ScaleX() const { return dest_.Width() / fw_; }
  double ScaleY() const { return dest_.Height() / fh_; }
  // Example: a frame 0..1000 wide onto a 500-pixel target at left 20 maps reference x 200 to 20 +
  // 200 × 0.5 = 120.
  int X(double x) const { return Clamp(dest_.Left + (RefX(x) - fl_) * ScaleX()); }
  int Y(double y) const { return Clamp(dest_.Top + (RefY(y) - ft_) * ScaleY()); }
  // A length is the distance between the mapped value and mapped zero, so origins cancel and the
  // result is never negative.
  double LenX(double v) const { return std::fabs(RefX(v) - RefX(0)) * std::fabs(ScaleX()); }
  double LenY(double v) const { return std::fabs(RefY(v) - RefY(0)) * std::fabs(ScaleY()); }

  // Copies the current logical pen onto the canvas; it runs before each shape because selecting an
  // object only changes s_.
  void ApplyPen() {
    const PenObj& p = s_.pen;
    std::uint32_t style = p.style & 0xF;
    c_.Pen = TPen{};
    c_.Pen.Color = p.color;
    // Style 5 and the stock null pen both draw no outline.
    if (style == 5 || s_.pen_null) {
      c_.Pen.Style = TCanvasPenStyle::Clear;
      return;
    }
    // The width is mapped as a horizontal length and kept between 1 and 1000 pixels, so a
    // zero-width pen draws one pixel wide.
    int w = int(std::lround(LenX(p.width)));
    c_.Pen.Width = std::clamp(w, 1, 1000);
    c_.Pen.Style = style <= 4 ? TCanvasPenStyle(style) : TCanvasPenStyle::Solid;
    if (p.style & 0x10000) {  // geometric: caps from the end-cap bits
      // A geometric pen one pixel wide is drawn as a cosmetic one.
      c_.Pen.Geometric = c_.Pen.Width > 1;
      std::uint32_t cap = p.style & 0xF00;
      c_.Pen.Cap = cap == 0x100 ? TPenCap::Square : cap == 0x200 ? TPenCap::Flat : TPenCap::Round;
    }
  }
  void ApplyBrush() {
    const BrushObj& b = s_.brush;
    c_.Brush.Color = b.color;
    if (b.style == 1)
      c_.Brush.Style = TCanvasBrushStyle::Clear;
    else if (b.style == 2)
      c_.Brush.Style = TCanvasBrushStyle(2 + std::min<std::uint32_t>(b.hatch, 5));
    else
      c_.Brush.Style = TCanvasBrushStyle::Solid;
  }
  // Sets pen, brush and background mode together before each filled or outlined shape.
  void Prepare() {
    ApplyPen();
    ApplyBrush();
    c_.OpaqueBackground = s_.opaque;
    c_.BackColor = s_.bk;
  }

  // Stock objects 0 to 5 are brushes (white, light grey, grey, dark grey, black, null), 6 and 7
  // white and black pens and 8 the null pen; other indices change nothing.
  void Stock(std::uint32_t idx) {
    switch (idx) {
      case 0:
        s_.brush = {0, clWhite, 0};
        break;
      case 1:
        s_.brush = {0, 0xC0C0C0, 0};
        break;
      case 2:
        s_.brush = {0, 0x808080, 0};
        break;
      case 3:
        s_.brush = {0, 0x404040, 0};
        break;
      case 4:
        s_.brush = {0, clBlack, 0};
        break;
      case 5:
        s_.brush = {1, clWhite, 0};
        break;
      case 6:
        s_.pen = {0, 1, clWhite};
        s_.pen_null = false;
        break;
      case 7:
        s_.pen = {0, 1, clBlack};
        s_.pen_null = false;
        break;
      case 8:
        s_.pen_null = true;
        // The null pen keeps the previous pen values; selecting a real pen later replaces them and
        // clears the flag.
        break;
      default:
        break;
    }
  }
  // Selecting a pen clears the null-pen flag; objects of kind Other or None change nothing.
  void Select(const Object& o) {
    if (o.kind == Object::Pen) {
      s_.pen = o.pen;
      s_.pen_null = false;
    } else if (o.kind == Object::Brush) {
      s_.brush = o.brush;
    } else if (o.kind == Object::Font) {
      s_.font = o.font;
    }
  }

  // kind 0 draws a rectangle, 1 an ellipse and 2 a rounded rectangle whose corner sizes are mapped
  // as lengths.
  void Rect(int kind, double l, double t, double r, double b, double cw = 0, double ch = 0) {
    Prepare();
    int L = X(l), T = Y(t), R = X(r), B = Y(b);
    if (kind == 0)
      c_.Rectangle(L, T, R, B);
    else if (kind == 1)
      c_.Ellipse(L, T, R, B);
    else
      c_.RoundRect(L, T, R, B, Clamp(LenX(cw)), Clamp(LenY(ch)));
  }

  // Each point is mapped on its own, so mirrored map modes reverse the shape rather than the order
  // of its points.
  void Poly(const std::vector<TPoint>& logical, bool closed) {
    Prepare();
    std::vector<TPoint> pts;
    pts.reserve(logical.size());
    for (const TPoint& p : logical) pts.push_back({X(p.X), Y(p.Y)});
    if (closed)
      c_.Polygon(pts);
    else
      c_.Polyline(pts);
  }

  // Both ends are mapped at draw time, and the new position stays logical for the next record.
  void LineTo(double x, double y) {
    Prepare();
    c_.MoveTo(X(s_.pos.X), Y(s_.pos.Y));
    c_.LineTo(X(x), Y(y));
    s_.pos = {Clamp(x), Clamp(y)};
  }

  // Builds a canvas font from the selected logical font and draws one string at a logical point,
  // with optional per-character advances and clip rectangle.
  void Text(double x, double y, std::u16string_view text, const std::vector<double>* dx, unsigned options,
            const TRect* clip_logical) {
    // Empty strings and strings over 100000 units are not drawn.
    if (text.empty() || text.size() > 100000) return;
    const FontObj& f = s_.font;
    TCanvasFont font;
    font.Name = f.face.empty() ? "Arial" : f.face;
    int h = Clamp(LenY(f.height));
    // A height that maps to zero pixels falls back to 12 logical units; the result is kept between
    // 1 and 5000 pixels with the original sign.
    if (h == 0) h = Clamp(LenY(12));
    h = std::clamp(h, 1, 5000);
    font.Height = f.height < 0 ? -h : h;
    // Weights of 600 and up count as bold.
    font.Style = std::uint8_t((f.weight >= 600 ? kFontBold : 0) | (f.italic ? kFontItalic : 0) |
                              (f.underline ? kFontUnderline : 0) | (f.strike ? kFontStrikeOut : 0));
    font.Escapement = f.escapement;
    font.Color = s_.text;
    c_.Font = font;
    c_.OpaqueBackground = s_.opaque;
    c_.BackColor = s_.bk;
    std::vector<int> adv;
    if (dx) {
      adv.reserve(text.size());
      // Advances missing from dx count as zero.
      for (std::size_t i = 0; i < text.size(); ++i) adv.push_back(i < dx->size() ? Clamp(LenX((*dx)[i])) : 0);
    }
    int px = X(x), py = Y(y);
    // A font that cannot be loaded raises EFontError; the string is then skipped and playback goes
    // on.
    try {
      const TFontInstance& fi = c_.FontInstance();
      int width = 0;
      // The width used for alignment is the sum of the given advances when present, else the
      // measured text width.
      if (dx)
        for (int a : adv) width += a;
      else
        width = fi.TextWidth(text);
      // Alignment bits 2 move the start left by the whole width and 6 by half; bits 24 together
      // lift by the ascent, bit 8 alone by the full height. Example: width 80 with bits 2 at x 200
      // starts at 120.
      const std::uint32_t h_align = s_.align & 6;
      if (h_align == 2) px -= width;
      if (h_align == 6) px -= width / 2;
      if ((s_.align & 24) == 24)
        py -= fi.Metrics().tmAscent;
      else if (s_.align & 8)
        py -= fi.Metrics().tmHeight;
      TRect clip;
      if (clip_logical)
        clip = TRect{X(clip_logical->Left), Y(clip_logical->Top), X(clip_logical->Right),
                     Y(clip_logical->Bottom)};
      // Only the opaque, clipped and right-to-left options are passed on; other option bits are
      // dropped.
      c_.ExtTextOut(px, py, options & (ETO_OPAQUE | ETO_CLIPPED | ETO_RTLREADING),
                    clip_logical ? &clip : nullptr, text, dx ? adv.data() : nullptr);
    } catch (const EFontError&) {
    }
  }

  // Joins the bitmap header and the bits into one DIB for the decoder; a DIB that fails to decode
  // is skipped.
  void Picture(std::span<const std::uint8_t> bmi, std::span<const std::uint8_t> bits, double x, double y,
               double w, double h) {
    std::vector<std::uint8_t> dib(bmi.begin(), bmi.end());
    dib.insert(dib.end(), bits.begin(), bits.end());
    TBitmap bmp;
    try {
      bmp = DecodeDib(dib);
    } catch (const EGraphicError&) {
      return;
    }
    // The corners are mapped separately, so a negative size or mirrored mapping gives StretchDraw
    // a reversed rectangle.
    c_.StretchDraw(TRect{X(x), Y(y), X(x + w), Y(y + h)}, bmp, true);
  }

  void Save() {
    // At most 1000 states are kept; further saves are ignored.
    if (saved_.size() < 1000) saved_.push_back(s_);
  }
  // A negative argument restores that many levels back, e.g. -3 drops two states and restores the
  // third; zero or positive restores the last save. The canvas clip is reset from the restored
  // state.
  void Restore(int rel) {
    if (saved_.empty()) return;
    int n = rel < 0 ? -rel : 1;
    while (n-- > 1 && saved_.size() > 1) saved_.pop_back();
    s_ = saved_.back();
    saved_.pop_back();
    c_.SetClipRect(s_.clip);
  }
  // The canvas intersects its own clip, and the result is copied into s_ so that a later restore
  // can bring it back.
  void IntersectClip(double l, double t, double r, double b) {
    c_.IntersectClipRect(TRect{X(l), Y(t), X(r), Y(b)});
    s_.clip = c_.ClipRect();
  }
};

// ---- EMF ----------------------------------------------------------------------------------

void PlayEmf(const TMetafile& mf, TCanvas& canvas, const TRect& r) {
  // Plays EMF records in file order; the header frame becomes the reference rectangle mapped onto
  // r, and objects are kept by handle number.
  const std::vector<std::uint8_t>& d = mf.Data;
  Player p(canvas, r);
  p.s_.clip = canvas.ClipRect();
  // The frame (hundredths of a millimetre) in reference pixels.
  const std::uint8_t* h = d.data();
  // Header offsets 72 and 80 give the reference device size in pixels and in millimetres; their
  // ratio is pixels per millimetre, 96 dpi when either is missing.
  const std::int32_t dev_w = I32(h + 72), dev_h = I32(h + 76), mm_w = I32(h + 80), mm_h = I32(h + 84);
  const double ppm_x = dev_w > 0 && mm_w > 0 ? double(dev_w) / mm_w : 96 / 25.4;
  const double ppm_y = dev_h > 0 && mm_h > 0 ? double(dev_h) / mm_h : 96 / 25.4;
  p.unit_x_ = ppm_x;
  p.unit_y_ = ppm_y;
  // The frame is in hundredths of a millimetre; with 1024 pixels over 320 mm (3.2 per mm) a frame
  // right of 32000 becomes 1024.
  double fl = I32(h + 24) * ppm_x / 100, ft = I32(h + 28) * ppm_y / 100;
  double fr = I32(h + 32) * ppm_x / 100, fb = I32(h + 36) * ppm_y / 100;
  // When the frame spans less than one pixel, the inclusive device bounds are used instead, hence
  // the added 1.
  if (fr - fl < 1 || fb - ft < 1) {
    fl = I32(h + 8);
    ft = I32(h + 12);
    fr = I32(h + 16) + 1.0;
    fb = I32(h + 20) + 1.0;
  }
  p.fl_ = fl;
  p.ft_ = ft;
  // Kept at least 1 so ScaleX and ScaleY never divide by zero.
  p.fw_ = std::max(1.0, fr - fl);
  p.fh_ = std::max(1.0, fb - ft);
  // Objects by handle number; creating on a handle already in use replaces the object.
  std::map<std::uint32_t, Object> objects;

  std::size_t pos = 0, count = 0;
  // The clip is saved before the loop and restored after it, so clip records do not outlast
  // playback.
  canvas.SaveClip();
  while (pos + 8 <= d.size() && count++ < kMaxRecords) {
    const std::uint8_t* rec = d.data() + pos;
    const std::uint32_t type = U32(rec), size = U32(rec + 4);
    // A size under 8 would never advance pos; a size past the data ends playback. The subtraction
    // form keeps pos + size from overflowing.
    if (size < 8 || size > d.size() - pos) break;
    // has(n) tells whether the record is at least n bytes long before a field is read.
    auto has = [&](std::size_t n) { return n <= size; };
    auto points = [&](std::size_t at, std::uint32_t n, bool small) {
      std::vector<TPoint> pts;
      const std::size_t each = small ? 4 : 8;
      // Points start at byte at and take 4 bytes (16-bit pairs) or 8; a count that does not fit
      // returns no points, checked by division so n × each cannot overflow.
      if (at > size || n > (size - at) / each) return pts;
      pts.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* q = rec + at + i * each;
        pts.push_back(small ? TPoint{I16(q), I16(q + 2)} : TPoint{I32(q), I32(q + 4)});
      }
      return pts;
    };
    switch (type) {
      case 14:  // EOF
        // The end record jumps past the data; any later bytes are ignored.
        pos = d.size();
        continue;
      case 9:  // SETWINDOWEXTEX
        // Zero extents are ignored and the previous ones stay.
        if (has(16) && I32(rec + 8) && I32(rec + 12)) p.s_.wex = I32(rec + 8), p.s_.wey = I32(rec + 12);
        break;
      case 10:  // SETWINDOWORGEX
        if (has(16)) p.s_.wox = I32(rec + 8), p.s_.woy = I32(rec + 12);
        break;
      case 11:  // SETVIEWPORTEXTEX
        if (has(16) && I32(rec + 8) && I32(rec + 12)) p.s_.vex = I32(rec + 8), p.s_.vey = I32(rec + 12);
        break;
      case 12:  // SETVIEWPORTORGEX
        if (has(16)) p.s_.vox = I32(rec + 8), p.s_.voy = I32(rec + 12);
        break;
      case 17:  // SETMAPMODE
        // Map modes outside 1..8 are pinned into that range.
        if (has(12)) p.s_.map_mode = std::clamp<std::int32_t>(I32(rec + 8), 1, 8);
        break;
      case 18:  // SETBKMODE
        // Mode 2 is opaque; any other value leaves the background unpainted behind text and
        // hatches.
        if (has(12)) p.s_.opaque = U32(rec + 8) == 2;
        break;
      case 22:  // SETTEXTALIGN
        if (has(12)) p.s_.align = U32(rec + 8);
        break;
      case 24:  // SETTEXTCOLOR
        if (has(12)) p.s_.text = U32(rec + 8) & 0xFFFFFF;
        break;
      case 25:  // SETBKCOLOR
        if (has(12)) p.s_.bk = U32(rec + 8) & 0xFFFFFF;
        break;
      case 27:  // MOVETOEX
        if (has(16)) p.s_.pos = {I32(rec + 8), I32(rec + 12)};
        break;
      case 54:  // LINETO
        if (has(16)) p.LineTo(I32(rec + 8), I32(rec + 12));
        break;
      case 30:  // INTERSECTCLIPRECT
        if (has(24)) p.IntersectClip(I32(rec + 8), I32(rec + 12), I32(rec + 16), I32(rec + 20));
        break;
      case 33:  // SAVEDC
        p.Save();
        break;
      case 34:  // RESTOREDC
        if (has(12)) p.Restore(I32(rec + 8));
        break;
      case 37:  // SELECTOBJECT
        if (has(12)) {
          std::uint32_t ih = U32(rec + 8);
          // Handles with the high bit set name stock objects.
          if (ih & 0x80000000u)
            p.Stock(ih & 0x7FFFFFFF);
          else if (auto it = objects.find(ih); it != objects.end())
            p.Select(it->second);
        }
        break;
      case 40:  // DELETEOBJECT
        if (has(12)) objects.erase(U32(rec + 8));
        break;
      case 38:  // CREATEPEN
        // At most 65536 objects are kept; creations beyond that are ignored.
        if (has(28) && objects.size() < 65536) {
          Object o;
          o.kind = Object::Pen;
          // Handle at 8, style at 12, width (the x of a point) at 16, colour at 24.
          o.pen = {U32(rec + 12), double(I32(rec + 16)), U32(rec + 24) & 0xFFFFFF};
          objects[U32(rec + 8)] = o;
        }
        break;
      case 95:  // EXTCREATEPEN
        if (has(48) && objects.size() < 65536) {
          Object o;
          o.kind = Object::Pen;
          // Style, width and colour follow the handle and four bitmap offset and size fields, at
          // 28, 32 and 40.
          o.pen = {U32(rec + 28), double(U32(rec + 32)), U32(rec + 40) & 0xFFFFFF};
          objects[U32(rec + 8)] = o;
        }
        break;
      case 39:  // CREATEBRUSHINDIRECT
        if (has(24) && objects.size() < 65536) {
          Object o;
          o.kind = Object::Brush;
          std::uint32_t st = U32(rec + 12);
          // Brush styles other than 1 and 2 are treated as solid.
          o.brush = {st == 1 ? 1u : st == 2 ? 2u : 0u, U32(rec + 16) & 0xFFFFFF, U32(rec + 20)};
          objects[U32(rec + 8)] = o;
        }
        break;
      case 82:  // EXTCREATEFONTINDIRECTW
        // The logical font takes 92 bytes after the handle; its face name is up to 32 UTF-16 units
        // at offset 28, ending early at a zero.
        if (has(12 + 92) && objects.size() < 65536) {
          Object o;
          o.kind = Object::Font;
          const std::uint8_t* lf = rec + 12;
          o.font.height = I32(lf);
          o.font.escapement = I32(lf + 8);
          o.font.weight = I32(lf + 16);
          o.font.italic = lf[20];
          o.font.underline = lf[21];
          o.font.strike = lf[22];
          o.font.charset = lf[23];
          std::u16string face;
          for (int i = 0; i < 32; ++i) {
            char16_t ch = U16(lf + 28 + 2 * i);
            if (!ch) break;
            face.push_back(ch);
          }
          o.font.face = Utf16ToUtf8(face);
          objects[U32(rec + 8)] = o;
        }
        break;
      case 42:  // ELLIPSE
      case 43:  // RECTANGLE
        // The box is left, top, right, bottom in logical units.
        if (has(24)) p.Rect(type == 43 ? 0 : 1, I32(rec + 8), I32(rec + 12), I32(rec + 16), I32(rec + 20));
        break;
      case 44:  // ROUNDRECT
        if (has(32))
          p.Rect(2, I32(rec + 8), I32(rec + 12), I32(rec + 16), I32(rec + 20), I32(rec + 24), I32(rec + 28));
        break;
      case 3:   // POLYGON
      case 4:   // POLYLINE
      case 86:  // POLYGON16
      case 87:  // POLYLINE16
      case 2:   // POLYBEZIER (drawn through its control points)
      case 85:  // POLYBEZIER16
        if (has(28)) {
          // Types 85 and up use 16-bit points; all of these keep the count at 24 and the points
          // from 28, after the bounds.
          bool small = type >= 85;
          auto pts = points(28, U32(rec + 24), small);
          // Only types 3 and 86 close the shape; Bézier records are drawn as polylines through
          // their control points.
          if (!pts.empty()) p.Poly(pts, type == 3 || type == 86);
        }
        break;
      case 6:   // POLYLINETO
      case 89:  // POLYLINETO16
      case 5:   // POLYBEZIERTO
      case 88:  // POLYBEZIERTO16
        if (has(28)) {
          auto pts = points(28, U32(rec + 24), type >= 88);
          if (!pts.empty()) {
            // The current position starts the line and then moves to its last point.
            pts.insert(pts.begin(), p.s_.pos);
            p.Poly(pts, false);
            p.s_.pos = pts.back();
          }
        }
        break;
      case 8:   // POLYPOLYGON
      case 91:  // POLYPOLYGON16
        if (has(32)) {
          std::uint32_t n = U32(rec + 24);
          // One 32-bit count per polygon follows at 32, and the points come after all counts; a
          // count list that does not fit skips the record.
          if (n > (size - 32) / 4) break;
          std::size_t at = 32 + std::size_t(n) * 4;
          for (std::uint32_t k = 0; k < n; ++k) {
            std::uint32_t cnt = U32(rec + 32 + 4 * k);
            auto pts = points(at, cnt, type == 91);
            // A polygon whose points do not fit ends the record; polygons already drawn stay.
            if (pts.size() != cnt) break;
            p.Poly(pts, true);
            at += std::size_t(cnt) * (type == 91 ? 4 : 8);
          }
        }
        break;
      case 84:  // EXTTEXTOUTW
        if (has(76)) {
          // The text structure starts at 36: reference point, character count, string offset,
          // options, clip rectangle and advance offset, offsets counting from the record start.
          const std::uint8_t* t = rec + 36;
          double x = I32(t), y = I32(t + 4);
          std::uint32_t n = U32(t + 8), off = U32(t + 12), options = U32(t + 16);
          TRect clip{I32(t + 20), I32(t + 24), I32(t + 28), I32(t + 32)};
          std::uint32_t offdx = U32(t + 36);
          // A string that does not fit inside the record skips it.
          if (off > size || n > (size - off) / 2) break;
          std::u16string text;
          for (std::uint32_t i = 0; i < n; ++i) text.push_back(char16_t(U16(rec + off + 2 * i)));
          std::vector<double> dx;
          // Advances are used only when the whole array fits.
          if (offdx && offdx <= size && n <= (size - offdx) / 4)
            for (std::uint32_t i = 0; i < n; ++i) dx.push_back(I32(rec + offdx + 4 * i));
          // The rectangle is passed only when option bits 2 or 4 (opaque, clipped) are set.
          p.Text(x, y, text, dx.empty() ? nullptr : &dx, options, (options & 6) ? &clip : nullptr);
        }
        break;
      case 76:  // BITBLT
      case 77:  // STRETCHBLT
        if (has(100)) {
          double x = I32(rec + 24), y = I32(rec + 28), w = I32(rec + 32), hh = I32(rec + 36);
          std::uint32_t rop = U32(rec + 40);
          std::uint32_t offbmi = U32(rec + 84), cbbmi = U32(rec + 88), offbits = U32(rec + 92),
                        cbbits = U32(rec + 96);
          if (cbbmi == 0) {
            // No source: a pattern fill with the current brush (or black / white).
            p.Prepare();
            TRect rr{p.X(x), p.Y(y), p.X(x + w), p.Y(y + hh)};
            // Mapping can mirror the rectangle, so its edges are put back in order before filling.
            if (rr.Right < rr.Left) std::swap(rr.Left, rr.Right);
            if (rr.Bottom < rr.Top) std::swap(rr.Top, rr.Bottom);
            // Operations 0x42 and 0x00FF0062 paint solid black and white; any other source-less
            // operation fills with the current brush.
            if (rop == 0x00000042 || rop == 0x00FF0062)
              canvas.Brush = {rop == 0x42 ? clBlack : clWhite, TCanvasBrushStyle::Solid};
            canvas.FillRect(rr);
          } else if (offbmi <= size && cbbmi <= size - offbmi && offbits <= size &&
                     cbbits <= size - offbits) {
            // Drawn only when the bitmap header and bits both lie inside the record; the
            // destination is at 24 to 36.
            p.Picture({rec + offbmi, cbbmi}, {rec + offbits, cbbits}, x, y, w, hh);
          }
        }
        break;
      case 81:  // STRETCHDIBITS
        if (has(80)) {
          double x = I32(rec + 24), y = I32(rec + 28);
          std::uint32_t offbmi = U32(rec + 48), cbbmi = U32(rec + 52), offbits = U32(rec + 56),
                        cbbits = U32(rec + 60);
          double w = I32(rec + 72), hh = I32(rec + 76);
          // The source header must be non-empty and both parts inside the record; the destination
          // size is at 72 and 76.
          if (offbmi <= size && cbbmi <= size - offbmi && offbits <= size && cbbits <= size - offbits &&
              cbbmi)
            p.Picture({rec + offbmi, cbbmi}, {rec + offbits, cbbits}, x, y, w, hh);
        }
        break;
      default:
        break;
    }
    // Every record, known or not, advances by its declared size.
    pos += size;
  }
  canvas.RestoreClip();
}

// ---- WMF ----------------------------------------------------------------------------------

struct WmfLayout {
  // records is where the first record starts, box and inch come from the placeable header, and
  // inch is units per inch, 1440 by default.
  std::size_t records = 0;  // offset of the first record
  bool placeable = false;
  TRect box;
  int inch = 1440;
};

// The placeable header is read when the key matches; the standard header after it must be type 1
// or 2 with a header size of 9 words, else EGraphicError is raised.
WmfLayout WmfHeader(std::span<const std::uint8_t> d) {
  WmfLayout l;
  std::size_t pos = 0;
  if (d.size() >= 22 && U32(d.data()) == kPlaceableKey) {
    l.placeable = true;
    // Box fields are signed 16-bit left, top, right, bottom.
    l.box = TRect{I16(d.data() + 6), I16(d.data() + 8), I16(d.data() + 10), I16(d.data() + 12)};
    l.inch = U16(d.data() + 14);
    pos = 22;
  }
  if (d.size() < pos + 18) throw EGraphicError("Metafile header is truncated");
  const std::uint8_t* h = d.data() + pos;
  if ((U16(h) != 1 && U16(h) != 2) || U16(h + 2) != 9) throw EGraphicError("Not a metafile");
  l.records = pos + 18;
  return l;
}

void PlayWmf(const TMetafile& mf, TCanvas& canvas, const TRect& r) {
  std::span<const std::uint8_t> d(mf.Data);
  WmfLayout lay = WmfHeader(d);
  Player p(canvas, r);
  p.s_.clip = canvas.ClipRect();
  // WMF playback always uses mode 1: the window origin translates and the frame from Bounds
  // scales.
  p.s_.map_mode = 1;
  p.fl_ = mf.Bounds.Left;
  p.ft_ = mf.Bounds.Top;
  // A zero width or height counts as 1 to keep the scale finite.
  p.fw_ = mf.Bounds.Width() ? mf.Bounds.Width() : 1;
  p.fh_ = mf.Bounds.Height() ? mf.Bounds.Height() : 1;
  // The object count sits at offset 10 of the standard header; it is capped at 4096 and at least
  // one slot is made.
  const int nobjects = std::min<int>(U16(d.data() + lay.records - 18 + 10), 4096);
  std::vector<Object> objects(std::max(nobjects, 1));
  // A new object takes the lowest free slot, the numbering that SELECTOBJECT and DELETEOBJECT use;
  // when all slots are taken it is dropped.
  auto add = [&](const Object& o) {
    for (Object& slot : objects)
      if (slot.kind == Object::None) {
        slot = o;
        return;
      }
  };
  std::size_t pos = lay.records, count = 0;
  canvas.SaveClip();
  while (pos + 6 <= d.size() && count++ < kMaxRecords) {
    const std::uint8_t* rec = d.data() + pos;
    // Sizes count 16-bit words, so 3 words (6 bytes), the size and function fields alone, is the
    // least.
    const std::uint64_t size = std::uint64_t(U32(rec)) * 2;
    const std::uint16_t fn = U16(rec + 4);
    if (size < 6 || size > d.size() - pos) break;
    // Function 0 is the end record.
    if (fn == 0) break;
    const std::uint8_t* a = rec + 6;  // parameters
    const std::size_t np = std::size_t(size - 6) / 2;
    // w reads a signed word, uw an unsigned one and dw a 32-bit value from two words, low word
    // first; point parameters are stored reversed, so w(1) is x and w(0) is y.
    auto w = [&](std::size_t i) { return I16(a + 2 * i); };
    auto uw = [&](std::size_t i) { return U16(a + 2 * i); };
    auto dw = [&](std::size_t i) { return std::uint32_t(uw(i)) | (std::uint32_t(uw(i + 1)) << 16); };
    switch (fn) {
      case 0x020B:  // SETWINDOWORG
        if (np >= 2) p.s_.wox = w(1), p.s_.woy = w(0);
        break;
      case 0x020C:  // SETWINDOWEXT
        break;      // the frame already gives the logical extent
      case 0x0102:
        // Mode 2 is opaque.
        if (np >= 1) p.s_.opaque = uw(0) == 2;
        break;
      case 0x0201:
        // The colour is a 32-bit value over two words.
        if (np >= 2) p.s_.bk = dw(0) & 0xFFFFFF;
        break;
      case 0x0209:
        if (np >= 2) p.s_.text = dw(0) & 0xFFFFFF;
        break;
      case 0x012E:
        if (np >= 1) p.s_.align = uw(0);
        break;
      case 0x0214:  // MOVETO
        if (np >= 2) p.s_.pos = {w(1), w(0)};
        break;
      case 0x0213:  // LINETO
        if (np >= 2) p.LineTo(w(1), w(0));
        break;
      case 0x041B:  // RECTANGLE
      case 0x0418:  // ELLIPSE
        if (np >= 4) p.Rect(fn == 0x041B ? 0 : 1, w(3), w(2), w(1), w(0));
        break;
      case 0x061C:  // ROUNDRECT
        if (np >= 6) p.Rect(2, w(5), w(4), w(3), w(2), w(1), w(0));
        break;
      case 0x0416:  // INTERSECTCLIPRECT
        if (np >= 4) p.IntersectClip(w(3), w(2), w(1), w(0));
        break;
      case 0x0324:  // POLYGON
      case 0x0325:  // POLYLINE
        if (np >= 1) {
          std::size_t n = uw(0);
          if (1 + 2 * n > np) break;
          std::vector<TPoint> pts;
          // After the count word each point is x then y.
          for (std::size_t i = 0; i < n; ++i) pts.push_back({w(1 + 2 * i), w(2 + 2 * i)});
          p.Poly(pts, fn == 0x0324);
        }
        break;
      case 0x0538:  // POLYPOLYGON
        if (np >= 1) {
          std::size_t n = uw(0);
          // The counts of all polygons follow the polygon count, and the points begin after them.
          if (1 + n > np) break;
          std::size_t at = 1 + n;
          for (std::size_t k = 0; k < n; ++k) {
            std::size_t cnt = uw(1 + k);
            // A polygon that does not fit ends the record; polygons already drawn stay.
            if (at + 2 * cnt > np) break;
            std::vector<TPoint> pts;
            for (std::size_t i = 0; i < cnt; ++i) pts.push_back({w(at + 2 * i), w(at + 2 * i + 1)});
            p.Poly(pts, true);
            at += 2 * cnt;
          }
        }
        break;
      case 0x02FA:  // CREATEPENINDIRECT
        if (np >= 5) {
          Object o;
          o.kind = Object::Pen;
          // Style, then the width as a point whose x is used, then the colour in words 3 and 4.
          o.pen = {uw(0), double(w(1)), dw(3) & 0xFFFFFF};
          add(o);
        }
        break;
      case 0x02FC:  // CREATEBRUSHINDIRECT
        if (np >= 4) {
          Object o;
          o.kind = Object::Brush;
          std::uint16_t st = uw(0);
          // Style, colour in words 1 and 2, then the hatch.
          o.brush = {st == 1 ? 1u : st == 2 ? 2u : 0u, dw(1) & 0xFFFFFF, uw(3)};
          add(o);
        }
        break;
      case 0x02FB:  // CREATEFONTINDIRECT
        if (np >= 9) {
          Object o;
          o.kind = Object::Font;
          o.font.height = w(0);
          o.font.escapement = w(2);
          o.font.weight = w(4);
          // The four flag bytes follow height, width, escapement, orientation and weight (10
          // bytes); the face name starts 8 bytes later.
          const std::uint8_t* b = a + 10;
          o.font.italic = b[0];
          o.font.underline = b[1];
          o.font.strike = b[2];
          o.font.charset = b[3];
          std::string face;
          // Reads at most 32 bytes and never past the parameters; the name is then made valid
          // UTF-8.
          for (std::size_t i = 8; 10 + i < np * 2 && i < 8 + 32; ++i) {
            char ch = char(b[i]);
            if (!ch) break;
            face.push_back(ch);
          }
          o.font.face = SanitizeUtf8(face);
          add(o);
        }
        break;
      case 0x00F7:  // CREATEPALETTE
      case 0x01F9:  // CREATEPATTERNBRUSH
      case 0x0142:  // DIBCREATEPATTERNBRUSH
      case 0x06FF:  // CREATEREGION
      {
        Object o;
        // These objects still take a slot so later indices line up; a DIB pattern brush is shown
        // as a solid grey brush.
        o.kind = fn == 0x0142 ? Object::Brush : Object::Other;
        if (fn == 0x0142) o.brush = {0, clGray, 0};
        add(o);
        break;
      }
      case 0x012D:  // SELECTOBJECT
        // Indices past the table are ignored.
        if (np >= 1 && uw(0) < objects.size()) p.Select(objects[uw(0)]);
        break;
      case 0x01F0:  // DELETEOBJECT
        // Deleting frees the slot for the next created object.
        if (np >= 1 && uw(0) < objects.size()) objects[uw(0)] = Object{};
        break;
      case 0x001E:
        p.Save();
        break;
      case 0x0127:
        // The signed level count works as in EMF.
        if (np >= 1) p.Restore(w(0));
        break;
      case 0x0521:  // TEXTOUT
        if (np >= 1) {
          std::size_t n = uw(0);
          // The string is n bytes padded to whole words; y and then x follow it.
          std::size_t words = (n + 1) / 2;
          if (1 + words + 2 > np) break;
          std::u16string text;
          // Each byte becomes one UTF-16 unit unchanged.
          for (std::size_t i = 0; i < n; ++i) text.push_back(char16_t(a[2 + i]));
          p.Text(w(1 + words + 1), w(1 + words), text, nullptr, 0, nullptr);
        }
        break;
      case 0x0A32:  // EXTTEXTOUT
        if (np >= 4) {
          int y = w(0), x = w(1);
          std::size_t n = uw(2);
          unsigned options = uw(3);
          std::size_t at = 4;
          TRect clip;
          bool has_rect = (options & 6) != 0;
          if (has_rect) {
            // With the opaque or clipped option a four-word rectangle follows the options.
            if (np < 8) break;
            clip = TRect{w(4), w(5), w(6), w(7)};
            at = 8;
          }
          std::size_t words = (n + 1) / 2;
          if (at + words > np) break;
          std::u16string text;
          for (std::size_t i = 0; i < n; ++i) text.push_back(char16_t(a[2 * at + i]));
          std::vector<double> dx;
          // Advances follow the padded string, one word per character, and are used only when all
          // of them fit.
          if (at + words + n <= np)
            for (std::size_t i = 0; i < n; ++i) dx.push_back(w(at + words + i));
          p.Text(x, y, text, dx.empty() ? nullptr : &dx, options, has_rect ? &clip : nullptr);
        }
        break;
      case 0x0F43:  // STRETCHDIB
        // The DIB header and bits follow the 11 parameter words and run to the record end;
        // destination x, y, width and height are words 10 down to 7.
        if (np >= 11) p.Picture({a + 22, std::size_t(np - 11) * 2}, {}, w(10), w(9), w(8), w(7));
        break;
      case 0x0B41:  // DIBSTRETCHBLT
        // Here 10 parameter words come first; the destination is words 9 down to 6.
        if (np >= 10) p.Picture({a + 20, std::size_t(np - 10) * 2}, {}, w(9), w(8), w(7), w(6));
        break;
      case 0x0940:  // DIBBITBLT
        // Here 8 parameter words come first; destination x, y, width and height are words 7 down
        // to 4.
        if (np >= 8) p.Picture({a + 16, std::size_t(np - 8) * 2}, {}, w(7), w(6), w(5), w(4));
        break;
      default:
        break;
    }
    pos += size;
  }
  canvas.RestoreClip();
}

}  // namespace

// An EMF is recognised by record type 1 at offset 0 and the signature at 40; anything else must
// pass the WMF header check, which raises EGraphicError.
TMetafile TMetafile::Load(std::span<const std::uint8_t> d) {
  TMetafile mf;
  if (d.size() >= 88 && U32(d.data()) == 1 && U32(d.data() + 40) == kEmfSignature) {
    mf.Enhanced = true;
    mf.Data.assign(d.begin(), d.end());
    const std::uint8_t* h = d.data();
    mf.Bounds = TRect{I32(h + 8), I32(h + 12), I32(h + 16), I32(h + 20)};
    // The frame size in hundredths of a millimetre, pinned between 0 and 100000000 so the int
    // stays in range.
    mf.MMWidth = int(std::clamp<std::int64_t>(std::int64_t(I32(h + 32)) - I32(h + 24), 0, 100000000));
    mf.MMHeight = int(std::clamp<std::int64_t>(std::int64_t(I32(h + 36)) - I32(h + 28), 0, 100000000));
    // 2540 hundredths of a millimetre make an inch of 96 pixels, so a 25400-wide frame gives 960
    // pixels.
    mf.Width = int(std::lround(mf.MMWidth * 96.0 / 2540));
    mf.Height = int(std::lround(mf.MMHeight * 96.0 / 2540));
    if (mf.Width <= 0 || mf.Height <= 0) {
      // Without a usable frame the inclusive device bounds give the size, e.g. bounds 0..99 give
      // 100, and the millimetre size is derived back from it.
      mf.Width =
          int(std::clamp<std::int64_t>(std::int64_t(mf.Bounds.Right) - mf.Bounds.Left + 1, 0, 1000000));
      mf.Height =
          int(std::clamp<std::int64_t>(std::int64_t(mf.Bounds.Bottom) - mf.Bounds.Top + 1, 0, 1000000));
      mf.MMWidth = int(mf.Width * 2540.0 / 96);
      mf.MMHeight = int(mf.Height * 2540.0 / 96);
    }
    return mf;
  }
  WmfLayout lay = WmfHeader(d);
  mf.Enhanced = false;
  mf.Data.assign(d.begin(), d.end());
  if (lay.placeable && lay.box.Width() != 0 && lay.box.Height() != 0) {
    mf.Bounds = lay.box;
    // A reversed box is put in order.
    if (mf.Bounds.Right < mf.Bounds.Left) std::swap(mf.Bounds.Left, mf.Bounds.Right);
    if (mf.Bounds.Bottom < mf.Bounds.Top) std::swap(mf.Bounds.Top, mf.Bounds.Bottom);
    const int inch = lay.inch ? lay.inch : 1440;
    // Example: a box 2880 units wide at 1440 per inch gives 192 pixels.
    mf.Width = int(std::lround(mf.Bounds.Width() * 96.0 / inch));
    mf.Height = int(std::lround(mf.Bounds.Height() * 96.0 / inch));
  } else {
    // Without the placeable header the window origin and extent give the frame.
    int ox = 0, oy = 0, ex = 0, ey = 0;
    std::size_t pos = lay.records;
    // Scans at most 100000 records with the same size rules as playback; the last window origin
    // and extent found are used.
    for (int n = 0; pos + 6 <= d.size() && n < 100000; ++n) {
      const std::uint64_t size = std::uint64_t(U32(d.data() + pos)) * 2;
      const std::uint16_t fn = U16(d.data() + pos + 4);
      if (size < 6 || size > d.size() - pos || fn == 0) break;
      // Parameters are reversed: the first word is y, the second x.
      if (size >= 10 && fn == 0x020B) oy = I16(d.data() + pos + 6), ox = I16(d.data() + pos + 8);
      if (size >= 10 && fn == 0x020C) ey = I16(d.data() + pos + 6), ex = I16(d.data() + pos + 8);
      pos += size;
    }
    // Without a window extent a 1000 × 1000 frame is assumed.
    if (ex == 0 || ey == 0) {
      ex = 1000;
      ey = 1000;
    }
    // Negative extents count by their magnitude.
    mf.Bounds = TRect{ox, oy, ox + std::abs(ex), oy + std::abs(ey)};
    mf.Width = std::abs(ex);
    mf.Height = std::abs(ey);
  }
  // Millimetre sizes follow from the pixel sizes at 96 dpi.
  mf.MMWidth = int(mf.Width * 2540.0 / 96);
  mf.MMHeight = int(mf.Height * 2540.0 / 96);
  return mf;
}

void TMetafile::Play(TCanvas& canvas, const TRect& r) const {
  // Nothing is played for empty data or a target of zero width or height.
  if (Data.empty() || r.Width() == 0 || r.Height() == 0) return;
  if (Enhanced)
    PlayEmf(*this, canvas, r);
  else
    PlayWmf(*this, canvas, r);
}

}  // namespace lapora
