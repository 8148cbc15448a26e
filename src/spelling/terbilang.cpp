/*
 * Spells an amount in words by splitting off trillions, billions, millions and thousands from its
 * absolute value with division. Each group's count is spelled by the language's hundreds routine
 * and followed by the group word. The Language tables give the routine, the zero word, the
 * suffixes and the decimal connector for Indonesian and English, so Spell itself holds no words.
 * Hundredths follow as a fraction unless WithCurr is set; then the text is trimmed at both ends
 * and its first letter is upper-cased.
 */
#include "spelling/terbilang.h"

#include <cmath>
#include <string_view>

namespace lapora {
namespace {

// Indexed by the hundreds digit; entry 0 is empty.
constexpr std::string_view kHundredsId[10] = {
    "",           "seratus",    "dua ratus",   "tiga ratus",    "empat ratus",
    "lima ratus", "enam ratus", "tujuh ratus", "delapan ratus", "sembilan ratus"};
constexpr std::string_view kHundredsEn[10] = {"",
                                              "one hundred",
                                              "two hundred",
                                              "three hundred",
                                              "four hundred",
                                              "five hundred",
                                              "six hundred",
                                              "seven hundred",
                                              "eight hundred",
                                              "nine hundred"};
constexpr std::string_view kTensEn[10] = {"",      "",      "twenty",  "thirty", "forty",
                                          "fifty", "sixty", "seventy", "eighty", "ninety"};
// Values up to nineteen have their own words, so the units tables cover 0 to 19 and are indexed by
// the remainder directly.
constexpr std::string_view kUnitsId[20] = {"",           "satu",        "dua",           "tiga",
                                           "empat",      "lima",        "enam",          "tujuh",
                                           "delapan",    "sembilan",    "sepuluh",       "sebelas",
                                           "dua belas",  "tiga belas",  "empat belas",   "lima belas",
                                           "enam belas", "tujuh belas", "delapan belas", "sembilan belas"};
constexpr std::string_view kUnitsEn[20] = {"",        "one",     "two",       "three",    "four",
                                           "five",    "six",     "seven",     "eight",    "nine",
                                           "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                           "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};

// Every suffix starts with a blank, and point has one on each side, so Spell only concatenates.
struct Language {
  std::string (*hundreds)(std::int32_t);
  std::string_view zero;
  std::string_view groups[3];  // 10^12, 10^9, 10^6
  std::string_view thousand;
  std::string_view one_thousand;  // replaces count words + suffix for exactly one thousand; empty: none
  std::string_view point;
};

// With " seribu", Indonesian 1500 reads "Seribu lima ratus". English has no such word, so 1000
// goes through HundredsEn(1) and gives "One thousand".
const Language kIndonesian = {HundredsId, "Nol",     {" triliun", " milyar", " juta"},
                              " ribu",    " seribu", " koma "};
const Language kEnglish = {HundredsEn,  "Zero", {" trillion", " billion", " million"},
                           " thousand", "",     " point "};

// Truncation toward zero into 64 bits that never overflows: NaN gives 0 and
// values beyond the range saturate, so absurd inputs still yield some text.
std::int64_t TruncSat(double x) {
  if (std::isnan(x)) return 0;
  // The literal rounds to 2^63 as a double, so every value too large for the cast is caught here.
  if (x >= 9223372036854775807.0) return INT64_MAX;
  if (x <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(x);
}

// The hundreds routines take 32 bits; a larger count passes its low 32 bits.
std::int32_t Low32(std::int64_t v) {
  // For counts below 2^31 this is the value itself; 5000000000 would pass 705032704.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

std::string Spell(const Language& lang, double N, bool WithCurr) {
  // Only an exact zero, including -0.0, gives the zero word; 0.004 leaves the text empty and
  // returns "".
  if (N == 0) return std::string(lang.zero);
  double X = std::fabs(N);
  // Hundredths come from the absolute value, so -1500.75 has 75 of them like 1500.75.
  const double F = (X - std::trunc(X)) + 0.005;
  std::string text;
  static constexpr double kGroups[3] = {1e12, 1e9, 1e6};
  // For 2345678 in Indonesian, the million step spells 2 as "dua juta" and leaves 345678; the
  // thousand step then spells 345 before " ribu" and leaves 678.
  for (int i = 0; i < 3; ++i) {
    if (X >= kGroups[i]) {
      const std::int64_t q = TruncSat(X / kGroups[i]);
      text += lang.hundreds(Low32(q));
      text += lang.groups[i];
      X -= static_cast<double>(q) * kGroups[i];
      // The blank is added only when a remainder of at least one follows, so no blank comes before
      // the fraction.
      if (X >= 1) text += ' ';
    }
  }
  if (X >= 1000) {
    const std::int64_t q = TruncSat(X / 1000);
    if (q == 1 && !lang.one_thousand.empty()) {
      text += lang.one_thousand;
    } else {
      text += lang.hundreds(Low32(q));
      text += lang.thousand;
    }
    X -= static_cast<double>(q) * 1000;
    if (X >= 1) text += ' ';
  }
  if (X >= 1) text += lang.hundreds(Low32(TruncSat(X)));
  // Truncating F * 100 after the 0.005 added above rounds to the nearest hundredth; a fraction of
  // about 0.995 or more gives 100.
  const std::int64_t c = TruncSat(F * 100);
  if (!WithCurr && c != 0) {
    text += lang.point;
    // The count is not zero-padded, so .05 appears as "5/100".
    text += std::to_string(c);
    text += "/100";
  }
  // Trimming removes the blank that a count under 100 begins with: 45 spells as " empat puluh
  // lima" and ends as "Empat puluh lima".
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  text = text.substr(b, e - b);
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

// A count under 100 begins with a blank. For 10 to 19 a second blank stands where no tens word is
// written, so 512 gives "lima ratus  dua belas".
std::string HundredsId(std::int32_t n) {
  std::string text;
  const std::int32_t h = n / 100;
  if (h >= 1 && h <= 9) {
    text = kHundredsId[h];
    n %= 100;
  }
  if (n <= 0) return text;
  text += ' ';
  const std::int32_t t = n / 10;
  if (t >= 2 && t <= 9) {
    text += kUnitsId[t];
    text += " puluh";
    n %= 10;
  }
  if (n == 0) return text;
  text += ' ';
  if (n >= 1 && n <= 19) text += kUnitsId[n];
  return text;
}

// Same steps as HundredsId, except that a hyphen joins tens and units: 45 gives " forty-five".
std::string HundredsEn(std::int32_t n) {
  std::string text;
  const std::int32_t h = n / 100;
  if (h >= 1 && h <= 9) {
    text = kHundredsEn[h];
    n %= 100;
  }
  if (n <= 0) return text;
  text += ' ';
  const std::int32_t t = n / 10;
  bool tens = false;
  if (t >= 2 && t <= 9) {
    text += kTensEn[t];
    n %= 10;
    tens = true;
  }
  if (n == 0) return text;
  if (tens) text += '-';
  if (n >= 1 && n <= 19) text += kUnitsEn[n];
  return text;
}

// Binds Spell to the language's table.
std::string TerbilangId(double N, bool WithCurr) {
  return Spell(kIndonesian, N, WithCurr);
}
std::string TerbilangEn(double N, bool WithCurr) {
  return Spell(kEnglish, N, WithCurr);
}

}  // namespace lapora
