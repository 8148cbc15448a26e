// Numbers to text and back. Every routine reads the separators from the
// regional settings record; none uses the C library's locale-dependent
// printf/strtod: digits come from std::to_chars / std::from_chars.
#include "base/conversions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/decimal.h"
#include "base/error.h"
#include "base/format_settings.h"
#include "base/strings.h"

namespace lapora {

using detail::Decimal;

namespace detail {

// Builds the digit string of v rounded to `precision` significant digits. The sign comes from
// signbit, so -0.0 comes back flagged negative with no digits; that is why every writer tests
// negative together with IsZero.
Decimal DecimalFromDouble(double v, int precision) {
  Decimal x;
  x.negative = std::signbit(v);
  // Zero keeps count 0 and exponent 0, the one form a zero Decimal has here.
  if (v == 0) return x;
  char buf[48];
  // The shortest text that reads back as v ("d.ddde+XX", at most 17 digits),
  // then rounded half away from zero: 2.675 gives 2.68, as the text suggests.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  // Collects the mantissa digits and skips the point: "1.2345e+03" gives the digits 12345.
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') x.d[x.count++] = *p;
  int e = 0;
  // from_chars does not accept a leading '+', so it is stepped over; a '-' is read by from_chars
  // itself.
  if (p < r.ptr) std::from_chars(p + 1 + (p[1] == '+'), r.ptr, e);
  // A Decimal means 0.ddd × 10^exponent, which is one more than the scientific exponent. For
  // example, 1234.5 has exponent 4, and 0.00012 ("1.2e-04") has exponent -3.
  x.exponent = e + 1;
  while (x.count > 0 && x.d[x.count - 1] == '0') --x.count;
  // A double's shortest text never has more than 17 digits, so a wider precision adds nothing.
  RoundDigits(x, std::clamp(precision, 1, 17));
  return x;
}

// A Currency is an integer count of ten-thousandths, so its decimal digits are exact and need no
// rounding.
Decimal DecimalFromCurrency(Currency c) {
  Decimal x;
  x.negative = c.scaled < 0;
  // Negating through uint64 gives the magnitude even for the most negative value, whose negation
  // does not fit in int64.
  std::uint64_t m =
      x.negative ? 0 - static_cast<std::uint64_t>(c.scaled) : static_cast<std::uint64_t>(c.scaled);
  if (m == 0) return x;
  char buf[24] = {};
  auto r = std::to_chars(buf, buf + sizeof buf, m);
  const int n = static_cast<int>(r.ptr - buf);
  std::memcpy(x.d, buf, n);
  x.count = n;
  // Example: scaled 123450 gives six digits and exponent 2. After the trailing zero is trimmed,
  // the digits are 12345, which means 12.345.
  x.exponent = n - 4;  // four implied decimals
  while (x.count > 0 && x.d[x.count - 1] == '0') --x.count;
  return x;
}

// Keeps `keep` significant digits and rounds the magnitude half up, which is half away from zero
// for the signed value. "12345" at keep 3 gives 123; "12355" gives 124.
void RoundDigits(Decimal& x, int keep) {
  if (keep >= x.count) return;
  // A negative keep leaves no digits, so the value becomes zero.
  if (keep < 0) {
    x.count = 0;
    x.exponent = 0;
    return;
  }
  // Only the first dropped digit decides: 1.2349 at keep 3 gives 1.23, because the dropped 4 is
  // below 5.
  const bool up = x.d[keep] >= '5';
  x.count = keep;
  if (up) {
    int i = keep - 1;
    while (i >= 0 && x.d[i] == '9') --i;
    // Example: 9.996 at keep 3 carries through every 9 and becomes 10 (digit 1, exponent 2). With
    // keep 0 the carry also lands here, so 0.7 becomes 1.
    if (i < 0) {
      // 0.999.. becomes 1 at the next place.
      x.d[0] = '1';
      x.count = 1;
      ++x.exponent;
    } else {
      ++x.d[i];
      x.count = i + 1;
    }
  }
  while (x.count > 0 && x.d[x.count - 1] == '0') --x.count;
  // Resets the exponent once no digits remain, so zero keeps a single representation.
  if (x.count == 0) x.exponent = 0;
}

}  // namespace detail

namespace {

using detail::DecimalFromCurrency;
using detail::DecimalFromDouble;
using detail::RoundDecimals;
using detail::RoundDigits;

std::string Quoted(std::string_view s) {
  std::string r;
  r.reserve(s.size() + 2);
  r += '\'';
  r.append(s);
  r += '\'';
  return r;
}

// Blanks are the space and the control characters 1 to 31. The c > 0 test also excludes NUL and,
// where char is signed, bytes from 128 up.
bool IsBlank(char c) {
  return c == ' ' || (c > 0 && c < ' ');
}

// Writes the sign and at least min_digits digits: e = 5 with always_sign and 3 digits gives
// "+005"; e = -12 with 0 digits gives "-12".
void AppendExponent(std::string& out, int e, bool always_sign, int min_digits) {
  if (e < 0)
    out += '-';
  else if (always_sign)
    out += '+';
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, e < 0 ? -e : e);
  for (int n = static_cast<int>(r.ptr - buf); n < min_digits; ++n) out += '0';
  out.append(buf, r.ptr);
}

// Mantissa d.ddd followed by "E" and the exponent.
// `dsep` 0 means the regional decimal separator.
void AppendScientific(std::string& out, const Decimal& x, int min_digits_after, bool always_sign,
                      int exp_digits, char dsep = 0) {
  out += x.count > 0 ? x.d[0] : '0';
  // Every stored digit after the first is shown, even beyond min_digits_after; zeros pad up to
  // that minimum.
  const int frac = std::max(x.count - 1, min_digits_after);
  if (frac > 0) {
    out += dsep ? dsep : Fmt().DecimalSeparator;
    for (int i = 1; i <= frac; ++i) out += i < x.count ? x.d[i] : '0';
  }
  out += 'E';
  // The shown exponent is one less than the stored one, because the mantissa is written as d.ddd
  // rather than 0.dddd. With exp_digits 0, 1234.5 (exponent 4) gives "1.2345E3".
  AppendExponent(out, x.IsZero() ? 0 : x.exponent - 1, always_sign, exp_digits);
}

// Plain digits with `decimals` fraction digits (padded with zeros), grouped when asked.
void AppendFixed(std::string& out, const Decimal& x, int decimals, bool grouped, char dsep = 0) {
  // There is always at least one integer place, so values below one start with "0".
  const int int_digits = std::max(x.exponent, 1);
  const char sep = Fmt().ThousandSeparator;
  for (int place = int_digits; place >= 1; --place) {
    out += x.DigitAt(place);
    // A separator follows the digits at places 4, 7, 10 and so on, so 1234567 gives "1,234,567"
    // with a comma separator. A zero separator turns grouping off.
    if (grouped && sep && place > 1 && (place - 1) % 3 == 0) out += sep;
  }
  if (decimals > 0) {
    out += dsep ? dsep : Fmt().DecimalSeparator;
    for (int k = 0; k < decimals; ++k) out += x.DigitAt(-k);
  }
}

// The general format: fixed notation while the integer digits fit the
// precision and the value is not below 0.0001, else scientific. No trailing zeros.
void AppendGeneral(std::string& out, const Decimal& x, int precision, int exp_digits, char dsep = 0) {
  if (x.negative && !x.IsZero()) out += '-';
  // An exponent above precision means more integer digits than precision allows; one below -3
  // means the value is under 0.0001. So 0.00012 (exponent -3) stays fixed as "0.00012", while
  // 0.000012 becomes "1.2E-5".
  if (x.exponent > precision || x.exponent < -3) {
    AppendScientific(out, x, 0, false, exp_digits, dsep);
    return;
  }
  // Exactly the stored fraction digits are shown: digits 12345 with exponent 2 give three
  // decimals, "12.345".
  AppendFixed(out, x, std::max(x.count - x.exponent, 0), false, dsep);
}

// Returns true after writing "NAN", "INF" or "-INF", so callers skip all digit work.
bool AppendNonFinite(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NAN";
    return true;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-INF" : "INF";
    return true;
  }
  return false;
}

