// Dates and times: days since 30 December 1899, the fraction being the time
// of day. For values before that day the integral part counts the days back
// and the fraction is still the time of day (-1.25 is 29 December, 06:00).
#include <array>
#include <chrono>
#include <cmath>
#include <ctime>

#include "base/conversions.h"
#include "base/error.h"
#include "base/format_settings.h"
#include "base/strings.h"

namespace lapora {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
// 1 January 0001 and 31 December 9999 as date numbers.
constexpr double kMinDate = -693593;
constexpr double kMaxDate = 2958465;
constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Looks up the month length from the table and adds one day for February in a leap year; the
// caller must pass a month in 1..12, since the index is not checked here.
int DaysIn(int year, int month) {
  return kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so 29 February is the last day of its year. Eras are 400 years of
  // 146097 days. The offset makes 1970-01-01 day 0: for 1970-01-01, y becomes 1969, era 4, yoe
  // 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Integer division truncates toward zero, so negative years are shifted down by 399 first; this
  // gives the floor, and yoe then stays in 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: March is month 0 and February is month 11, and (153*mp+2)/5 gives
  // the days before month mp.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: the same March-based 400-year eras, walked back from a day count to
// year, month and day.
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Removes the extra leap days within the era (every 4th, not every 100th, but every 400th year)
  // before dividing by 365, giving the year of the era in 0..399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next civil year in the March-based count, so one is added
  // back for them.
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

constexpr std::int64_t kUnixEpoch = 25569;  // 1 January 1970 as a date number

// Splits a date-time into its day number and the time of day in whole
// milliseconds, rounding to the millisecond (23:59:59.9999 becomes the next day).
// False for values outside years 1..9999 (and NaN).
bool Split(double dt, std::int64_t& day, std::int64_t& ms) {
  // The negated range test also rejects NaN, because every comparison with NaN is false. The
  // bounds are one day wider because trunc moves negative values toward zero.
  if (!(dt >= kMinDate - 1 && dt < kMaxDate + 1)) return false;
  const double whole = std::trunc(dt);
  day = static_cast<std::int64_t>(whole);
  // The fraction is taken as a magnitude, so -1.25 gives day -1 and 21600000 ms, that is 29
  // December at 06:00. For 0.9999999988 the result rounds to 86400000, which the next lines carry
  // into day 1 at 00:00:00.000.
  ms = std::llround(std::fabs(dt - whole) * kMsPerDay);
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    ++day;
  }
  return day >= kMinDate && day <= kMaxDate;
}

struct Parts {
  int year = 0, month = 0, day = 0, dow = 0;  // zeros when the value has no date
  int hour = 0, min = 0, sec = 0, msec = 0;
};

Parts PartsOf(double dt) {
  Parts p;
  std::int64_t day, ms;
  if (!Split(dt, day, ms)) return p;
  CivilFromDays(day - kUnixEpoch, p.year, p.month, p.day);
  // Day 1 (31 December 1899) was a Sunday, so it maps to 1. Day 0 gives ((-1)%7+7)%7+1 = 7,
  // Saturday. The +7 keeps C++'s negative remainder in 0..6.
  p.dow = static_cast<int>(((day - 1) % 7 + 7) % 7) + 1;
  p.hour = static_cast<int>(ms / 3600000);
  p.min = static_cast<int>(ms / 60000 % 60);
  p.sec = static_cast<int>(ms / 1000 % 60);
  p.msec = static_cast<int>(ms % 1000);
  return p;
}

template <std::size_t N>
const std::string& NameAt(const std::array<std::string, N>& names, int one_based) {
  static const std::string kNone;
  // Returns a reference, so an out-of-range index (for example 0 from Parts of an invalid date)
  // yields a static empty string rather than a temporary.
  return one_based >= 1 && one_based <= static_cast<int>(N) ? names[one_based - 1] : kNone;
}

void AppendNumber(std::string& out, int v, int min_digits) {
  char buf[16];
  int n = 0;
  // Negates in unsigned arithmetic, so INT_MIN has a magnitude without signed overflow.
  unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) out += '-';
  // Zero padding goes after the sign: -5 with min_digits 2 gives "-05".
  for (int k = n; k < min_digits; ++k) out += '0';
  while (n) out += buf[--n];
}

