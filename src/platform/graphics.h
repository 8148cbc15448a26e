// Plain drawing types shared by the canvas, the picture codecs and the views:
// colours, points, rectangles and the pixel buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace lapora {

// A colour is 32 bits with red in the low byte, green in the next and blue in
// the third. A value with the high byte 0x80 names a system colour (its low
// byte is the index); clNone marks "no colour".
using TColor = std::uint32_t;

constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clGreen = 0x008000;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clNavy = 0x800000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clBtnFace = 0x8000000F;
constexpr TColor clWindow = 0x80000005;
constexpr TColor clWindowText = 0x80000008;

constexpr std::uint8_t GetRValue(TColor c) {
  return c & 0xFF;
}
constexpr std::uint8_t GetGValue(TColor c) {
  return (c >> 8) & 0xFF;
}
constexpr std::uint8_t GetBValue(TColor c) {
  return (c >> 16) & 0xFF;
}
constexpr TColor RGB(int r, int g, int b) {
  return TColor(r & 0xFF) | (TColor(g & 0xFF) << 8) | (TColor(b & 0xFF) << 16);
}

// System colours resolved to their usual red, green and blue; plain colours
// lose their high byte. clNone and clDefault resolve to white.
TColor ColorToRGB(TColor c);

struct TPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TPoint&) const = default;
};

struct TPointF {
  double X = 0;
  double Y = 0;
};

// (Left, Top) is inside, Right and Bottom are the first column and row outside.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
  bool operator==(const TRect&) const = default;
};

TRect IntersectRect(const TRect& a, const TRect& b);
inline TRect Rect(int l, int t, int r, int b) {
  return TRect{l, t, r, b};
}

LAPORA_DECLARE_ERROR(EGraphicError, Exception);  // pictures and bitmaps that cannot be made

enum class TPixelFormat { pf24bit, pf32bit };

// A bitmap of 24 or 32 bits per pixel. Pixels are kept as TColor values (red
// in the low byte) plus an alpha byte in the high byte for 32-bit bitmaps; a
// 24-bit bitmap keeps the high byte at zero. Rows run top to bottom.
class TBitmap {
 public:
  // Bitmaps larger than this many pixels are refused: pictures come from
  // untrusted files and must not make the process allocate without bound.
  static constexpr std::int64_t kMaxPixels = 64ll * 1024 * 1024;

  TBitmap() = default;
  TBitmap(int width, int height, TPixelFormat format = TPixelFormat::pf24bit, TColor fill = clWhite);

  // Resizes to width × height filled with `fill`; raises EGraphicError when
  // the size is negative or too large.
  void SetSize(int width, int height, TColor fill = clWhite);
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  TPixelFormat PixelFormat() const { return format_; }
  void SetPixelFormat(TPixelFormat f) { format_ = f; }

  // Colour with the high byte holding alpha (always 0 for 24-bit bitmaps).
  std::uint32_t Pixel(int x, int y) const { return pixels_[std::size_t(y) * width_ + x]; }
  TColor Color(int x, int y) const { return Pixel(x, y) & 0xFFFFFF; }
  void SetPixel(int x, int y, std::uint32_t c) { pixels_[std::size_t(y) * width_ + x] = c; }
  std::uint32_t* Row(int y) { return pixels_.data() + std::size_t(y) * width_; }
  const std::uint32_t* Row(int y) const { return pixels_.data() + std::size_t(y) * width_; }
  void Fill(TColor c);

  // Transparency used when the bitmap is drawn as a graphic.
  bool Transparent = false;
  TColor TransparentColor = clNone;
  // The high byte of each pixel is meaningful alpha (0 = fully transparent);
  // set by decoders of pictures with transparency.
  bool AlphaChannel = false;
  // Pixels per metre as stored in the file (0 when unknown).
  int XPelsPerMeter = 0;
  int YPelsPerMeter = 0;

 private:
  int width_ = 0;
  int height_ = 0;
  TPixelFormat format_ = TPixelFormat::pf24bit;
  std::vector<std::uint32_t> pixels_;
};

}  // namespace lapora
