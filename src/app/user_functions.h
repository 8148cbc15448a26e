// The two script functions the program adds to every report, and the
// handler their calls reach.
#pragma once

#include <span>
#include <string_view>

#include "base/variant.h"

namespace lapora {

struct ReportFunction {
  std::string_view declaration;  // exact text given to the script engine
  std::string_view category;
  std::string_view description;
};

// TerbilangId, then TerbilangEn, in registration order.
std::span<const ReportFunction> ReportFunctions();

// The report's user-function handler: name as the script engine passes it
// (upper case), arguments indexed from 0 in declaration order. TERBILANGID and
// TERBILANGEN spell argument 0 (as a double) with argument 1 (as a Boolean);
// any other name leaves the result empty.
Variant ReportUserFunction(std::string_view name, std::span<const Variant> args);

}  // namespace lapora