// Writes a currency amount with the symbol placed as the settings say.
void AppendCurrencyPattern(std::string& out, const std::string& amount, bool negative) {
  const FormatSettings& f = Fmt();
  const std::string& c = f.CurrencyString;
  if (!negative) {
    // CurrencyFormat values 0 to 3 choose where the symbol sits around the amount; any other value
    // behaves like 0, with the symbol directly before the amount.
    switch (f.CurrencyFormat) {
      case 1:
        out += amount;
        out += c;
        break;
      case 2:
        out += c;
        out += ' ';
        out += amount;
        break;
      case 3:
        out += amount;
        out += ' ';
        out += c;
        break;
      default:
        out += c;
        out += amount;
        break;
    }
    return;
  }
  // The amount never carries a sign. For negatives, the NegCurrFormat pattern supplies the minus
  // or the parentheses; values outside 0 to 15 behave like 1.
  const std::string& a = amount;
  switch (f.NegCurrFormat) {
    case 0:
      out += '(' + c + a + ')';
      break;
    case 1:
      out += '-' + c + a;
      break;
    case 2:
      out += c + '-' + a;
      break;
    case 3:
      out += c + a + '-';
      break;
    case 4:
      out += '(' + a + c + ')';
      break;
    case 5:
      out += '-' + a + c;
      break;
    case 6:
      out += a + '-' + c;
      break;
    case 7:
      out += a + c + '-';
      break;
    case 8:
      out += '-' + a + ' ' + c;
      break;
    case 9:
      out += '-' + c + ' ' + a;
      break;
    case 10:
      out += a + ' ' + c + '-';
      break;
    case 11:
      out += c + ' ' + a + '-';
      break;
    case 12:
      out += c + ' ' + '-' + a;
      break;
    case 13:
      out += a + '-' + ' ' + c;
      break;
    case 14:
      out += '(' + c + ' ' + a + ')';
      break;
    case 15:
      out += '(' + a + ' ' + c + ')';
      break;
    default:
      out += '-' + c + a;
      break;
  }
}

