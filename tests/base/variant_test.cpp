#include "base/variant.h"

#include <gtest/gtest.h>

#include "base/error.h"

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
  EXPECT_EQ(Variant(true).ToInt(), -1);
  EXPECT_EQ(Variant(2.5).ToInt64(), 2);   // half to even
  EXPECT_EQ(Variant(3.5).ToInt64(), 4);
  EXPECT_EQ(Variant::Null().ToString(), "");
  EXPECT_TRUE(Variant("true").ToBool());
  try {
    Variant("abc").ToDouble();
    FAIL();
  } catch (const EVariantError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (String) into type (Double)");
  }
  EXPECT_THROW(Variant::Null().ToInt(), EVariantError);
}

}  // namespace
}  // namespace lapora
