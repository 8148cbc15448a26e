// Font data from outside (templates may carry fonts): probing must end with
// a family name or EFontError, never crash.
#include <cstddef>
#include <cstdint>

#include "platform/font_service.h"

using namespace lapora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    TFontService::ProbeFontData(data, size);
  } catch (const EFontError&) {
  }
  return 0;
}