// FloatToStrF on a decimal that already has at most `precision` digits.
void AppendFloatF(std::string& out, Decimal x, FloatFormat format, int precision, int digits) {
  // Exponent example: 1234.5 with precision 4 arrives already rounded to 1235, and with digits 2
  // it gives "1.235E+03". At least precision - 1 fraction digits are written, and the exponent
  // sign is always written.
  switch (format) {
    case FloatFormat::General:
      AppendGeneral(out, x, precision, std::clamp(digits, 0, 4));
      return;
    case FloatFormat::Exponent:
      if (x.negative && !x.IsZero()) out += '-';
      AppendScientific(out, x, precision - 1, true, std::clamp(digits, 0, 4));
      return;
    case FloatFormat::Fixed:
    case FloatFormat::Number:
    case FloatFormat::Currency: {
      // Fixed and Number fall back to the general format when the integer part has more digits
      // than precision; Currency is always written in full.
      if (x.exponent > precision && format != FloatFormat::Currency) {
        AppendGeneral(out, x, precision, 0);
        return;
      }
      // The sign is tested only after rounding to `digits` decimals, so a value that rounds to
      // zero gets no minus.
      digits = std::clamp(digits, 0, 18);
      RoundDecimals(x, digits);
      const bool neg = x.negative && !x.IsZero();
      if (format == FloatFormat::Currency) {
        std::string amount;
        AppendFixed(amount, x, digits, true);
        AppendCurrencyPattern(out, amount, neg);
        return;
      }
      // Number differs from Fixed only in grouping.
      if (neg) out += '-';
      AppendFixed(out, x, digits, format == FloatFormat::Number);
      return;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- numbers to text

std::string IntToStr(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string IntToHex(std::int64_t v, int digits) {
  char buf[24];
  // Casting to uint64 makes negatives print as their 64-bit two's-complement pattern, so -1 gives
  // sixteen F's.
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(v), 16);
  std::string s;
  // Zero padding stops at 32 characters; IntToHex(255, 4) gives "00FF".
  for (int n = static_cast<int>(r.ptr - buf); n < digits && n < 32; ++n) s += '0';
  for (const char* p = buf; p < r.ptr; ++p) s += AsciiUpper(*p);
  return s;
}

std::string FloatToStrF(double value, FloatFormat format, int precision, int digits) {
  std::string out;
  // Non-finite values are written as text before any digit work, whatever the format.
  if (AppendNonFinite(out, value)) return out;
  // Up to 18 digits as the classic extended type; a double yields at most 17.
  precision = std::clamp(precision, 1, 18);
  // The significant-digit rounding happens once, here; AppendFloatF relies on it.
  AppendFloatF(out, DecimalFromDouble(value, precision), format, precision, digits);
  return out;
}

std::string FloatToStr(double v) {
  // With 15 digits, the binary noise in 0.1 + 0.2 (shortest text 0.30000000000000004) is rounded
  // away, giving "0.3".
  return FloatToStrF(v, FloatFormat::General, 15, 0);
}

std::string FloatToStrInvariant(double v) {
  // Non-finite values give "0" rather than NAN or INF text, and the separator is '.' whatever the
  // regional settings.
  if (!std::isfinite(v)) return "0";
  std::string out;
  AppendGeneral(out, DecimalFromDouble(v, 15), 15, 0, '.');
  return out;
}

std::string FloatToStrFixedInvariant(double v, int max_decimals) {
  if (!std::isfinite(v)) return "0";
  Decimal x = DecimalFromDouble(v, 15);
  // Fraction digits are not padded: 2.5 with max_decimals 3 gives "2.5". There is no grouping and
  // no switch to scientific notation.
  RoundDecimals(x, std::clamp(max_decimals, 0, 18));
  std::string out;
  if (x.negative && !x.IsZero()) out += '-';
  AppendFixed(out, x, std::max(x.count - x.exponent, 0), false, '.');
  return out;
}

std::string CurrToStr(Currency v) {
  std::string out;
  // Precision 19 exceeds the integer digits any Currency can have, so the result is always fixed
  // notation; scaled 123450 gives "12.345".
  AppendGeneral(out, DecimalFromCurrency(v), 19, 0);
  return out;
}

// ---------------------------------------------------------------- picture formats

namespace {

// What one section of a picture format asks for.
struct Section {
  std::string_view text;
  int digit_count = 0;     // '0' and '#' placeholders, exponent digits excluded
  int decimal_index = -1;  // placeholders before the decimal point
  // 32767 means "no '0' placeholder", so the forced integer-digit count in RenderSection comes out
  // as zero.
  int first_zero = 32767;  // index of the first '0' placeholder
  int last_zero = 0;       // index after the last '0' placeholder
  bool grouped = false;
  bool scientific = false;
};

// Start of section `index` (0 positive, 1 negative, 2 zero); a missing or
// empty section means the first one.
std::string_view FindSection(std::string_view f, int index) {
  // Counts only the ';' separators outside quoted text; a ';' inside '...' or "..." is part of a
  // literal.
  std::size_t start = 0;
  int n = 0;
  std::size_t i = 0;
  while (i <= f.size()) {
    if (i == f.size() || f[i] == ';') {
      if (n == index) {
        std::string_view s = f.substr(start, i - start);
        // Example: asking "0.00;;-" for section 1 finds the empty middle section and uses "0.00"
        // instead.
        if (s.empty() && index != 0) return FindSection(f, 0);
        return s;
      }
      if (i == f.size()) break;
      ++n;
      start = i + 1;
      ++i;
      continue;
    }
    if (f[i] == '\'' || f[i] == '"') {
      const char q = f[i++];
      while (i < f.size() && f[i] != q) ++i;
    }
    ++i;
  }
  // Reached when the format has fewer sections than requested: asking "0.00;(0.00)" for section 2
  // gives "0.00".
  return index == 0 ? f : FindSection(f, 0);
}

Section ScanSection(std::string_view s) {
  Section r;
  r.text = s;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (c) {
      // Each '#' or '0' is a placeholder, and only a '0' forces a digit to be written.
      case '#':
        ++r.digit_count;
        break;
      case '0':
        // Example "#,##0.00": placeholders 0 to 5, the first '0' at index 3, last_zero 6,
        // decimal_index 4, grouping on.
        if (r.digit_count < r.first_zero) r.first_zero = r.digit_count;
        ++r.digit_count;
        r.last_zero = r.digit_count;
        break;
      case '.':
        if (r.decimal_index < 0) r.decimal_index = r.digit_count;
        break;
      case ',':
        // A ',' anywhere in the section turns grouping on, unless the regional thousand separator
        // is zero.
        r.grouped = Fmt().ThousandSeparator != 0;
        break;
      case 'e':
      case 'E':
        // Only 'E' or 'e' followed by '+' or '-' starts an exponent. Its '0's are skipped so they
        // do not count as digit placeholders; a bare 'E' is literal text.
        if (i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
          r.scientific = true;
          ++i;
          while (i + 1 < s.size() && s[i + 1] == '0') ++i;
        }
        break;
      case '\'':
      case '"':
        ++i;
        while (i < s.size() && s[i] != c) ++i;
        break;
      default:
        break;
    }
  }
  // Without a point, every placeholder is an integer place.
  if (r.decimal_index < 0) r.decimal_index = r.digit_count;
  return r;
}

void RenderSection(std::string& out, const Section& sec, const Decimal& x, bool minus) {
  if (minus) out += '-';
  const std::string_view s = sec.text;
  const char dsep = Fmt().DecimalSeparator;
  const char tsep = Fmt().ThousandSeparator;
  const int di = sec.decimal_index;
  // The number of fraction digits forced by '0's after the point: 2 for "#,##0.00".
  const int req_frac = sec.last_zero > di ? sec.last_zero - di : 0;
  int exp_shown = 0;
  int int_shown;
  int frac_shown;
  // Digit at integer place q (1 = units) and at fraction place k (0 = tenths).
  int shift;  // value places are shifted by the displayed exponent in scientific mode
  if (sec.scientific) {
    // The exponent is chosen so the mantissa fills exactly the di integer placeholders: 1234.5 in
    // "0.00E+00" (di 1) gets exponent 3.
    exp_shown = x.IsZero() ? 0 : x.exponent - di;
    shift = exp_shown;
    int_shown = di;
    frac_shown = std::max(req_frac, x.count - di);
  } else {
    shift = 0;
    // The number of integer digits forced by '0's: "#,##0.00" forces one, so 0.5 prints as "0.50".
    const int req_int = sec.first_zero < di ? di - sec.first_zero : 0;
    // Writes the value's own integer digits or the forced ones, whichever is more; frac_shown is
    // chosen the same way.
    int_shown = std::max(x.IsZero() ? 0 : x.exponent, req_int);
    frac_shown = std::max(req_frac, x.count - x.exponent);
  }
  // shift maps each picture place onto a value place, so with exponent 3 shown, place 1 reads the
  // thousands digit.
  auto digit = [&](int place) { return x.DigitAt(place + shift); };
  auto emit_int = [&](int from, int to) {  // places from..to, descending
    for (int q = from; q >= to; --q) {
      // Places above int_shown stay blank, so 5 in "##0" writes only "5".
      if (q > int_shown) continue;
      out += digit(q);
      if (sec.grouped && !sec.scientific && q > 1 && (q - 1) % 3 == 0) out += tsep;
    }
  };
  int idx = 0;  // placeholders seen
  bool int_done = false;
  bool point_done = false;
  auto finish_int = [&]() {
    if (!int_done) {
      emit_int(int_shown, 1);
      int_done = true;
    }
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (c) {
      case '0':
      case '#':
        if (idx < di) {
          const int place = di - idx;
          // The first placeholder also writes every higher place, so digits beyond the picture are
          // kept: 12345 in "0" gives "12345".
          emit_int(idx == 0 ? std::max(int_shown, place) : place, place);
          if (place == 1) int_done = true;
        } else {
          finish_int();
          const int k = idx - di;
          // Fraction placeholders past frac_shown write nothing, so trailing '#' places stay empty
          // when the value has no digit there.
          if (k < frac_shown) {
            if (!point_done) {
              // The point comes before the first fraction digit even when the
              // picture puts it elsewhere.
              out += dsep;
              point_done = true;
            }
            out += digit(-k);
          }
        }
        ++idx;
        break;
      case '.':
        finish_int();
        // A point in the picture writes the separator only when some fraction digit follows it.
        if (!point_done && frac_shown > 0) {
          out += dsep;
          point_done = true;
        }
        break;
      // Group separators come from emit_int, so the picture's ',' writes nothing itself.
      case ',':
        break;
      case 'e':
      case 'E':
        // Example: "0.00E+00" with 1234.5 writes "1.23E+03". A '+' asks for a sign on positive
        // exponents too, and the zeros after it set the minimum exponent digits, at most four.
        if (sec.scientific && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
          finish_int();
          const bool always = s[i + 1] == '+';
          ++i;
          int zeros = 0;
          while (i + 1 < s.size() && s[i + 1] == '0') {
            ++i;
            ++zeros;
          }
          out += c;
          AppendExponent(out, exp_shown, always, std::min(zeros, 4));
        } else {
          // An 'E' or 'e' with no sign after it is copied as text.
          out += c;
        }
        break;
      case '\'':
      case '"': {
        std::size_t j = i + 1;
        while (j < s.size() && s[j] != c) ++j;
        // Quoted text is copied without its quotes; an unclosed quote runs to the end of the
        // section.
        out.append(s.substr(i + 1, j - i - 1));
        i = j;
        break;
      }
      default:
        out += c;
        break;
    }
  }
}

// Picks a section by sign (0 positive, 1 negative, 2 zero), rounds the value to that section's
// placeholders, then renders it.
std::string FormatDecimal(std::string_view format, Decimal x) {
  const bool negative = x.negative && !x.IsZero();
  // With "0.00;(0.00)", -3.5 is written as "(3.50)" with no minus; with "0.00" alone it becomes
  // "-3.50".
  int index = x.IsZero() ? 2 : (negative ? 1 : 0);
  std::string_view text = FindSection(format, index);
  // Data pointers tell a section of its own apart from a fallback to section 0.
  bool own_section = index == 0 || text.data() != FindSection(format, 0).data();
  Section sec = ScanSection(text);
  Decimal r = x;
  // Scientific sections round to the number of placeholders as significant digits; fixed ones
  // round to the number of fraction placeholders.
  if (sec.scientific)
    RoundDigits(r, std::min(sec.digit_count, 18));
  else
    RoundDecimals(r, sec.digit_count - sec.decimal_index);
  // Example with "0.00;(0.00);-": 0.001 rounds to zero at two decimals, so the third section
  // writes it as "-".
  if (r.IsZero() && index != 2) {
    // A value that rounds to zero is written by the zero section.
    index = 2;
    text = FindSection(format, 2);
    own_section = text.data() != FindSection(format, 0).data();
    sec = ScanSection(text);
    r = x;
    if (sec.scientific)
      RoundDigits(r, std::min(sec.digit_count, 18));
    else
      RoundDecimals(r, sec.digit_count - sec.decimal_index);
  }
  std::string out;
  out.reserve(format.size() + 24);
  // The negative section writes no sign of its own; the first section does.
  RenderSection(out, sec, r, negative && !r.IsZero() && !(index == 1 && own_section));
  return out;
}

}  // namespace

std::string FormatFloat(std::string_view format, double value) {
  // An empty format or a non-finite value goes to FloatToStr; otherwise the value is first cut to
  // 15 significant digits.
  if (format.empty() || !std::isfinite(value)) return FloatToStr(value);
  return FormatDecimal(format, DecimalFromDouble(value, 15));
}

std::string FormatCurr(std::string_view format, Currency value) {
  if (format.empty()) return CurrToStr(value);
  // Currency digits are exact, so no 15-digit rounding happens before the picture is applied.
  return FormatDecimal(format, DecimalFromCurrency(value));
}

// ---------------------------------------------------------------- text to numbers

namespace {

// Decimal integer or $hex / 0x hex, optional sign, leading blanks; no trailing text.
bool ParseInt(std::string_view s, std::int64_t& out, std::int64_t lo, std::int64_t hi) {
  // Only spaces are skipped, and only before the sign; any trailing text makes the parse fail.
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  // At most one sign is allowed: a second sign, or a blank after the sign, is rejected by
  // from_chars.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  int base = 10;
  // "$1F", "0x1F" and "x1F" all read as hexadecimal.
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    base = 16;
    ++i;
  }
  // A sign or prefix with no digits after it fails.
  if (i >= s.size()) return false;
  std::uint64_t m = 0;
  auto r = std::from_chars(s.data() + i, s.data() + s.size(), m, base);
  // from_chars reports values past uint64 as out of range, so such text fails too.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  if (base == 16) {
    // Hex text gives the bit pattern: $FFFFFFFF is -1 as a 32-bit value.
    if (hi == std::numeric_limits<std::int32_t>::max()) {
      if (m > 0xFFFFFFFFull) return false;
      // With int32 limits, at most eight hex digits are accepted; they are read as an int32 bit
      // pattern and negated if a '-' came first.
      std::int64_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(m));
      out = neg ? -v : v;
      return true;
    }
    // With int64 limits, up to sixteen hex digits are taken as a bit pattern, so no hex text fails
    // for range.
    std::int64_t v = static_cast<std::int64_t>(m);
    out = neg ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v)) : v;
    return true;
  }
  if (neg) {
    // The magnitude of lo is computed as -(lo + 1) + 1 to avoid overflow. For int32 it is
    // 2147483648, so "-2147483648" is valid and "-2147483649" is not.
    if (m > static_cast<std::uint64_t>(-(lo + 1)) + 1) return false;
    out = static_cast<std::int64_t>(0 - m);
  } else {
    if (m > static_cast<std::uint64_t>(hi)) return false;
    out = static_cast<std::int64_t>(m);
  }
  return true;
}

