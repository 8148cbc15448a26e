// Picture formats and text-to-number parsers on arbitrary input: templates
// carry display formats and scripts pass any text to them. Errors must be
// EConvertError / EOverflow, never a crash, a hang or a huge allocation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/conversions.h"
#include "base/error.h"
#include "base/format_settings.h"

using namespace lapora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool init = (ApplyRegionalSettings(), true);
  (void)init;
  if (size < 9) return 0;
  double value;
  std::memcpy(&value, data, sizeof value);
  const std::uint8_t selector = data[8];
  const std::string_view text(reinterpret_cast<const char*>(data + 9), size - 9);
  try {
    switch (selector % 6) {
      case 0:
        FormatFloat(text, value);
        break;
      case 1:
        FormatDateTime(text, value);
        break;
      case 2: {
        std::int64_t raw;
        std::memcpy(&raw, data, sizeof raw);
        FormatCurr(text, Currency{raw});
        break;
      }
      case 3: {
        std::int32_t whole;
        std::memcpy(&whole, data, sizeof whole);
        const VariantArray args{Variant(whole), Variant(value), Variant("abc"),
                                Variant(static_cast<int>(selector)), Variant(-value)};
        Format(text, args);
        break;
      }
      case 4: {
        double d;
        std::int64_t i;
        TryStrToFloat(text, d);
        TryStrToInt64(text, i);
        StrToCurr(text);
        break;
      }
      default:
        StrToDateTime(text);
        break;
    }
  } catch (const EConvertError&) {
  } catch (const EOverflow&) {
  }
  return 0;
}
