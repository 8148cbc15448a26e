// Grayscale JPEG encoding for pictures whose colours do not matter (bars and
// modules): one component instead of three keeps them small.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/graphics.h"

namespace lapora {

// The bitmap's luminance as a one-component JPEG; raises EStreamError when
// the encoder fails.
std::vector<std::uint8_t> EncodeGrayJpeg(const TBitmap& bmp, int quality);

}  // namespace lapora
