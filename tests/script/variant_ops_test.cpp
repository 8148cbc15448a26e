// Variant arithmetic, logic and comparison across the operand kinds.
#include "script/variant_ops.h"

#include <gtest/gtest.h>

#include "base/error.h"

using namespace lapora;

namespace {

// Renders a variant as "Type:value", so each case checks the result type as well as the value.
// Null and Empty show bare names. Doubles and dates use six significant digits, so 100.0 prints as
// "100". Currency shows its scaled integer, which the cases put at 10000 per unit: Currency{12345}
// plus 1 gives 22345.
std::string Show(const Variant& v) {
  if (v.IsNull()) return "Null";
  if (v.IsEmpty()) return "Empty";
  if (v.Type() == VarType::Double || v.Type() == VarType::Date) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v.RawDouble());
    return std::string(Variant::TypeName(v.Type())) + ":" + buf;
  }
  if (v.Type() == VarType::Currency) return "Currency:" + std::to_string(v.RawCurrency().scaled);
  if (v.IsBoolean()) return v.RawBool() ? "Boolean:True" : "Boolean:False";
  if (v.IsString()) return "String:" + v.ToString();
  return std::string(Variant::TypeName(v.Type())) + ":" + std::to_string(v.RawInt());
}

// Short constructors keep the tables readable. L takes long long and gives an Int64 variant, so
// L(1) plus I(2) stays Int64.
const Variant I(int v) {
  return Variant(v);
}
const Variant D(double v) {
  return Variant(v);
}
const Variant S(const char* v) {
  return Variant(v);
}
const Variant B(bool v) {
  return Variant(v);
}
const Variant L(long long v) {
  return Variant(v);
}

}  // namespace

