// One libFuzzer entry for each picture decoder (chosen at build time): the
// decoder must end with a picture or EGraphicError, never crash; metafiles
// are also played onto a small canvas.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/canvas.h"
#include "platform/picture.h"

using namespace lapora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  try {
#if defined(FUZZ_BMP)
    DecodeBmp(in);
#elif defined(FUZZ_PNG)
    DecodePng(in);
#elif defined(FUZZ_JPEG)
    DecodeJpeg(in);
#elif defined(FUZZ_GIF)
    DecodeGif(in);
#elif defined(FUZZ_ICO)
    DecodeIco(in);
#elif defined(FUZZ_METAFILE)
    TMetafile mf = TMetafile::Load(in);
    TBitmap bmp(64, 48);
    TCanvas canvas(bmp);
    mf.Play(canvas, TRect{2, 2, 62, 46});
#endif
  } catch (const EGraphicError&) {
  }
  return 0;
}
