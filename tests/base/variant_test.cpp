/*
 * Checks the Variant value: which kind each constructor stores, that copies stay independent once
 * one of them is written, and conversions between kinds with their error messages. Text forms and
 * parsing follow the regional settings, with a decimal comma and the point as thousands mark.
 * Currency is a scaled integer with four implied decimals.
 */
#include "base/variant.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/error.h"
#include "base/format_settings.h"

namespace lapora {
namespace {

TEST(Variant, StoresEachKindInline) {
  EXPECT_EQ(Variant().Type(), VarType::Empty);
  EXPECT_EQ(Variant::Null().Type(), VarType::Null);
  EXPECT_EQ(Variant(3).Type(), VarType::Integer);
  EXPECT_EQ(Variant(3ll).Type(), VarType::Int64);
  EXPECT_EQ(Variant(2.5).Type(), VarType::Double);
  EXPECT_EQ(Variant(true).Type(), VarType::Boolean);
  EXPECT_EQ(Variant("x").Type(), VarType::String);
  EXPECT_EQ(Variant(u"x").Type(), VarType::UString);
  EXPECT_EQ(Variant::FromDate(1.5).Type(), VarType::Date);
}

// Appending to a copy or changing its element must leave the original unchanged; At past the last
// element throws ERangeError.
TEST(Variant, CopiesShareAndWritesSeparate) {
  Variant a("abc");
  Variant b = a;
  b.AppendString("d");
  EXPECT_EQ(a.ToString(), "abc");
  EXPECT_EQ(b.ToString(), "abcd");
  Variant arr(VariantArray{Variant(1), Variant("two")});
  Variant arr2 = arr;
  arr2.MutableAt(0) = Variant(5);
  EXPECT_EQ(arr.At(0).ToInt(), 1);
  EXPECT_EQ(arr2.At(0).ToInt(), 5);
  EXPECT_THROW(arr.At(2), ERangeError);
}

TEST(Variant, ConversionsAndTheirErrors) {
  EXPECT_EQ(Variant("12").ToInt(), 12);
  // True converts to -1.
  EXPECT_EQ(Variant(true).ToInt(), -1);
  // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4.
  EXPECT_EQ(Variant(2.5).ToInt64(), 2);  // half to even
  EXPECT_EQ(Variant(3.5).ToInt64(), 4);
  EXPECT_EQ(Variant::Null().ToString(), "");
  EXPECT_TRUE(Variant("true").ToBool());
  try {
    Variant("abc").ToDouble();
    FAIL();
  } catch (const EVariantError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (String) into type (Double)");
  }
  // Null becomes empty text but fails as an integer.
  EXPECT_THROW(Variant::Null().ToInt(), EVariantError);
}

TEST(Variant, TextFormsFollowTheRegionalSettings) {
  ApplyRegionalSettings();
  // A single prints its own digits, so 0.1f shows 0,1. Currency 12345 is 1,2345, and -15000 is
  // -1,5 with trailing zeros dropped. A date without fraction shows only the date.
  struct Case {
    Variant v;
    const char* text;
  } cases[] = {
      {Variant(1.5), "1,5"},
      {Variant(0.1f), "0,1"},  // a single shows its own precision
      {Variant(1.0f / 3), "0,3333333"},
      {Variant(Currency{12345}), "1,2345"},
      {Variant(Currency{-15000}), "-1,5"},
      {Variant::FromDate(45521.5), "17/08/2024 12:00:00"},
      {Variant::FromDate(45521), "17/08/2024"},
      {Variant(static_cast<unsigned long long>(-1)), "18446744073709551615"},
      {Variant(-7), "-7"},
      {Variant(false), "False"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.ToString(), c.text) << Variant::TypeName(c.v.Type());
}

TEST(Variant, TextToNumbersUseTheDecimalComma) {
  ApplyRegionalSettings();
  EXPECT_EQ(Variant("1,5").ToDouble(), 1.5);
  EXPECT_EQ(Variant(u" 2,5 ").ToDouble(), 2.5);
  EXPECT_EQ(Variant(" 12 ").ToInt(), 12);
  EXPECT_EQ(Variant("2,5").ToInt64(), 2);  // half to even
  // 1,25 at four implied decimals is 12500.
  EXPECT_EQ(Variant("1,25").ToCurrency().scaled, 12500);
  // With the point as thousands mark, "1.5" is no number.
  EXPECT_THROW(Variant("1.5").ToDouble(), EVariantError);  // the point is the thousands mark here
  EXPECT_EQ(Variant("17/08/2024").ToDate(), 45521);
  EXPECT_THROW(Variant("abc").ToCurrency(), EVariantError);
  try {
    Variant("abc").ToDate();
    ADD_FAILURE();
  } catch (const EVariantError& e) {
    EXPECT_EQ(e.Message(), "Could not convert variant of type (String) into type (Date)");
  }
}

TEST(Variant, CurrencyToIntegerIsExact) {
  // The scaled value rounds half to even: 25000 (2,5) gives 2, 35000 gives 4 and 25001 gives 3.
  // The largest int64, 922337203685477,5807, rounds to 922337203685478.
  struct Case {
    std::int64_t scaled, whole;
  } cases[] = {
      {25000, 2}, {35000, 4}, {-25000, -2}, {-35000, -4},
      {24999, 2}, {25001, 3}, {-25001, -3}, {std::numeric_limits<std::int64_t>::max(), 922337203685478},
  };
  for (const auto& c : cases) EXPECT_EQ(Variant(Currency{c.scaled}).ToInt64(), c.whole) << c.scaled;
}

}  // namespace
}  // namespace lapora