bool StartsWithNoCase(std::string_view s, std::size_t i, std::string_view what) {
  // Requires i <= s.size(); all callers pass a position inside the string or at its end.
  if (s.size() - i < what.size()) return false;
  for (std::size_t k = 0; k < what.size(); ++k)
    if (AsciiUpper(s[i + k]) != AsciiUpper(what[k])) return false;
  return true;
}

// Whether an am/pm mark follows before the next hour token, which makes the
// hours run 1..12.
bool AmPmFollows(std::string_view f, std::size_t i) {
  char quote = 0;
  for (; i < f.size(); ++i) {
    const char c = f[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == 'a' || c == 'A') {
      // The first 'a' or 'A' outside quotes decides. An 'a' that starts no AM/PM, A/P or AMPM mark
      // ends the search with false.
      return StartsWithNoCase(f, i, "AM/PM") || StartsWithNoCase(f, i, "A/P") ||
             StartsWithNoCase(f, i, "AMPM");
    } else if (c == 'h' || c == 'H') {
      return false;
    }
  }
  return false;
}

void AppendDateTimeFormat(std::string& out, std::string_view f, const Parts& p, double dt, int level) {
  // Nested formats (ddddd, c, t...) expand at most two levels deep, so a
  // settings string that names itself cannot recurse forever.
  if (level >= 2) return;
  const FormatSettings& fs = Fmt();
  // Holds the last letter token seen. ':' and other non-letters leave it unchanged, so in "hh:mm"
  // the 'm' still follows 'H' and becomes minutes.
  char last_token = 0;
  // Once an hour or an am/pm mark switches to 12-hour display, it stays on for the rest of this
  // format string.
  bool twelve = false;
  std::size_t i = 0;
  while (i < f.size()) {
    const char starter = f[i];
    char token = AsciiUpper(starter);
    if (token >= 'A' && token <= 'Z') {
      // 'm' right after an hour is minutes.
      if (token == 'M' && last_token == 'H') token = 'N';
      last_token = token;
    }
    std::size_t count = 1;
    // Consumes the whole run of the same character, case-sensitively, and leaves i after it; count
    // is its length. Cases that do not call it advance i themselves.
    auto get_count = [&]() {
      std::size_t j = i + 1;
      while (j < f.size() && f[j] == starter) ++j;
      count = j - i;
      i = j;
    };
    switch (token) {
      case 'Y':
        get_count();
        // "y" and "yy" both give the year modulo 100 with two digits; three or more give four
        // digits.
        if (count <= 2)
          AppendNumber(out, p.year % 100, 2);
        else
          AppendNumber(out, p.year, 4);
        break;
      case 'M':
        get_count();
        // One or two 'm' give the month number with that minimum width; "mmm" gives the short name
        // and four or more give the long name.
        if (count <= 2)
          AppendNumber(out, p.month, static_cast<int>(count));
        else
          out += count == 3 ? NameAt(fs.ShortMonthNames, p.month) : NameAt(fs.LongMonthNames, p.month);
        break;
      case 'D':
        get_count();
        switch (count) {
          case 1:
          case 2:
            AppendNumber(out, p.day, static_cast<int>(count));
            break;
          case 3:
            out += NameAt(fs.ShortDayNames, p.dow);
            break;
          case 4:
            out += NameAt(fs.LongDayNames, p.dow);
            break;
          case 5:
            AppendDateTimeFormat(out, fs.ShortDateFormat, p, dt, level + 1);
            break;
          default:
            AppendDateTimeFormat(out, fs.LongDateFormat, p, dt, level + 1);
            break;
        }
        break;
      case 'H': {
        get_count();
        if (AmPmFollows(f, i)) twelve = true;
        int h = p.hour;
        // Maps 0 to 12 and 13..23 to 1..11; 12 stays 12.
        if (twelve) h = h == 0 ? 12 : (h > 12 ? h - 12 : h);
        AppendNumber(out, h, count >= 2 ? 2 : 1);
        break;
      }
      case 'N':
        get_count();
        AppendNumber(out, p.min, count >= 2 ? 2 : 1);
        break;
      case 'S':
        get_count();
        AppendNumber(out, p.sec, count >= 2 ? 2 : 1);
        break;
      case 'Z':
        get_count();
        // "zz" and longer pad milliseconds to three digits; a single "z" does not pad.
        AppendNumber(out, p.msec, count >= 2 ? 3 : 1);
        break;
      case 'T':
        get_count();
        AppendDateTimeFormat(out, count == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, dt, level + 1);
        break;
      case 'C':
        get_count();
        AppendDateTimeFormat(out, fs.ShortDateFormat, p, dt, level + 1);
        // The time part is appended only when some part of the time of day is nonzero, so midnight
        // prints as the date alone.
        if (p.hour || p.min || p.sec || p.msec) {
          out += ' ';
          AppendDateTimeFormat(out, fs.LongTimeFormat, p, dt, level + 1);
        }
        break;
      case 'A':
        if (StartsWithNoCase(f, i, "AM/PM")) {
          // The mark is written in the case the format uses.
          out.append(f.substr(p.hour >= 12 ? i + 3 : i, 2));
          i += 5;
          twelve = true;
        } else if (StartsWithNoCase(f, i, "A/P")) {
          // "A/P" writes the 'A' character at offset 0 or the 'P' at offset 2, in the format's
          // case.
          out += f[p.hour >= 12 ? i + 2 : i];
          i += 3;
          twelve = true;
        } else if (StartsWithNoCase(f, i, "AMPM")) {
          out += p.hour < 12 ? fs.TimeAMString : fs.TimePMString;
          i += 4;
          twelve = true;
        } else if (StartsWithNoCase(f, i, "AAAA")) {
          out += NameAt(fs.LongDayNames, p.dow);
          i += 4;
        } else if (StartsWithNoCase(f, i, "AAA")) {
          out += NameAt(fs.ShortDayNames, p.dow);
          i += 3;
        } else {
          out += starter;
          ++i;
        }
        break;
      case '/':
        // A zero separator in the settings drops the '/' from the output.
        if (fs.DateSeparator) out += fs.DateSeparator;
        ++i;
        break;
      case ':':
        if (fs.TimeSeparator) out += fs.TimeSeparator;
        ++i;
        break;
      case '\'':
      case '"': {
        std::size_t j = i + 1;
        while (j < f.size() && f[j] != starter) ++j;
        out.append(f.substr(i + 1, j - i - 1));
        // An unterminated quote copies everything up to the end of the format.
        i = j < f.size() ? j + 1 : j;
        break;
      }
      default:
        out += starter;
        ++i;
        break;
    }
  }
}

