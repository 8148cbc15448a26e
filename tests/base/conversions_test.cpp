/*
 * Tests the regional number and text conversions: integer and float to text, picture formats, the
 * printf-like Format, parsing of integers, floats and currency, and rounding. Every test is a
 * RegionalTest, which applies the program's regional settings before and after it, so a test that
 * changes Fmt() leaves the next one untouched. Under those settings the expected text uses a comma
 * for decimals, a point for thousands, "Rp. " for currency and Indonesian month names.
 */
#include "base/conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/error.h"
#include "base/format_settings.h"
#include "conversion_checks.h"

namespace lapora {
namespace {

using testutil::ExpectConvertError;

class Conversions : public testutil::RegionalTest {};

TEST_F(Conversions, RegionalEdgeCases) {
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5), "1.234,50");
  EXPECT_EQ(FormatDateTime(Fmt().LongDateFormat, EncodeDate(2024, 8, 17)), "17 Agustus 2024");
}

TEST_F(Conversions, IntToStrAndHex) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-42), "-42");
  EXPECT_EQ(IntToStr(1234567), "1234567");  // never grouped
  EXPECT_EQ(IntToStr(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  // The second argument is a minimum width: 255 is padded to "00FF" while 0x1234 keeps all four
  // digits, and -1 prints as its full 64-bit pattern.
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  EXPECT_EQ(IntToHex(0x1234, 2), "1234");
  EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFFFFFFFFFF");
}

// FloatToStr uses 15 significant digits: 1e15 has 16 integer digits and switches to an exponent,
// and values below 0.0001 do too, so 0.00001 prints as 1E-5. Negative zero prints without a sign.
TEST_F(Conversions, FloatToStrGeneral) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1.5, "-1,5"},
      {1234.5, "1234,5"},
      {0.1 + 0.2, "0,3"},  // 15 significant digits hide the binary noise
      {1.0 / 3, "0,333333333333333"},
      {2.0 / 3, "0,666666666666667"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},  // more integer digits than the precision
      {1.5e20, "1,5E20"},
      {-2.5e-7, "-2,5E-7"},
      {0.0001, "0,0001"},
      {0.00001, "1E-5"},
      {1.7976931348623157e308, "1,79769313486232E308"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::nan(""), "NAN"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.v), c.text) << c.v;
}

