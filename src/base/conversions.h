// The standard conversions between numbers, dates and text, honouring the
// regional format settings (base/format_settings.h). Bad input raises
// EConvertError with a clear message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/variant.h"

namespace lapora {

std::string IntToStr(std::int64_t v);
std::string IntToHex(std::int64_t v, int digits);
std::string FloatToStr(double v);  // general format, 15 significant digits
std::string CurrToStr(Currency v);
// Numbers for file formats: a point as decimal separator and no grouping,
// whatever the regional settings; NaN and infinities give "0".
std::string FloatToStrInvariant(double v);  // general format, 15 significant digits ("1.5", "1E20")
std::string FloatToStrFixedInvariant(double v, int max_decimals);  // "12.5", "-3"; never an exponent
std::int64_t StrToInt64(std::string_view s);                       // decimal or $hex, raises EConvertError
int StrToInt(std::string_view s);
bool TryStrToInt64(std::string_view s, std::int64_t& out);
double StrToFloat(std::string_view s);  // decimal separator of the settings
bool TryStrToFloat(std::string_view s, double& out);
Currency StrToCurr(std::string_view s);

// Date-times are days since 30 December 1899; the fraction is the time of day.
double EncodeDate(int year, int month, int day);  // raises EConvertError when invalid
bool TryEncodeDate(int year, int month, int day, double& out);
void DecodeDate(double dt, int& year, int& month, int& day);
double EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeTime(int hour, int min, int sec, int msec, double& out);
void DecodeTime(double dt, int& hour, int& min, int& sec, int& msec);
int DayOfWeek(double dt);  // 1 = Sunday
bool IsLeapYear(int year);
double Now();
double Date();
double Time();
int DaysInMonth(int year, int month);  // 0 for a month outside 1..12
bool TryStrToDate(std::string_view s, double& out);
bool TryStrToTime(std::string_view s, double& out);
bool TryStrToDateTime(std::string_view s, double& out);
double StrToDate(std::string_view s);
double StrToTime(std::string_view s);
double StrToDateTime(std::string_view s);
std::string DateToStr(double dt);
std::string TimeToStr(double dt);
std::string DateTimeToStr(double dt);

// Formats. FormatFloat: sections ';', '0', '#', '.', ',', E+/E-, quoted literals.
std::string FormatFloat(std::string_view format, double value);
std::string FormatCurr(std::string_view format, Currency value);
std::string FormatDateTime(std::string_view format, double dt);
// Format: %d %u %e %f %g %n %m %p %s %x with index, '-', width, precision and '*'.
// Raises EConvertError for too few arguments or a bad directive.
std::string Format(std::string_view format, const Variant* args, std::size_t count);
inline std::string Format(std::string_view format, const VariantArray& args) {
  return Format(format, args.data(), args.size());
}
// ffGeneral/ffExponent/ffFixed/ffNumber/ffCurrency as FloatToStrF does them.
enum class FloatFormat { General, Exponent, Fixed, Number, Currency };
std::string FloatToStrF(double value, FloatFormat format, int precision, int digits);

// Rounding half to the even neighbour; trunc cuts toward zero.
double RoundHalfEven(double v);
std::int64_t Round(double v);     // half to even, raises EOverflow outside int64
std::int64_t Trunc(double v);     // raises EOverflow outside int64
int MulDiv(int a, int b, int c);  // a*b/c rounded, -1 when c is 0

}  // namespace lapora