// ---------------------------------------------------------------- parsing

enum class DateOrder { DMY, MDY, YMD };

// The first of the letters D, M or Y in the short date format sets the field order; a format with
// none of them falls back to month-day-year.
DateOrder OrderOf(std::string_view f) {
  for (char c : f) {
    switch (AsciiUpper(c)) {
      case 'D':
        return DateOrder::DMY;
      case 'M':
        return DateOrder::MDY;
      case 'Y':
        return DateOrder::YMD;
      default:
        break;
    }
  }
  return DateOrder::MDY;
}

struct Scanner {
  std::string_view s;
  std::size_t pos = 0;
  // Only spaces count as blanks; tabs stop the scan.
  void Blanks() {
    while (pos < s.size() && s[pos] == ' ') ++pos;
  }
  bool Char(char c) {
    Blanks();
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  // Up to four digits.
  bool Number(int& v, int& len) {
    Blanks();
    v = 0;
    len = 0;
    // Stops after four digits, so "12345" reads 1234 and leaves "5", which then makes AtEnd fail.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && len < 4) {
      v = v * 10 + (s[pos++] - '0');
      ++len;
    }
    return len > 0;
  }
  bool Text(std::string_view t) {
    Blanks();
    // An empty text never matches, so empty AM/PM strings in the settings are skipped.
    if (!t.empty() && StartsWithNoCase(s, pos, t)) {
      pos += t.size();
      return true;
    }
    return false;
  }
  bool AtEnd() {
    Blanks();
    return pos >= s.size();
  }
};

int CurrentYear() {
  int y, m, d;
  DecodeDate(Date(), y, m, d);
  return y;
}

