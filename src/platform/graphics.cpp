#include "platform/graphics.h"

#include <algorithm>

namespace lapora {

namespace {
// The usual values of the system colours, by index.
constexpr TColor kSystemColors[] = {
    0xC8D0D4,  // scrollbar
    0xA56E3A,  // background
    0x6A240A,  // active caption
    0x808080,  // inactive caption
    0xC8D0D4,  // menu
    0xFFFFFF,  // window
    0x000000,  // window frame
    0x000000,  // menu text
    0x000000,  // window text
    0xFFFFFF,  // caption text
    0xC8D0D4,  // active border
    0xC8D0D4,  // inactive border
    0x808080,  // app workspace
    0x6A240A,  // highlight
    0xFFFFFF,  // highlight text
    0xC8D0D4,  // button face
    0x808080,  // button shadow
    0x808080,  // gray text
    0x000000,  // button text
    0xC8D0D4,  // inactive caption text
    0xFFFFFF,  // button highlight
    0x404040,  // 3D dark shadow
    0xC8D0D4,  // 3D light
    0x000000,  // info text
    0xE1FFFF,  // info background
    0xB5B5B5,  // (unused)
    0x800000,  // hot light
    0xF0CAA6,  // gradient active caption
    0xC0C0C0,  // gradient inactive caption
    0x6A240A,  // menu highlight
    0xF0F0F0,  // menu bar
};
}  // namespace

TColor ColorToRGB(TColor c) {
  if (c == clNone || c == clDefault) return clWhite;
  if ((c & 0xFF000000u) == 0x80000000u) {
    unsigned idx = c & 0xFF;
    if (idx < std::size(kSystemColors)) return kSystemColors[idx];
    return clBlack;
  }
  return c & 0xFFFFFF;
}

TRect IntersectRect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
  if (r.IsEmpty()) return TRect{};
  return r;
}

TBitmap::TBitmap(int width, int height, TPixelFormat format, TColor fill) : format_(format) {
  SetSize(width, height, fill);
}

void TBitmap::SetSize(int width, int height, TColor fill) {
  if (width < 0 || height < 0 || std::int64_t(width) * height > kMaxPixels)
    throw EGraphicError("Bitmap size " + std::to_string(width) + " x " + std::to_string(height) +
                        " is too large");
  width_ = width;
  height_ = height;
  pixels_.assign(std::size_t(width) * height, fill & 0xFFFFFF);
}

void TBitmap::Fill(TColor c) {
  std::fill(pixels_.begin(), pixels_.end(), c & 0xFFFFFF);
}

}  // namespace lapora
