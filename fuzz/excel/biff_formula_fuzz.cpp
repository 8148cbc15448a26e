// Formula texts come from report templates: compiling any text either gives
// tokens within the record limit or raises the compiler's error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "export/excel/biff_formula.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lapora::TBiffLinkTable links;
  const lapora::TBiffFormulaCompiler compiler(&links);
  try {
    const auto code = compiler.Compile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (code.empty() || code.size() > lapora::TBiffFormulaCodeEmitter::kMaxTokenBytes) __builtin_trap();
  } catch (const lapora::EBiffFormulaError&) {
  }
  return 0;
}