// A decimal number with the regional decimal separator and an optional
// exponent, blanks allowed around it. Produces a plain "-123.45e6" text.
bool NormalizeFloat(std::string_view s, std::string& norm) {
  // With ',' as the regional separator, " -1,5e3 " becomes "-1.5e3", the form std::from_chars
  // reads.
  const char dsep = Fmt().DecimalSeparator;
  std::size_t i = 0, n = s.size();
  while (i < n && IsBlank(s[i])) ++i;
  while (n > i && IsBlank(s[n - 1])) --n;
  norm.clear();
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') norm += '-';
    ++i;
  }
  int digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') {
    norm += s[i++];
    ++digits;
  }
  // Only the regional separator counts as the point: with ',' configured, "1.5" stops at '.' and
  // fails the end test.
  if (i < n && s[i] == dsep) {
    norm += '.';
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
      norm += s[i++];
      ++digits;
    }
  }
  // Digits may sit on either side of the point, but there must be at least one, so "." or "-"
  // alone fails.
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    norm += 'e';
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) norm += s[i++];
    int ed = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
      norm += s[i++];
      ++ed;
    }
    // An 'e' needs at least one exponent digit, so "1e" and "1e+" fail.
    if (ed == 0) return false;
  }
  // Anything left after the number, other than trailing blanks, fails the parse.
  return i == n;
}

