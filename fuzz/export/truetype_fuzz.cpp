// Font files from outside: reading a file (single font or collection) and
// reducing it to a few glyphs must end with font bytes or ETrueTypeError,
// never crash or read out of bounds.
#include <cstddef>
#include <cstdint>

#include "export/pdf/truetype.h"

using namespace lapora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const TrueTypeCollection c = TrueTypeCollection::Load(std::span<const std::uint8_t>(data, size),
                                                          [](const std::string&, const std::string&) {});
    const TrueTypeFont& f = c.Choose("Liberation Sans");
    f.FullName();
    std::vector<std::uint32_t> glyphs;
    for (std::size_t i = 0; i < size && i < 8; ++i) glyphs.push_back(data[i] * 3u);
    f.Subset(glyphs);
  } catch (const ETrueTypeError&) {
  }
  return 0;
}
