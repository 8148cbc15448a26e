#include "base/format_settings.h"

namespace lapora {

namespace {
FormatSettings MakeRegional() {
  FormatSettings f;
  f.CurrencyString = "Rp.";
  f.CurrencyFormat = 2;
  f.NegCurrFormat = 14;
  f.CurrencyDecimals = 2;
  f.ThousandSeparator = '.';
  f.DecimalSeparator = ',';
  f.DateSeparator = '/';
  f.TimeSeparator = ':';
  f.ShortDateFormat = "dd/MM/yyyy";
  f.LongDateFormat = "dd MMMM yyyy";
  f.ShortTimeFormat = "hh:mm";
  f.LongTimeFormat = "hh:mm:ss";
  f.TimeAMString = "AM";
  f.TimePMString = "PM";
  f.LongDayNames = {"Minggu", "Senin", "Selasa", "Rabu", "Kamis", "Jumat", "Sabtu"};
  f.ShortDayNames = {"Ming", "Sen", "Sel", "Rab", "Kam", "Jum", "Sab"};
  f.LongMonthNames = {"Januari", "Februari", "Maret",     "April",   "Mei",      "Juni",
                      "Juli",    "Agustus",  "September", "Oktober", "November", "Desember"};
  f.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "Mei", "Jun",
                       "Jul", "Agt", "Sep", "Okt", "Nov", "Des"};
  return f;
}
}  // namespace

FormatSettings& Fmt() {
  // The regional values are in force from the first use on, so nothing can
  // ever format with another locale, even before the runner starts.
  static FormatSettings settings = MakeRegional();
  return settings;
}

void ApplyRegionalSettings() { Fmt() = MakeRegional(); }

}  // namespace lapora