// Precision counts significant digits; digits counts decimals, or for General and Exponent the
// minimum exponent width, so 1234.5 with Exponent, 4, 2 gives "1,235E+03". Currency puts a
// negative in parentheses around the "Rp. " prefix.
TEST_F(Conversions, FloatToStrF) {
  struct Case {
    double v;
    FloatFormat f;
    int precision, digits;
    const char* text;
  } cases[] = {
      {1234.5, FloatFormat::General, 3, 0, "1,23E3"},
      {1234.5, FloatFormat::General, 15, 2, "1234,5"},
      {1e20, FloatFormat::General, 15, 3, "1E020"},
      {1234.5, FloatFormat::Exponent, 4, 2, "1,235E+03"},  // halves round away from zero
      {-0.00125, FloatFormat::Exponent, 3, 0, "-1,25E-3"},
      {0, FloatFormat::Exponent, 3, 1, "0,00E+0"},
      {1234.5678, FloatFormat::Fixed, 15, 2, "1234,57"},
      {1.23456789, FloatFormat::Fixed, 4, 6, "1,235000"},  // precision limits the digits
      {-0.004, FloatFormat::Fixed, 15, 2, "0,00"},         // no "-0,00"
      {1e20, FloatFormat::Fixed, 15, 2, "1E20"},           // too wide for the precision
      {1234567.891, FloatFormat::Number, 15, 2, "1.234.567,89"},
      {-999.5, FloatFormat::Number, 15, 0, "-1.000"},
      {1234.5, FloatFormat::Currency, 15, 2, "Rp. 1.234,50"},
      {-1234.5, FloatFormat::Currency, 15, 2, "(Rp. 1.234,50)"},
      {0.5, FloatFormat::Currency, 15, 0, "Rp. 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FloatToStrF(c.v, c.f, c.precision, c.digits), c.text) << c.v << " " << static_cast<int>(c.f);
}

TEST_F(Conversions, InvariantNumbersIgnoreTheSettings) {
  EXPECT_EQ(FloatToStrInvariant(1234.5), "1234.5");
  EXPECT_EQ(FloatToStrInvariant(-1.5e20), "-1.5E20");
  EXPECT_EQ(FloatToStrInvariant(0.1 + 0.2), "0.3");
  EXPECT_EQ(FloatToStrFixedInvariant(1234.5678, 2), "1234.57");
  EXPECT_EQ(FloatToStrFixedInvariant(2.0, 3), "2");
  EXPECT_EQ(FloatToStrFixedInvariant(-0.0004, 3), "0");
  EXPECT_EQ(FloatToStrFixedInvariant(1e20, 2), "100000000000000000000");
  EXPECT_EQ(FloatToStrFixedInvariant(std::nan(""), 2), "0");
}

// Currency holds the value times 10000 in an int64, so 12345 is 1,2345; trailing zeros of the
// fraction are dropped.
TEST_F(Conversions, CurrToStrIsExact) {
  EXPECT_EQ(CurrToStr(Currency{0}), "0");
  EXPECT_EQ(CurrToStr(Currency{12345}), "1,2345");
  EXPECT_EQ(CurrToStr(Currency{-5}), "-0,0005");
  EXPECT_EQ(CurrToStr(Currency{15000}), "1,5");
  // Beyond what a double holds exactly.
  EXPECT_EQ(CurrToStr(Currency{std::numeric_limits<std::int64_t>::max()}), "922337203685477,5807");
}

// A picture has up to three sections, for positive, negative and zero, and the sign is added only
// in the first. '0' forces a digit, '#' shows one only when needed, ',' turns on grouping, and
// quoted text and other characters are copied. In "##0.0E+0", 12345 is 123,45E+2 and rounds to
// "123,5E+2"; E+ always shows the exponent sign, E- only a minus.
TEST_F(Conversions, FormatFloatPictures) {
  struct Case {
    const char* format;
    double v;
    const char* text;
  } cases[] = {
      {"#,##0.00", 1234.5, "1.234,50"},
      {"#,##0.00", -1234567.891, "-1.234.567,89"},
      {"#,##0.00", 0, "0,00"},
      {"#,##0", 999.5, "1.000"},  // half away from zero, carry into a new group
      {"#,##0", 5, "5"},
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"0.00", 2.675, "2,68"},
      {"0.00", 1.005, "1,01"},
      {"0.00", -0.001, "0,00"},  // rounds to zero: no sign
      {"000", 7, "007"},
      {"#.##", 0.5, ",5"},
      {"#.##", 12, "12"},
      {"#.##", 0, ""},
      {"0.0#", 1.5, "1,5"},
      {"0.0#", 1.25, "1,25"},
      {"0.0#", 1.256, "1,26"},
      {".00", 1.5, "1,50"},
      {"0-00", 123, "1-23"},  // literals stay between the digits
      {"#", 1e20, "100000000000000000000"},
      {"0.00E+00", 1234.5, "1,23E+03"},
      {"0.00E-00", 1234.5, "1,23E03"},
      {"0.00e-0", 0.000123, "1,23e-4"},
      {"##0.0E+0", 12345, "123,5E+2"},
      {"0.00E+00", 0, "0,00E+00"},
      {"0;(0)", -5, "(5)"},
      {"0;(0);'nol'", 0, "nol"},
      {"0.0;(0.0);'nol'", -0.01, "nol"},  // a negative that rounds to zero takes the zero section
      {"0;;'nol'", -5, "-5"},             // empty negative section: the first, with its sign
      {"'Rp.' #,##0", 1500, "Rp. 1.500"},
      {"\"x;y\" 0", 3, "x;y 3"},  // ';' inside quotes does not split sections
      {"0 %", 12, "12 %"},
      {"", 1.5, "1,5"},
      {"#,##0.00", std::numeric_limits<double>::infinity(), "INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.format, c.v), c.text) << c.format << " " << c.v;
}

TEST_F(Conversions, FormatFloatFollowsTheSettings) {
  // Changing Fmt() holds for this test only, because RegionalTest restores the settings
  // afterwards.
  Fmt().DecimalSeparator = '.';
  Fmt().ThousandSeparator = ',';
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5), "1,234.50");
  Fmt().ThousandSeparator = 0;  // no separator: no grouping
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5), "1234.50");
}

TEST_F(Conversions, FormatCurrIsExact) {
  EXPECT_EQ(FormatCurr("#,##0.00", Currency{12345678901234}), "1.234.567.890,12");
  EXPECT_EQ(FormatCurr("0.00", Currency{-5}), "0,00");
  EXPECT_EQ(FormatCurr("0.000", Currency{10005}), "1,001");
  EXPECT_EQ(FormatCurr("#,##0.0000", Currency{std::numeric_limits<std::int64_t>::max()}),
            "922.337.203.685.477,5807");
}