[[noreturn]] void BadFloat(std::string_view s) {
  throw EConvertError(Quoted(s) + " is not a valid floating point value");
}

}  // namespace

// Full int64 range; hex text reads as a 64-bit pattern.
bool TryStrToInt64(std::string_view s, std::int64_t& out) {
  return ParseInt(s, out, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

std::int64_t StrToInt64(std::string_view s) {
  std::int64_t v;
  if (!TryStrToInt64(s, v)) throw EConvertError(Quoted(s) + " is not a valid integer value");
  return v;
}

// Hex text up to "$FFFFFFFF" is read as a 32-bit pattern here, while TryStrToInt64 reads the same
// text as 4294967295.
int StrToInt(std::string_view s) {
  std::int64_t v;
  if (!ParseInt(s, v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()))
    throw EConvertError(Quoted(s) + " is not a valid integer value");
  return static_cast<int>(v);
}

bool TryStrToFloat(std::string_view s, double& out) {
  std::string norm;
  if (!NormalizeFloat(s, norm)) return false;
  double v = 0;
  auto r = std::from_chars(norm.data(), norm.data() + norm.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large is no valid value.
    const std::size_t e = norm.find('e');
    // "-1e-400" gives -0.0, while "1e400" returns false.
    if (e != std::string::npos && norm[e + 1] == '-') {
      out = norm[0] == '-' ? -0.0 : 0.0;
      return true;
    }
    return false;
  }
  if (r.ec != std::errc()) return false;
  out = v;
  return true;
}

double StrToFloat(std::string_view s) {
  double d;
  if (!TryStrToFloat(s, d)) BadFloat(s);
  return d;
}

Currency StrToCurr(std::string_view s) {
  std::string norm;
  // NormalizeFloat guarantees at least one digit, so reading norm[0] and the loop below are valid.
  if (!NormalizeFloat(s, norm)) BadFloat(s);
  // Exact decimal: digits and exponent, scaled by 10^4, rounded half to even.
  bool neg = false;
  std::size_t i = 0;
  if (norm[0] == '-') {
    neg = true;
    ++i;
  }
  std::string digits;
  int point = -1;
  int exp10 = 0;
  // Splits norm into the digit string, the position of the point within it, and the exponent.
  for (; i < norm.size(); ++i) {
    const char c = norm[i];
    if (c == '.') {
      point = static_cast<int>(digits.size());
    } else if (c == 'e') {
      auto r = std::from_chars(norm.data() + i + 1 + (norm[i + 1] == '+'), norm.data() + norm.size(), exp10);
      // An exponent too large for int becomes ±1000, which the range checks below turn into zero
      // or overflow.
      if (r.ec != std::errc()) exp10 = norm[i + 1] == '-' ? -1000 : 1000;
      break;
    } else {
      digits += c;
    }
  }
  if (point < 0) point = static_cast<int>(digits.size());
  const std::size_t nz = digits.find_first_not_of('0');
  // All-zero digits give zero, and so does an exponent below -60, whatever the digits.
  if (nz == std::string::npos || exp10 < -60) return Currency{0};
  // Exponents above 40 are reported as overflow without looking at the digits; with the check
  // above, this bounds int_len for the loop.
  if (exp10 > 40) throw EOverflow("Floating point overflow");
  // Places of the integer part after scaling: units are at digits[point-1].
  const int int_len = point + exp10 + 4;
  // A 128-bit accumulator lets a step exceed 64 bits and be caught before it wraps.
  unsigned __int128 m = 0;
  const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 64;
  // Takes int_len digits, padding with zeros past the end. "12.34567" has digits 1234567, point 2
  // and int_len 6, so m is 123456 and the 7 is dropped.
  for (int k = 0; k < int_len; ++k) {
    const char c = k < static_cast<int>(digits.size()) ? digits[k] : '0';
    m = m * 10 + (c - '0');
    // Throwing once m reaches 2^64 keeps it far below the 128-bit limit; the tighter bound, which
    // depends on the sign, is checked after rounding.
    if (m >= limit) throw EOverflow("Floating point overflow");
  }
  if (int_len < static_cast<int>(digits.size())) {
    // Half to even on the dropped digits.
    const int first = std::max(int_len, 0);
    // The digit just below the last kept place decides the rounding.
    const char c = digits[first];
    bool rest = false;
    for (std::size_t k = first + 1; k < digits.size(); ++k) rest |= digits[k] != '0';
    // In the example, the dropped 7 rounds m up to 123457, i.e. 12.3457. A lone 5 rounds to even:
    // "0.00005" stays 0, "0.00015" becomes 0.0002. When int_len is negative, the dropped part is
    // under half a unit, so m stays 0.
    if (int_len >= 0 && (c > '5' || (c == '5' && (rest || (m & 1))))) ++m;
  }
  // The negative limit is one larger, so the most negative Currency can be reached.
  const unsigned __int128 max =
      neg ? (static_cast<unsigned __int128>(1) << 63) : (static_cast<unsigned __int128>(1) << 63) - 1;
  if (m > max) throw EOverflow("Floating point overflow");
  const auto u = static_cast<std::uint64_t>(m);
  return Currency{neg ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u)};
}

// ---------------------------------------------------------------- Format

namespace {

[[noreturn]] void BadFormat(std::string_view format) {
  throw EConvertError("Format " + Quoted(format) + " invalid or incompatible with argument");
}

enum class ArgKind { Integer, Float, String, Other };

ArgKind KindOf(const Variant& v) {
  // Booleans count as integers, so "%d" accepts them; dates and Currency count as floats.
  if (v.IsOrdinal() || v.IsBoolean()) return ArgKind::Integer;
  if (v.IsFloat() || v.Type() == VarType::Currency || v.IsDate()) return ArgKind::Float;
  if (v.IsString()) return ArgKind::String;
  return ArgKind::Other;
}

// 32-bit kinds print as 32-bit values for %u and %x, like the classic runtime.
bool Is32(const Variant& v) {
  // Only these kinds are masked to 32 bits; wider kinds print all 64 bits.
  switch (v.Type()) {
    case VarType::ShortInt:
    case VarType::Byte:
    case VarType::SmallInt:
    case VarType::Word:
    case VarType::Integer:
    case VarType::LongWord:
    case VarType::Boolean:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Expands %[index:][-][width][.precision]type specifiers, taking arguments in order unless an
// index moves the position. "%%" writes one percent sign. A malformed specifier, a missing
// argument or an argument of the wrong kind throws EConvertError.
std::string Format(std::string_view format, const Variant* args, std::size_t count) {
  std::string out;
  out.reserve(format.size() + 16);
  std::size_t next = 0;
  std::size_t i = 0;
  const std::size_t n = format.size();
  auto take = [&]() -> const Variant& {
    if (next >= count) throw EConvertError("No argument for format " + Quoted(format));
    return args[next++];
  };
  // A number or '*' (taken from the arguments); -1 when absent.
  auto number = [&]() -> long long {
    // '*' takes the next argument as the number, and a negative value counts as absent: "%*d" with
    // -3 and 7 gives an unpadded "7".
    if (i < n && format[i] == '*') {
      ++i;
      const Variant& a = take();
      if (KindOf(a) != ArgKind::Integer) BadFormat(format);
      const std::int64_t v = a.ToInt64();
      if (v > 1000000) BadFormat(format);  // no sane width or index is that large
      return v < 0 ? -1 : v;
    }
    if (i >= n || format[i] < '0' || format[i] > '9') return -1;
    long long v = 0;
    while (i < n && format[i] >= '0' && format[i] <= '9') {
      v = v * 10 + (format[i++] - '0');
      if (v > 1000000) BadFormat(format);  // no sane width or index is that large
    }
    return v;
  };
  while (i < n) {
    const std::size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    if (i >= n) BadFormat(format);
    if (format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    long long width = number();
    if (i < n && format[i] == ':') {
      ++i;
      if (width < 0) BadFormat(format);
      // An index moves the argument position for this and every later specifier: "%1:s %0:s %s"
      // with a and b gives "b a b".
      next = static_cast<std::size_t>(width);
      width = -1;
    }
    bool left = false;
    if (i < n && format[i] == '-') {
      left = true;
      ++i;
    }
    // Width is read here when the '-' came first, as in "%-5d"; a number before ':' was an index
    // and has been cleared.
    if (width < 0) width = number();
    long long prec = -1;
    if (i < n && format[i] == '.') {
      ++i;
      // A '.' with no digits means precision 0, so "%.s" gives an empty string.
      prec = (i < n && (format[i] == '*' || (format[i] >= '0' && format[i] <= '9'))) ? number() : 0;
    }
    if (i >= n) BadFormat(format);
    // The type letter is case-insensitive; hex digits are upper case either way.
    const char type = AsciiLower(format[i++]);
    std::string item;
    switch (type) {
      case 'd':
      case 'u':
      case 'x': {
        const Variant& a = take();
        if (KindOf(a) == ArgKind::Float || KindOf(a) == ArgKind::String || a.IsObject()) BadFormat(format);
        const std::int64_t v = a.ToInt64();
        char buf[24];
        std::to_chars_result r;
        bool neg = false;
        // 'd' prints the magnitude through uint64, so the most negative int64 does not overflow.
        if (type == 'd') {
          neg = v < 0;
          r = std::to_chars(buf, buf + sizeof buf,
                            neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v));
        } else {
          // 'u' and 'x' print the bit pattern. An Integer -1 gives "FFFFFFFF" with %x and
          // 4294967295 with %u; an Int64 -1 gives sixteen F's.
          const std::uint64_t u = Is32(a) ? static_cast<std::uint32_t>(v) : static_cast<std::uint64_t>(v);
          r = std::to_chars(buf, buf + sizeof buf, u, type == 'x' ? 16 : 10);
        }
        if (neg) item += '-';
        // For integers, precision pads with zeros after the sign: "%.4d" on -7 gives "-0007".
        for (long long k = r.ptr - buf; k < prec; ++k) item += '0';
        for (const char* p = buf; p < r.ptr; ++p) item += AsciiUpper(*p);
        break;
      }
      case 'e':
      case 'f':
      case 'g':
      case 'n':
      case 'm': {
        const Variant& a = take();
        if (KindOf(a) == ArgKind::Integer || KindOf(a) == ArgKind::String || a.IsObject()) BadFormat(format);
        // Currency arguments keep their exact digits for f, n and m; e and g go through double
        // like other floats.
        if (a.Type() == VarType::Currency && type != 'e' && type != 'g') {
          Decimal x = DecimalFromCurrency(a.RawCurrency());
          // Decimals default to 2, or to the regional currency decimals for m.
          const int digits = prec < 0 ? (type == 'm' ? Fmt().CurrencyDecimals : 2) : static_cast<int>(prec);
          AppendFloatF(
              item, x,
              type == 'f' ? FloatFormat::Fixed : (type == 'n' ? FloatFormat::Number : FloatFormat::Currency),
              19, digits);
          break;
        }
        const double v = a.ToDouble();
        switch (type) {
          case 'e':
            // For 'e', precision is the number of significant digits (default 15), with at least
            // three exponent digits: 1234.5 gives "1.23450000000000E+003".
            item = FloatToStrF(v, FloatFormat::Exponent, prec < 0 ? 15 : static_cast<int>(prec), 3);
            break;
          case 'f':
            // f and n allow 18 significant digits, so values of 1e18 and above fall back to the
            // general format; precision here is the number of decimals.
            item = FloatToStrF(v, FloatFormat::Fixed, 18, prec < 0 ? 2 : static_cast<int>(prec));
            break;
          case 'g':
            item = FloatToStrF(v, FloatFormat::General, prec < 0 ? 15 : static_cast<int>(prec), 3);
            break;
          case 'n':
            item = FloatToStrF(v, FloatFormat::Number, 18, prec < 0 ? 2 : static_cast<int>(prec));
            break;
          default:
            item = FloatToStrF(v, FloatFormat::Currency, 18,
                               prec < 0 ? Fmt().CurrencyDecimals : static_cast<int>(prec));
            break;
        }
        break;
      }
      case 's': {
        const Variant& a = take();
        if (KindOf(a) == ArgKind::Integer || KindOf(a) == ArgKind::Float || a.IsObject()) BadFormat(format);
        item = a.ToString();
        // For strings, precision is a maximum length.
        if (prec >= 0 && static_cast<std::size_t>(prec) < item.size())
          item.resize(static_cast<std::size_t>(prec));
        break;
      }
      case 'p': {
        const Variant& a = take();
        // Only objects, Empty or Null are accepted; Empty and Null print as zeros.
        if (!a.IsObject() && !a.IsEmptyOrNull()) BadFormat(format);
        // Padded to two hex digits per pointer byte, 16 on a 64-bit build.
        item = IntToHex(static_cast<std::int64_t>(
                            reinterpret_cast<std::uintptr_t>(a.IsObject() ? a.RawObject() : nullptr)),
                        static_cast<int>(sizeof(void*) * 2));
        break;
      }
      default:
        BadFormat(format);
    }
    // Width only pads with spaces; a longer item is never cut.
    const long long pad = width - static_cast<long long>(item.size());
    if (pad > 0 && !left) out.append(static_cast<std::size_t>(pad), ' ');
    out += item;
    if (pad > 0 && left) out.append(static_cast<std::size_t>(pad), ' ');
  }
  return out;
}

// ---------------------------------------------------------------- rounding

double RoundHalfEven(double v) {
  // nearbyint follows the current floating-point rounding mode, which is round-half-to-even by
  // default: 2.5 gives 2, and 3.5 gives 4.
  return std::nearbyint(v);
}

std::int64_t Round(double v) {
  const double r = std::nearbyint(v);
  // The bounds are the int64 range as doubles; NaN fails both comparisons and throws as well.
  if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) throw EOverflow("Floating point overflow");
  return static_cast<std::int64_t>(r);
}

std::int64_t Trunc(double v) {
  // Rounds toward zero, with the same range check as Round.
  const double r = std::trunc(v);
  if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) throw EOverflow("Floating point overflow");
  return static_cast<std::int64_t>(r);
}

int MulDiv(int a, int b, int c) {
  // A zero divisor gives -1 rather than throwing.
  if (c == 0) return -1;
  // The 64-bit product divided with rounding half away from zero.
  std::int64_t num = static_cast<std::int64_t>(a) * b;
  // The product of two ints always fits in 64 bits, so only the quotient can exceed the int range.
  const bool neg = (num < 0) != (c < 0);
  const std::uint64_t un = num < 0 ? 0 - static_cast<std::uint64_t>(num) : static_cast<std::uint64_t>(num);
  const std::uint64_t uc =
      c < 0 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(c)) : static_cast<std::uint64_t>(c);
  std::uint64_t q = un / uc;
  // A remainder of at least half the divisor rounds the magnitude up: MulDiv(5, 3, 2) is 7.5 and
  // gives 8, and MulDiv(-5, 3, 2) gives -8.
  if ((un % uc) * 2 >= uc) ++q;
  // A quotient outside the int range gives -1; the negative side allows one more, so INT_MIN can
  // be returned.
  if (q > (neg ? 0x80000000ull : 0x7FFFFFFFull)) return -1;
  return neg ? static_cast<int>(0 - static_cast<std::int64_t>(q)) : static_cast<int>(q);
}

}  // namespace lapora
