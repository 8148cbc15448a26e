// The process-wide regional format settings read by every routine that turns
// numbers, dates or times into text or back. They never follow the operating
// system's locale: ApplyRegionalSettings fixes them before anything runs.
#pragma once

#include <array>
#include <string>

namespace lapora {

struct FormatSettings {
  std::string CurrencyString = "$";
  int CurrencyFormat = 0;      // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  int NegCurrFormat = 0;       // 0..15, the classic negative currency patterns
  int CurrencyDecimals = 2;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongDateFormat = "dddd, MMMM d, yyyy";
  std::string ShortTimeFormat = "h:mm AMPM";
  std::string LongTimeFormat = "h:mm:ss AMPM";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // [0] is Sunday
  std::array<std::string, 7> LongDayNames;
  int TwoDigitYearCenturyWindow = 50;
};

// The one record in force. Mutable so scripts and tests can change it; the
// runner applies the regional values at start-up.
FormatSettings& Fmt();

// Sets the Indonesian conventions (currency "Rp.", decimal comma, Indonesian names).
void ApplyRegionalSettings();

}  // namespace lapora
