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

// Interim simple versions so everything links; replaced by the full set.
namespace lapora {

std::string IntToHex(std::int64_t v, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}
std::int64_t StrToInt64(std::string_view s) {
  std::int64_t v;
  if (!TryStrToInt64(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return v;
}
int StrToInt(std::string_view s) { return static_cast<int>(StrToInt64(s)); }
double StrToFloat(std::string_view s) {
  double d;
  if (!TryStrToFloat(s, d)) throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
  return d;
}
bool IsLeapYear(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }
bool TryEncodeDate(int y, int m, int d, double& out) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  if (d > kDays[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0)) return false;
  long long yy = y - 1;
  long long days = yy * 365 + yy / 4 - yy / 100 + yy / 400;
  for (int i = 0; i < m - 1; ++i) days += kDays[i] + (i == 1 && IsLeapYear(y) ? 1 : 0);
  days += d;
  out = static_cast<double>(days - 693594);
  return true;
}
double EncodeDate(int y, int m, int d) {
  double r;
  if (!TryEncodeDate(y, m, d, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}
void DecodeDate(double dt, int& y, int& m, int& d) {
  long long days = static_cast<long long>(std::floor(dt)) + 693593;  // days since 0001-01-01
  y = 1;
  while (true) {
    int len = IsLeapYear(y) ? 366 : 365;
    if (days < len) break;
    days -= len;
    ++y;
  }
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  m = 1;
  while (true) {
    int len = kDays[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0);
    if (days < len) break;
    days -= len;
    ++m;
  }
  d = static_cast<int>(days) + 1;
}
bool TryEncodeTime(int h, int mi, int s, int ms, double& out) {
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) return false;
  out = (h * 3600000.0 + mi * 60000.0 + s * 1000.0 + ms) / 86400000.0;
  return true;
}
double EncodeTime(int h, int mi, int s, int ms) {
  double r;
  if (!TryEncodeTime(h, mi, s, ms, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}
void DecodeTime(double dt, int& h, int& mi, int& s, int& ms) {
  long long t = std::llround(std::fabs(dt - std::trunc(dt)) * 86400000.0) % 86400000;
  h = static_cast<int>(t / 3600000);
  mi = static_cast<int>(t / 60000 % 60);
  s = static_cast<int>(t / 1000 % 60);
  ms = static_cast<int>(t % 1000);
}
int DayOfWeek(double dt) {
  long long d = static_cast<long long>(std::floor(dt));
  return static_cast<int>(((d - 1) % 7 + 7) % 7) + 1;
}
double Now() { return 0; }
double Date() { return 0; }
double Time() { return 0; }
double StrToDate(std::string_view s) { return StrToDateTime(s); }
double StrToTime(std::string_view s) { return StrToDateTime(s); }
std::string DateToStr(double dt) { return FloatToStr(dt); }
std::string TimeToStr(double dt) { return FloatToStr(dt); }
std::string FormatFloat(std::string_view, double value) { return FloatToStr(value); }
std::string FormatCurr(std::string_view f, Currency value) { return FormatFloat(f, value.ToDouble()); }
std::string FormatDateTime(std::string_view, double dt) { return FloatToStr(dt); }
std::string Format(std::string_view format, const Variant*, std::size_t) { return std::string(format); }
std::string FloatToStrF(double value, FloatFormat, int, int) { return FloatToStr(value); }
std::int64_t Trunc(double v) {
  if (!(v > -9.2233720368547758e18 && v < 9.2233720368547758e18)) throw EOverflow("Floating point overflow");
  return static_cast<std::int64_t>(v);
}
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  return static_cast<int>(std::llround(static_cast<double>(a) * b / c));
}

}  // namespace lapora