// Worked cases: 65536×65536 = 4294967296 does not fit in Integer, so the result widens to Int64.
// -7 div 2 truncates to -3, and -7 mod 2 keeps the dividend's sign, giving -1. Shr is logical, so
// -1 shifted right by 28 gives 15. True counts as -1, so True+True = -2 and "1"+True = 0. Null
// combined with And False gives False, and with Or True gives True. Empty acts as nothing, so
// Empty+4 = 4. Currency 1.5×1.5 = 22500.
TEST(VariantOps, Arithmetic) {
  struct Case {
    TfsOp op;
    Variant a, b;
    const char* result;
  } cases[] = {
      {TfsOp::Add, I(2), I(3), "Integer:5"},
      {TfsOp::Sub, I(2), I(3), "Integer:-1"},
      {TfsOp::Mul, I(65536), I(65536), "Int64:4294967296"},
      {TfsOp::DivFloat, I(7), I(2), "Double:3.5"},
      {TfsOp::DivInt, I(-7), I(2), "Integer:-3"},
      {TfsOp::Mod, I(-7), I(2), "Integer:-1"},
      {TfsOp::Shl, I(1), I(31), "Integer:-2147483648"},
      {TfsOp::Shr, I(-1), I(28), "Integer:15"},
      {TfsOp::And, I(12), I(10), "Integer:8"},
      {TfsOp::Or, I(12), I(10), "Integer:14"},
      {TfsOp::Xor, I(12), I(10), "Integer:6"},
      {TfsOp::Add, I(1), D(0.5), "Double:1.5"},
      {TfsOp::DivInt, D(7.6), I(2), "Integer:4"},  // the real operand is rounded
      {TfsOp::Add, L(1), I(2), "Int64:3"},
      {TfsOp::Add, S("ab"), S("cd"), "String:abcd"},
      {TfsOp::Sub, S("10"), S("4"), "Double:6"},
      {TfsOp::Add, S("10"), I(5), "Double:15"},
      {TfsOp::Mul, S("2"), Variant(Currency{15000}), "Currency:30000"},
      {TfsOp::And, S("True"), B(false), "Boolean:False"},
      {TfsOp::Add, S("1"), B(true), "Double:0"},
      {TfsOp::And, B(true), B(false), "Boolean:False"},
      {TfsOp::Or, B(true), B(false), "Boolean:True"},
      {TfsOp::Xor, B(true), B(true), "Boolean:False"},
      {TfsOp::Add, B(true), B(true), "Integer:-2"},
      {TfsOp::Add, B(true), I(5), "Integer:4"},
      {TfsOp::Add, Variant(Currency{12345}), I(1), "Currency:22345"},
      {TfsOp::Mul, Variant(Currency{15000}), Variant(Currency{15000}), "Currency:22500"},
      {TfsOp::Add, Variant::FromDate(100.5), I(1), "Date:101.5"},
      {TfsOp::Sub, Variant::FromDate(100.5), Variant::FromDate(90.25), "Double:10.25"},
      {TfsOp::Sub, Variant::FromDate(100.5), D(0.5), "Date:100"},
      {TfsOp::Mul, Variant::FromDate(2), I(3), "Double:6"},
      {TfsOp::DivInt, Variant::FromDate(7.2), I(2), "Integer:3"},
      {TfsOp::Add, Variant::Null(), I(1), "Null"},
      {TfsOp::Mul, S("x"), Variant::Null(), "Null"},
      {TfsOp::And, Variant::Null(), B(false), "Boolean:False"},
      {TfsOp::And, Variant::Null(), B(true), "Null"},
      {TfsOp::Or, B(true), Variant::Null(), "Boolean:True"},
      {TfsOp::Or, B(false), Variant::Null(), "Null"},
      {TfsOp::Add, Variant(), I(4), "Integer:4"},
      {TfsOp::Add, Variant(), S("x"), "String:x"},
      {TfsOp::Add, Variant(), Variant(), "Empty"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Show(VarBinary(c.op, c.a, c.b)), c.result) << Show(c.a) << " " << int(c.op) << " " << Show(c.b);
}

TEST(VariantOps, Errors) {
  struct Case {
    TfsOp op;
    Variant a, b;
    const char* message;
  } cases[] = {
      {TfsOp::DivInt, I(1), I(0), "Division by zero"},
      {TfsOp::Mod, I(1), I(0), "Division by zero"},
      {TfsOp::DivFloat, I(1), I(0), "Floating point division by zero"},
      {TfsOp::DivFloat, D(0), D(0), "Invalid floating point operation"},
      {TfsOp::DivFloat, Variant(), Variant(), "Floating point division by zero"},
      {TfsOp::DivInt, Variant(), Variant(), "Division by zero"},
      {TfsOp::Add, L(INT64_MAX), I(1), "Integer overflow"},
      {TfsOp::Mul, D(1e300), D(1e300), "Floating point overflow"},
      {TfsOp::Sub, S("abc"), I(1), "Could not convert variant of type (String) into type (Double)"},
      {TfsOp::Add, Variant(VariantArray{I(1)}), I(1), "Invalid variant operation"},
  };
  for (const auto& c : cases) {
    try {
      VarBinary(c.op, c.a, c.b);
      ADD_FAILURE() << c.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// Not on the integer 0 is bitwise and gives -1. Negating INT32_MIN gives 2147483648, which no
// longer fits in 32 bits, so the result becomes Int64. VarOpAssign changes only its target: the
// copy made before the append keeps "ab". INT32_MAX+1 also widens to Int64.
TEST(VariantOps, UnaryAndAppend) {
  EXPECT_EQ(Show(VarNot(B(true))), "Boolean:False");
  EXPECT_EQ(Show(VarNot(I(0))), "Integer:-1");
  EXPECT_EQ(Show(VarNot(Variant::Null())), "Null");
  EXPECT_EQ(Show(VarNeg(I(INT32_MIN))), "Int64:2147483648");
  EXPECT_EQ(Show(VarNeg(D(1.5))), "Double:-1.5");
  EXPECT_EQ(Show(VarNeg(Variant::Null())), "Null");
  Variant s("ab");
  Variant shared = s;
  VarOpAssign(TfsOp::Add, s, Variant("cd"));
  EXPECT_EQ(s.ToString(), "abcd");
  EXPECT_EQ(shared.ToString(), "ab");  // the other holder keeps its text
  Variant i(INT32_MAX);
  VarOpAssign(TfsOp::Add, i, Variant(1));
  EXPECT_EQ(Show(i), "Int64:2147483648");
}

TEST(VariantOps, Comparison) {
  struct Case {
    Variant a, b;
    const char* expect;  // results of = <> < <= > >=
  } cases[] = {
      {I(1), I(2), "FTTTFF"},
      {I(2), D(2.0), "TFFTFT"},
      {S("A"), S("a"), "FTTTFF"},
      {S("abc"), S("ABC"), "FTFFTT"},
      {S("10"), I(9), "FTFFTT"},
      {S("True"), B(true), "TFFTFT"},
      {B(false), B(true), "FTTTFF"},
      {Variant::Null(), Variant::Null(), "TFFTFT"},
      {Variant::Null(), I(5), "FTTTFF"},
      {I(5), Variant::Null(), "FTFFTT"},
      {Variant(), Variant(), "TFFTFT"},
      {Variant(), I(0), "FTTTFF"},
      {Variant::FromDate(2), I(1), "FTFFTT"},
      {Variant(Currency{10000}), I(1), "TFFTFT"},
      {L(1LL << 40), I(1), "FTFFTT"},
  };
  const TfsCmp ops[] = {TfsCmp::Eq, TfsCmp::Ne, TfsCmp::Lt, TfsCmp::Le, TfsCmp::Gt, TfsCmp::Ge};
  for (const auto& c : cases) {
    std::string got;
    for (TfsCmp op : ops) got += VarCompare(op, c.a, c.b) ? 'T' : 'F';
    EXPECT_EQ(got, c.expect) << Show(c.a) << " vs " << Show(c.b);
  }
}