bool ScanDate(Scanner& sc, double& out) {
  const FormatSettings& fs = Fmt();
  DateOrder order = OrderOf(fs.ShortDateFormat);
  int n1, n2, n3 = 0, l1, l2, l3 = 0;
  if (!sc.Number(n1, l1)) return false;
  // The separator of the settings; '-' and '.' serve as well when used throughout.
  char sep = fs.DateSeparator;
  // The second separator must be the same character that matched here, so "1-2.2024" fails.
  if (!sc.Char(sep)) {
    if (sc.Char('-'))
      sep = '-';
    else if (sc.Char('.'))
      sep = '.';
    else
      return false;
  }
  if (!sc.Number(n2, l2)) return false;
  int y, m, d;
  if (sc.Char(sep)) {
    if (!sc.Number(n3, l3)) return false;
    // A first number of three or four digits is taken as a year, whatever the order in the
    // settings.
    if (l1 > 2) order = DateOrder::YMD;  // a year written first (2024/08/17)
    switch (order) {
      case DateOrder::DMY:
        d = n1;
        m = n2;
        y = n3;
        // l1 is reused to hold the digit count of the year, which the two-digit test below reads.
        l1 = l3;
        break;
      case DateOrder::MDY:
        m = n1;
        d = n2;
        y = n3;
        l1 = l3;
        break;
      default:
        y = n1;
        m = n2;
        d = n3;
        break;
    }
    if (y <= 99 && l1 <= 2) {
      // Two-digit years fall into the window of the settings around this year.
      const int base = CurrentYear() - fs.TwoDigitYearCenturyWindow;
      // Worked example with current year 2024 and window 50: base is 1974, so "30" becomes 1930
      // and then 2030 because it is below base, while "80" stays 1980. With window 0, base is 2024
      // and every two-digit year falls in 2000..2099.
      y += base / 100 * 100;
      if (fs.TwoDigitYearCenturyWindow > 0 && y < base) y += 100;
    }
  } else {
    // With only two numbers, the date falls in the current year, and the order decides which
    // number is the day.
    y = CurrentYear();
    if (order == DateOrder::DMY) {
      d = n1;
      m = n2;
    } else {
      m = n1;
      d = n2;
    }
  }
  return TryEncodeDate(y, m, d, out);
}

bool ScanTime(Scanner& sc, double& out) {
  const FormatSettings& fs = Fmt();
  int base = -1;
  // The AM/PM mark may come before the digits or after them, as checked again further on; either
  // the settings' string or plain "AM"/"PM" is accepted.
  if (sc.Text(fs.TimeAMString) || sc.Text("AM"))
    base = 0;
  else if (sc.Text(fs.TimePMString) || sc.Text("PM"))
    base = 12;
  int h, mi = 0, s = 0, ms = 0, len;
  if (!sc.Number(h, len)) return false;
  if (sc.Char(fs.TimeSeparator)) {
    if (!sc.Number(mi, len)) return false;
    if (sc.Char(fs.TimeSeparator)) {
      if (!sc.Number(s, len)) return false;
      if (sc.Char(fs.DecimalSeparator) || sc.Char('.')) {
        // The digits are taken as a count of milliseconds, so ".5" gives 5 ms; more than 999 fails
        // in TryEncodeTime.
        if (!sc.Number(ms, len)) return false;
      }
    }
  }
  if (base < 0) {
    if (sc.Text(fs.TimeAMString) || sc.Text("AM"))
      base = 0;
    else if (sc.Text(fs.TimePMString) || sc.Text("PM"))
      base = 12;
  }
  if (base >= 0) {
    // With a mark, the hour must be in 1..12. 12 becomes 0 before the base is added, so "12 AM" is
    // 0, "12 PM" is 12 and "1 PM" is 13.
    if (h == 0 || h > 12) return false;
    if (h == 12) h = 0;
    h += base;
  }
  return TryEncodeTime(h, mi, s, ms, out);
}

std::string Quoted(std::string_view s) {
  return "'" + std::string(s) + "'";
}

}  // namespace

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

bool TryEncodeDate(int year, int month, int day, double& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysIn(year, month))
    return false;
  // Adding kUnixEpoch turns days since 1970 into days since 30 December 1899: 1 January 1970
  // becomes 25569.
  out = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                            kUnixEpoch);
  return true;
}