// Each directive takes the next argument unless it names an index, and '*' takes a width or
// precision from the arguments: in "%*d|%-*.*f", 4 is the width of 7, and 9 and 2 are width and
// precision of 3.14159. %u and %x treat an int -1 as 32 bits, true prints as -1, %e uses 15 digits
// and a three-digit exponent, and an empty variant gives "" for %s and 0 for %d.
TEST_F(Conversions, Format) {
  struct Case {
    const char* format;
    VariantArray args;
    const char* text;
  } cases[] = {
      {"%d-%s", {Variant(1), Variant("a")}, "1-a"},
      {"%5d|%-5d|%.3d", {Variant(3), Variant(4), Variant(-5)}, "    3|4    |-005"},
      {"%u %x %X", {Variant(-1), Variant(255), Variant(255)}, "4294967295 FF FF"},
      {"%x", {Variant(-1ll)}, "FFFFFFFFFFFFFFFF"},
      {"%.4x", {Variant(10)}, "000A"},
      {"%d", {Variant(true)}, "-1"},
      {"%1:s %0:s %s", {Variant("a"), Variant("b")}, "b a b"},  // an index moves the next argument too
      {"%*d|%-*.*f", {Variant(4), Variant(7), Variant(9), Variant(2), Variant(3.14159)}, "   7|3,14     "},
      {"%.2s|%4s|%-4s|", {Variant("abc"), Variant("ab"), Variant("ab")}, "ab|  ab|ab  |"},
      {"%f %.0f %.3f", {Variant(1234.5), Variant(2.5), Variant(-0.0005)}, "1234,50 3 -0,001"},
      {"%n", {Variant(1234567.891)}, "1.234.567,89"},
      {"%m %m", {Variant(1234.5), Variant(-2.0)}, "Rp. 1.234,50 (Rp. 2,00)"},
      {"%.0m", {Variant(Currency{15000})}, "Rp. 2"},
      {"%e", {Variant(1234.5)}, "1,23450000000000E+003"},
      {"%.3e", {Variant(-0.000123)}, "-1,23E-004"},
      {"%g %g", {Variant(0.5), Variant(1e20)}, "0,5 1E020"},
      {"%f", {Variant(Currency{12345})}, "1,23"},
      {"%f", {Variant::FromDate(1.5)}, "1,50"},
      {"%s", {Variant(u"wide")}, "wide"},
      {"%s|%d", {Variant(), Variant()}, "|0"},
      {"100%% %s", {Variant("x")}, "100% x"},
      {"no directives", {}, "no directives"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.format, c.args), c.text) << c.format;
}

TEST_F(Conversions, FormatErrors) {
  // A missing argument has its own message; a wrong type or a malformed directive gives the shared
  // one below.
  ExpectConvertError([] { Format("%d %d", {Variant(1)}); }, "No argument for format '%d %d'");
  ExpectConvertError([] { Format("%*d", {Variant(3)}); }, "No argument for format '%*d'");
  struct Case {
    const char* format;
    VariantArray args;
  } bad[] = {
      {"%d", {Variant(1.5)}},                   // a real for an integer directive
      {"%f", {Variant(1)}},                     // an integer for a real directive
      {"%s", {Variant(12)}},                    // a number for a string directive
      {"%d", {Variant("12")}},                  // a string for an integer directive
      {"%k", {Variant(1)}},                     // unknown directive
      {"50%", {}},                              // '%' at the end
      {"%5", {Variant(1)}},                     // width without a directive
      {"%*d", {Variant("x"), Variant(1)}},      // '*' must be an integer
      {"%*d", {Variant(1 << 30), Variant(1)}},  // absurd widths are refused, not allocated
  };
  for (const auto& c : bad)
    ExpectConvertError([&] { Format(c.format, c.args); },
                       std::string("Format '") + c.format + "' invalid or incompatible with argument");
}

// A leading blank, a sign, and hex written with '$' or '0x' are accepted; trailing blanks are not.
TEST_F(Conversions, StrToIntAndInt64) {
  struct Case {
    const char* text;
    std::int64_t v;
  } good[] = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"+7", 7},
      {"  12", 12},
      {"$FF", 255},
      {"$ff", 255},
      {"0x1A", 26},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483648ll},
  };
  for (const auto& c : good) {
    EXPECT_EQ(StrToInt(c.text), c.v) << c.text;
    EXPECT_EQ(StrToInt64(c.text), c.v) << c.text;
  }
  // Hex text keeps its bit pattern, so "$FFFFFFFF" wraps to -1 in 32 bits, while decimal text out
  // of range is refused.
  EXPECT_EQ(StrToInt("$FFFFFFFF"), -1);
  EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  const char* bad[] = {"", " ", "abc", "12a", "1.5", "1,5", "12 ", "- 1", "$", "0x", "1e3", "--1", "$1G"};
  for (const char* b : bad) {
    ExpectConvertError([&] { StrToInt(b); }, std::string("'") + b + "' is not a valid integer value");
    ExpectConvertError([&] { StrToInt64(b); }, std::string("'") + b + "' is not a valid integer value");
  }
  ExpectConvertError([] { StrToInt("2147483648"); }, "'2147483648' is not a valid integer value");
  ExpectConvertError([] { StrToInt64("9223372036854775808"); },
                     "'9223372036854775808' is not a valid integer value");
}

