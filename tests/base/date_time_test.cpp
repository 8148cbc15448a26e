/*
 * Checks the calendar and clock routines under the regional settings the fixture applies. Dates
 * are serial day numbers counted from 1899-12-30, with the time of day as the fraction. The tests
 * cover field validation, weekday numbering, token-based formatting with Indonesian names, and
 * parsing of dates, times and both together. Tables of cases are checked in loops that name the
 * failing input. One test changes the shared settings through Fmt() and calls
 * ApplyRegionalSettings to restore them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/conversions.h"
#include "base/error.h"
#include "base/format_settings.h"
#include "conversion_checks.h"

namespace lapora {
namespace {

using testutil::ExpectConvertError;

class DateTime : public testutil::RegionalTest {};

TEST_F(DateTime, EncodeAndDecodeDates) {
  // Each case ties a date to its serial and weekday, where 1 is Sunday and 7 Saturday: 1899-12-30
  // is serial 0 and a Saturday, and 1900-03-01 is 61 because 1900 has no 29 February.
  struct Case {
    int y, m, d;
    double serial;
    int dow;
  } cases[] = {
      {1899, 12, 30, 0, 7},  {1899, 12, 29, -1, 6},      {1900, 1, 1, 2, 2},
      {1900, 3, 1, 61, 5},   {2000, 2, 29, 36585, 3},    {2024, 8, 17, 45521, 7},
      {1, 1, 1, -693593, 2}, {9999, 12, 31, 2958465, 6}, {1970, 1, 1, 25569, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    // Moving the serial three quarters of a day away from zero puts it at 18:00 of the same day,
    // so the decoded date must ignore the time; for day -1 that is -1.75.
    DecodeDate(c.serial >= 0 ? c.serial + 0.75 : c.serial - 0.75, y, m, d);  // 18:00 that day
    // Packing the fields into one number, such as 20240817, gives one comparison per case.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    EXPECT_EQ(DayOfWeek(c.serial), c.dow);
  }
  // Before day 0 the fraction is still the time of day.
  int y, m, d, h, n, s, ms;
  // -1.25 is day -1 (1899-12-29) at 06:00: the integer part picks the day and the absolute
  // fraction the time, not 1899-12-28 at 18:00.
  DecodeDate(-1.25, y, m, d);
  DecodeTime(-1.25, h, n, s, ms);
  EXPECT_EQ(d, 29);
  EXPECT_EQ(h, 6);
  // Each is invalid: a leap day in 2023 or in 1900, which the century rule makes a common year,
  // month 13 or 0, 31 April, day 0, and the years 0 and 10000 outside 1..9999.
  const int bad[][3] = {{2023, 2, 29}, {1900, 2, 29}, {2024, 13, 1}, {2024, 0, 1},
                        {2024, 4, 31}, {0, 1, 1},     {10000, 1, 1}, {2024, 1, 0}};
  for (const auto& b : bad) {
    double out;
    EXPECT_FALSE(TryEncodeDate(b[0], b[1], b[2], out)) << b[0] << "-" << b[1] << "-" << b[2];
    // Where TryEncodeDate returns false, EncodeDate must fail with this message.
    ExpectConvertError([&] { EncodeDate(b[0], b[1], b[2]); }, "Invalid argument to date encode");
  }
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2023, 12), 31);
  // An out-of-range month answers 0 rather than failing.
  EXPECT_EQ(DaysInMonth(2023, 13), 0);
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));
}

TEST_F(DateTime, EncodeAndDecodeTimes) {
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  int h, m, s, ms;
  DecodeTime(EncodeTime(23, 59, 59, 999), h, m, s, ms);
  // Packed as h*10^7+m*10^5+s*1000+ms, 23:59:59.999 gives 235959999.
  EXPECT_EQ(h * 10000000 + m * 100000 + s * 1000 + ms, 235959999);
  // The whole days of the serial do not affect the decoded time.
  DecodeTime(45521 + EncodeTime(13, 5, 9, 45), h, m, s, ms);
  EXPECT_EQ(h * 10000000 + m * 100000 + s * 1000 + ms, 130509045);
  // 23:59:59.9999 rounds to the next midnight, not to hour 24.
  int y, mo, d;
  // The fraction falls short of a whole day by about 10^-11, far below half a millisecond, so
  // rounding carries into day 45522, 2024-08-18, at 00:00.
  DecodeTime(45521.99999999999, h, m, s, ms);
  DecodeDate(45521.99999999999, y, mo, d);
  EXPECT_EQ(h + m + s + ms, 0);
  EXPECT_EQ(d, 18);
  // Each row puts one field just outside its range: hour 24, minute 60, second 60, millisecond
  // 1000, or a negative hour.
  const int bad[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
  for (const auto& b : bad)
    ExpectConvertError([&] { EncodeTime(b[0], b[1], b[2], b[3]); }, "Invalid argument to time encode");
}

TEST_F(DateTime, ClockRoutinesAgree) {
  const double now = Now();
  const double date = Date();
  EXPECT_EQ(date, std::trunc(date));
  EXPECT_GE(now - date, 0);
  EXPECT_LT(now - date, 1.0001);  // midnight may pass between the calls
  // Time() is only the fraction, in [0, 1).
  EXPECT_GE(Time(), 0);
  EXPECT_LT(Time(), 1);
  EXPECT_GT(date, EncodeDate(2020, 1, 1));
}

TEST_F(DateTime, FormatDateTimeTokens) {
  // 2024-08-17 is a Saturday; the expected names are the Indonesian day and month names.
  const double dt = EncodeDate(2024, 8, 17) + EncodeTime(13, 5, 9, 45);
  // One-digit fields here show which tokens pad with zeros.
  const double morning = EncodeDate(2024, 1, 5) + EncodeTime(0, 7, 3, 5);
  // Tokens longer than the longest form fall back to it (zz, yyy, hhh, ddddddd). 'm' right after
  // an hour means minutes. Hour 0 shows as 12 under an AM/PM marker. 'c' and the empty format
  // leave the time out at midnight. Quoted text is copied, with an unterminated quote running to
  // the end, and unknown letters pass through.
  struct Case {
    const char* format;
    double v;
    const char* text;
  } cases[] = {
      {"d dd ddd dddd", dt, "17 17 Sab Sabtu"},
      {"d/m/yy", morning, "5/1/24"},
      {"dd/mm/yyyy", morning, "05/01/2024"},
      {"m mm mmm mmmm", dt, "8 08 Agt Agustus"},
      {"MMMM", EncodeDate(2024, 5, 1), "Mei"},
      {"yy yyyy", dt, "24 2024"},
      {"ddddd", dt, "17/08/2024"},
      {"dddddd", dt, "17 Agustus 2024"},
      {"h:n:s.z", morning, "0:7:3.5"},
      {"hh:nn:ss.zzz", morning, "00:07:03.005"},
      {"zz|yyy|hhh|ddddddd", morning, "005|2024|00|05 Januari 2024"},
      {"hh:mm", dt, "13:05"},        // 'm' after an hour is minutes
      {"hh:mm mm", dt, "13:05 08"},  // ... only right after it
      {"h:mm am/pm", dt, "1:05 pm"},
      {"h:mm AM/PM", morning, "12:07 AM"},
      {"h:mm a/p", dt, "1:05 p"},
      {"hh:mm ampm", dt, "01:05 PM"},
      {"t", dt, "13:05"},
      {"tt", dt, "13:05:09"},
      {"c", dt, "17/08/2024 13:05:09"},
      {"c", EncodeDate(2024, 8, 17), "17/08/2024"},  // midnight: date only
      {"", dt, "17/08/2024 13:05:09"},
      {"'Tanggal' dd \"mm\" yyyy", dt, "Tanggal 17 mm 2024"},
      {"dd-mm-yyyy", dt, "17-08-2024"},
      {"yyyy/mm/dd", dt, "2024/08/17"},
      {"aaaa, aaa", dt, "Sabtu, Sab"},
      {"'unterminated", dt, "unterminated"},
      {"x", dt, "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.format, c.v), c.text) << c.format;
}

TEST_F(DateTime, SeparatorsAndSelfReferringSettings) {
  // The '/' and ':' in a format stand for these separators, giving 17.08.2024 13-05.
  Fmt().DateSeparator = '.';
  Fmt().TimeSeparator = '-';
  const double dt = EncodeDate(2024, 8, 17) + EncodeTime(13, 5, 0, 0);
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", dt), "17.08.2024 13-05");
  // A short date format that names itself must not recurse forever.
  Fmt().ShortDateFormat = "ddddd";
  // A short date format made only of its own token formats to empty text.
  EXPECT_EQ(FormatDateTime("ddddd", dt), "");
  // Values without a date (outside years 1..9999) format without crashing.
  ApplyRegionalSettings();
  // Without a calendar date, numeric tokens fall to zeros and names to empty text, hence the
  // double space and the trailing space.
  EXPECT_EQ(FormatDateTime("dd mmmm yyyy dddd", 1e300), "00  0000 ");
  EXPECT_EQ(FormatDateTime("dd", std::nan("")), "00");
}

TEST_F(DateTime, ToStrRoutines) {
  const double dt = EncodeDate(2024, 8, 17) + EncodeTime(9, 30, 0, 0);
  EXPECT_EQ(DateToStr(dt), "17/08/2024");
  EXPECT_EQ(TimeToStr(dt), "09:30:00");
  EXPECT_EQ(DateTimeToStr(dt), "17/08/2024 09:30:00");
  // Serial 0 is 1899-12-30 at midnight, so only the date shows.
  EXPECT_EQ(DateTimeToStr(0), "30/12/1899");
}

TEST_F(DateTime, StrToDateAndTime) {
  const double aug17 = EncodeDate(2024, 8, 17);
  struct Case {
    const char* text;
    double v;
  } dates[] = {
      {"17/08/2024", aug17}, {"17/8/2024", aug17},  {" 17 / 08 / 2024 ", aug17},
      {"17-08-2024", aug17}, {"2024/08/17", aug17}, {"29/02/2000", EncodeDate(2000, 2, 29)},
  };
  // Parsing accepts blanks around parts, a one-digit month, '-' as well as '/', and year-first
  // order.
  for (const auto& c : dates) EXPECT_EQ(StrToDate(c.text), c.v) << c.text;
  int y, m, d;
  DecodeDate(Date(), y, m, d);
  EXPECT_EQ(StrToDate("17/08"), EncodeDate(y, 8, 17));  // no year: this year
  // Two-digit years fall in the hundred years from fifty years ago on.
  for (int yy : {0, 49, 50, 99}) {
    const std::string text = "01/01/" + std::string(yy < 10 ? "0" : "") + std::to_string(yy);
    int year, mo, da;
    DecodeDate(StrToDate(text), year, mo, da);
    EXPECT_EQ(year % 100, yy) << text;
    EXPECT_GE(year, y - 50) << text;
    EXPECT_LT(year, y + 50) << text;
  }
  EXPECT_EQ(StrToDate("01/01/0099"), EncodeDate(99, 1, 1));  // four digits: as written
  // Rejected: empty or non-numeric text, day 32, a leap day in a common year, month 13, trailing
  // text, and dates missing their month or year.
  const char* bad_dates[] = {"",   "abc", "32/01/2024", "29/02/2023", "17/13/2024", "17/08/2024x",
                             "17", "17/", "17/08/"};
  for (const char* b : bad_dates)
    ExpectConvertError([&] { StrToDate(b); }, std::string("'") + b + "' is not a valid date");

  // Later fields may be left out, a comma introduces milliseconds, and AM/PM may stand before or
  // after the time, with 12 AM as 0:00 and 12 PM as noon.
  struct TimeCase {
    const char* text;
    int h, m, s, ms;
  } times[] = {
      {"13:05", 13, 5, 0, 0},   {"13:05:09", 13, 5, 9, 0}, {"13:05:09,045", 13, 5, 9, 45},
      {"1:05 PM", 13, 5, 0, 0}, {"12:00 AM", 0, 0, 0, 0},  {"12:30 pm", 12, 30, 0, 0},
      {"PM 2:00", 14, 0, 0, 0}, {"9", 9, 0, 0, 0},
  };
  for (const auto& c : times) EXPECT_EQ(StrToTime(c.text), EncodeTime(c.h, c.m, c.s, c.ms)) << c.text;
  // With AM or PM, hours 0 and 13 are rejected, as are out-of-range fields, a trailing separator
  // and a fourth field.
  const char* bad_times[] = {"", "x", "24:00", "12:60", "13:00 PM", "0:30 AM", "12:", "1:2:3:4"};
  for (const char* b : bad_times)
    ExpectConvertError([&] { StrToTime(b); }, std::string("'") + b + "' is not a valid time");
}

TEST_F(DateTime, StrToDateTime) {
  const double aug17 = EncodeDate(2024, 8, 17);
  EXPECT_EQ(StrToDateTime("17/08/2024"), aug17);
  EXPECT_EQ(StrToDateTime("17/08/2024 13:05:09"), aug17 + EncodeTime(13, 5, 9, 0));
  EXPECT_EQ(StrToDateTime("17/08/2024 1:05 PM"), aug17 + EncodeTime(13, 5, 0, 0));
  // A time alone yields only the fraction, on day 0.
  EXPECT_EQ(StrToDateTime("06:00"), 0.25);                            // a time alone
  EXPECT_EQ(StrToDateTime(DateTimeToStr(aug17 + 0.5)), aug17 + 0.5);  // round trip
  // Before day 0 the time still counts forward within its day.
  EXPECT_EQ(StrToDateTime("29/12/1899 06:00"), -1.25);
  const char* bad[] = {"", "17/08/2024 25:00", "17/08/2024 x", "tomorrow", "17/08/2024 13:05 13:05"};
  for (const char* b : bad)
    ExpectConvertError([&] { StrToDateTime(b); }, std::string("'") + b + "' is not a valid date and time");
}

}  // namespace
}  // namespace lapora
