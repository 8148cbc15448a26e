// Interim core of the conversions; the full set follows.
#include "base/conversions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/error.h"
#include "base/format_settings.h"
#include "base/strings.h"

namespace lapora {

std::string IntToStr(std::int64_t v) { return std::to_string(v); }

std::string FloatToStr(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", v);
  std::string s(buf);
  for (char& c : s)
    if (c == '.') c = Fmt().DecimalSeparator;
  return s;
}

std::string CurrToStr(Currency v) { return FloatToStr(v.ToDouble()); }

bool TryStrToInt64(std::string_view s, std::int64_t& out) {
  std::string t = Trim(s);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno || *end) return false;
  out = v;
  return true;
}

bool TryStrToFloat(std::string_view s, double& out) {
  std::string t = Trim(s);
  if (t.empty()) return false;
  for (char& c : t)
    if (c == Fmt().DecimalSeparator) c = '.';
  char* end = nullptr;
  out = std::strtod(t.c_str(), &end);
  return *end == 0;
}

Currency StrToCurr(std::string_view s) {
  double d;
  if (!TryStrToFloat(s, d)) throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
  return Variant::FromCurrencyDouble(d).RawCurrency();
}

double StrToDateTime(std::string_view s) {
  throw EConvertError("'" + std::string(s) + "' is not a valid date and time");
}

std::string DateTimeToStr(double dt) { return FloatToStr(dt); }

double RoundHalfEven(double v) { return std::nearbyint(v); }

std::int64_t Round(double v) {
  const double r = std::nearbyint(v);
  if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) throw EOverflow("Floating point overflow");
  return static_cast<std::int64_t>(r);
}

}  // namespace lapora