// The decimal separator comes from the settings; blanks on both sides are allowed, an exponent too
// small underflows to 0, and one too large is refused.
TEST_F(Conversions, StrToFloat) {
  struct Case {
    const char* text;
    double v;
  } good[] = {
      {"1,5", 1.5},    {"-1,5", -1.5}, {" 1,5 ", 1.5},     {"+2", 2}, {",5", 0.5},   {"5,", 5},
      {"1,5E3", 1500}, {"1e-2", 0.01}, {"-1,5e+3", -1500}, {"0", 0},  {"1e-400", 0},
  };
  for (const auto& c : good) EXPECT_DOUBLE_EQ(StrToFloat(c.text), c.v) << c.text;
  EXPECT_EQ(StrToFloat("0,1"), 0.1);  // correctly rounded
  const char* bad[] = {"", "x", "1.5", "1.234,5", "1,5x", ",", "-", "1e", "1e+", "1,5 e3", "1e999", "NAN"};
  for (const char* b : bad)
    ExpectConvertError([&] { StrToFloat(b); },
                       std::string("'") + b + "' is not a valid floating point value");
  // With a point as the separator the comma is foreign.
  Fmt().DecimalSeparator = '.';
  EXPECT_EQ(StrToFloat("1.5"), 1.5);
  EXPECT_THROW(StrToFloat("1,5"), EConvertError);
}

TEST_F(Conversions, StrToCurrIsExact) {
  struct Case {
    const char* text;
    std::int64_t scaled;
  } good[] = {
      {"1,5", 15000},
      {"-0,00015", -2},  // half to even
      {"0,00025", 2},    // half to even
      {"0,000251", 3},
      {"922337203685477,5807", std::numeric_limits<std::int64_t>::max()},
      {"-922337203685477,5808", std::numeric_limits<std::int64_t>::min()},
      {"1,5e2", 1500000},
      {"0e99", 0},
  };
  for (const auto& c : good) EXPECT_EQ(StrToCurr(c.text).scaled, c.scaled) << c.text;
  ExpectConvertError([] { StrToCurr("x"); }, "'x' is not a valid floating point value");
  EXPECT_THROW(StrToCurr("922337203685478"), EOverflow);
}

// Round is half to even, 2.5 to 2 and 3.5 to 4, and 1e15 + 0.5 is exact in a double so it rounds
// to the even neighbour below. Values outside the int64 range and NaN raise EOverflow.
TEST_F(Conversions, Rounding) {
  struct Case {
    double v;
    std::int64_t round, trunc;
  } cases[] = {
      {2.5, 2, 2},
      {3.5, 4, 3},
      {-2.5, -2, -2},
      {-3.5, -4, -3},
      {2.4999, 2, 2},
      {-0.5, 0, 0},
      {1e15 + 0.5, 1000000000000000, 1000000000000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Round(c.v), c.round) << c.v;
    EXPECT_EQ(Trunc(c.v), c.trunc) << c.v;
  }
  EXPECT_EQ(RoundHalfEven(0.5), 0);
  EXPECT_EQ(RoundHalfEven(1.5), 2);
  EXPECT_THROW(Round(1e19), EOverflow);
  EXPECT_THROW(Trunc(std::nan("")), EOverflow);
}

// MulDiv rounds the quotient half away from zero, 10*10/6 = 16.67 to 17 and 5/2 = 2.5 to 3, and
// the product 4e18 of 2e9*2e9 does not overflow, so the result is 2e9. A zero divisor or a result
// outside int gives -1.
TEST_F(Conversions, MulDiv) {
  struct Case {
    int a, b, c, r;
  } cases[] = {
      {10, 10, 3, 33},
      {10, 10, 6, 17},
      {-10, 10, 6, -17},
      {10, -10, -6, 17},
      {5, 1, 2, 3},
      {-5, 1, 2, -3},
      {2000000000, 2000000000, 2000000000, 2000000000},
      {7, 3, 0, -1},
      {2000000000, 4, 1, -1},  // result out of range
  };
  for (const auto& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.r) << c.a << "*" << c.b << "/" << c.c;
}

}  // namespace
}  // namespace lapora
