#include "app/user_functions.h"

#include "spelling/terbilang.h"

namespace lapora {
namespace {

constexpr ReportFunction kFunctions[] = {
    {"function TerbilangId(N : Double; WithCurr : boolean = True) : String", "Terbilang",
     "Fungsi terbilang dalam bahasa Indonesia"},
    {"function TerbilangEn(N : Double; WithCurr : boolean = True) : String;", "Terbilang",
     "Fungsi terbilang dalam bahasa Inggris"},
};

}  // namespace

std::span<const ReportFunction> ReportFunctions() {
  return kFunctions;
}

Variant ReportUserFunction(std::string_view name, std::span<const Variant> args) {
  const bool id = name == "TERBILANGID";
  if (!id && name != "TERBILANGEN") return Variant();
  // The script engine fills in the declared default for an omitted WithCurr;
  // a caller that passes fewer arguments gets the same default here.
  const double n = args.empty() ? 0.0 : args[0].ToDouble();
  const bool with_curr = args.size() < 2 ? true : args[1].ToBool();
  return Variant(id ? TerbilangId(n, with_curr) : TerbilangEn(n, with_curr));
}

}  // namespace lapora
