// Decimal digit strings: the common ground of every number-to-text routine.
// A number is kept as its significant digits and a decimal exponent, so
// rounding to a count of decimals or significant digits is done on the
// decimal digits themselves and never depends on the C library's locale.
#pragma once

#include <cstdint>

#include "base/variant.h"

namespace lapora::detail {

struct Decimal {
  // value = 0.d[0]d[1]...d[count-1] × 10^exponent; no leading or trailing zero
  // digits; zero has count 0 and exponent 0.
  char d[24];
  int count = 0;
  int exponent = 0;
  bool negative = false;
  bool IsZero() const { return count == 0; }
  // The digit at the given place relative to the decimal point: place 1 is the
  // units, 2 the tens, 0 the tenths, -1 the hundredths, ...
  char DigitAt(int place) const {
    const int i = exponent - place;
    return i >= 0 && i < count ? d[i] : '0';
  }
};

// The value with `precision` significant digits (1..17), correctly rounded.
// NaN and infinities must be handled by the caller.
Decimal DecimalFromDouble(double v, int precision);
// The exact value of a currency amount (up to 19 digits).
Decimal DecimalFromCurrency(Currency c);
// Rounds half away from zero so that only `keep` digits remain (keep <= 0 may
// round up to one digit or to zero). Strips trailing zeros afterwards.
void RoundDigits(Decimal& x, int keep);
inline void RoundDecimals(Decimal& x, int decimals) {
  RoundDigits(x, x.exponent + decimals);
}

}  // namespace lapora::detail