double EncodeDate(int year, int month, int day) {
  double r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

void DecodeDate(double dt, int& year, int& month, int& day) {
  // Values that Split rejects, including NaN, decode to all zeros rather than raising.
  const Parts p = PartsOf(dt);
  year = p.year;
  month = p.month;
  day = p.day;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, double& out) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
    return false;
  // The largest sum, 86399999, fits in int before the division turns it into a fraction of a day.
  out = static_cast<double>(hour * 3600000 + min * 60000 + sec * 1000 + msec) / kMsPerDay;
  return true;
}

double EncodeTime(int hour, int min, int sec, int msec) {
  double r;
  if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

void DecodeTime(double dt, int& hour, int& min, int& sec, int& msec) {
  const Parts p = PartsOf(dt);
  hour = p.hour;
  min = p.min;
  sec = p.sec;
  msec = p.msec;
}

int DayOfWeek(double dt) {
  std::int64_t day, ms;
  // Returns 0 for values outside years 1..9999 or NaN.
  if (!Split(dt, day, ms)) return 0;
  return static_cast<int>(((day - 1) % 7 + 7) % 7) + 1;
}

double Now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  // The millisecond part comes from the same time point as the seconds, so the two stay
  // consistent.
  const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  double d = 0, tod = 0;
  TryEncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, d);
  // A leap second (tm_sec 60) is clamped to 59, since TryEncodeTime rejects 60. The results of
  // both encodes are not checked; a part that fails stays 0.
  TryEncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec, ms < 0 ? 0 : ms, tod);
  return d + tod;
}

double Date() {
  // Date-times here are days plus a fraction, so trunc keeps local midnight of today.
  return std::trunc(Now());
}

double Time() {
  const double n = Now();
  return n - std::trunc(n);
}

std::string FormatDateTime(std::string_view format, double dt) {
  std::string out;
  out.reserve(format.size() + 16);
  const Parts p = PartsOf(dt);
  // An empty format prints as "c", the short date plus the long time when the time is nonzero.
  AppendDateTimeFormat(out, format.empty() ? std::string_view("c") : format, p, dt, 0);
  return out;
}

std::string DateToStr(double dt) {
  // "ddddd" expands the short date format of the settings.
  return FormatDateTime("ddddd", dt);
}
std::string TimeToStr(double dt) {
  // "tt" expands the long time format of the settings.
  return FormatDateTime("tt", dt);
}
std::string DateTimeToStr(double dt) {
  return FormatDateTime("c", dt);
}

int DaysInMonth(int year, int month) {
  return month >= 1 && month <= 12 ? DaysIn(year, month) : 0;
}

bool TryStrToDate(std::string_view s, double& out) {
  Scanner sc{s};
  // The scan must use up the whole string apart from trailing spaces.
  return ScanDate(sc, out) && sc.AtEnd();
}

bool TryStrToTime(std::string_view s, double& out) {
  Scanner sc{s};
  return ScanTime(sc, out) && sc.AtEnd();
}

bool TryStrToDateTime(std::string_view s, double& out) {
  Scanner sc{s};
  double d, t = 0;
  // A date may stand alone or be followed by a time; anything else left over makes this branch
  // fail.
  if (ScanDate(sc, d) && (sc.AtEnd() || (ScanTime(sc, t) && sc.AtEnd()))) {
    // Keeps the fraction as the time of day for negative days: day -1 with 06:00 (0.25) gives
    // -1.25, as Split reads it back.
    out = d >= 0 ? d + t : d - t;
    return true;
  }
  // A time alone is a date-time on day 0.
  return TryStrToTime(s, out);
}

double StrToDate(std::string_view s) {
  double d;
  // The message quotes the input with single quotes.
  if (!TryStrToDate(s, d)) throw EConvertError(Quoted(s) + " is not a valid date");
  return d;
}

double StrToTime(std::string_view s) {
  double t;
  if (!TryStrToTime(s, t)) throw EConvertError(Quoted(s) + " is not a valid time");
  return t;
}

double StrToDateTime(std::string_view s) {
  double v;
  if (!TryStrToDateTime(s, v)) throw EConvertError(Quoted(s) + " is not a valid date and time");
  return v;
}

}  // namespace lapora
