/*
 * Implements the binary, unary and comparison operators of script Variants. Each operand is first
 * reduced to a coarse class. VarBinarySlow settles the Null, Empty, string, date and boolean
 * pairings and hands plain numbers to NumericOp, which chooses real, currency or 64-bit integer
 * arithmetic. Integer overflow, division by zero and floating results that turn infinite or NaN
 * raise exceptions instead of wrapping. VarCompareSlow brings both operands to a common kind in
 * the same way and gets a three-way result, which Decide maps onto the requested relation.
 */
#include "script/variant_ops.h"

#include <cmath>
#include <limits>

#include "base/conversions.h"
#include "base/error.h"
#include "base/strings.h"

namespace lapora {

namespace {

// Operand classes of the arithmetic rules.
enum class Cls { Empty, Null, Int, Real, Curr, Str, Bool, Date, I64, Other };

// Word and LongWord join Int64 and UInt64 in the 64-bit class. Any type not listed here is Other,
// which the operators reject.
Cls Classify(const Variant& v) {
  switch (v.Type()) {
    case VarType::Empty:
      return Cls::Empty;
    case VarType::Null:
      return Cls::Null;
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::ShortInt:
    case VarType::Byte:
      return Cls::Int;
    case VarType::Single:
    case VarType::Double:
      return Cls::Real;
    case VarType::Currency:
      return Cls::Curr;
    case VarType::String:
    case VarType::UString:
      return Cls::Str;
    case VarType::Boolean:
      return Cls::Bool;
    case VarType::Date:
      return Cls::Date;
    case VarType::Word:
    case VarType::LongWord:
    case VarType::Int64:
    case VarType::UInt64:
      return Cls::I64;
    default:
      return Cls::Other;
  }
}

[[noreturn]] void InvalidOp() {
  throw EVariantError("Invalid variant operation");
}
[[noreturn]] void IntDivZero() {
  throw EDivByZero("Division by zero");
}

// Narrows to a 32-bit Variant when the value fits, otherwise keeps it as long long. For example,
// 2147483648 stays 64-bit.
Variant IntResult(std::int64_t r) {
  if (r >= INT32_MIN && r <= INT32_MAX) return Variant(static_cast<int>(r));
  return Variant(static_cast<long long>(r));
}

// Division by zero raises instead of giving infinity or NaN. 0/0 and NaN/0 are invalid operations;
// any other x/0 is a zero divide.
double RealDiv(double x, double y) {
  if (y == 0) {
    if (x == 0 || std::isnan(x)) throw EInvalidOp("Invalid floating point operation");
    throw EZeroDivide("Floating point division by zero");
  }
  return x / y;
}

// Raises only when finite, non-NaN operands produced an infinite or NaN result, so infinities and
// NaNs already present in the inputs pass through.
double CheckReal(double r, double x, double y) {
  if (std::isinf(r) && std::isfinite(x) && std::isfinite(y)) throw EOverflow("Floating point overflow");
  if (std::isnan(r) && !std::isnan(x) && !std::isnan(y)) throw EInvalidOp("Invalid floating point operation");
  return r;
}

// Integer operations shared by all classes: div, mod, shl, shr, and, or, xor.
Variant IntOp(TfsOp op, std::int64_t x, std::int64_t y, bool wide) {
  switch (op) {
    case TfsOp::DivInt:
      if (y == 0) IntDivZero();
      // INT64_MIN div -1 has no 64-bit result and is undefined behaviour in C++, so it raises.
      if (x == INT64_MIN && y == -1) throw EIntOverflow("Integer overflow");
      return wide ? Variant(static_cast<long long>(x / y)) : IntResult(x / y);
    case TfsOp::Mod:
      if (y == 0) IntDivZero();
      // x mod -1 is always 0. Answering directly also avoids INT64_MIN % -1, which is undefined in
      // C++.
      if (y == -1) return wide ? Variant(0LL) : Variant(0);
      return wide ? Variant(static_cast<long long>(x % y)) : IntResult(x % y);
    case TfsOp::Shl:
      // The shift count is masked to the operand width. Narrow shifts work on the low 32 bits and
      // are read back as a signed int, so 1 shl 33 is 1 shl 1 = 2.
      if (wide) return Variant(static_cast<long long>(static_cast<std::uint64_t>(x) << (y & 63)));
      return Variant(static_cast<int>(static_cast<std::uint32_t>(x) << (y & 31)));
    case TfsOp::Shr:
      if (wide) return Variant(static_cast<long long>(static_cast<std::uint64_t>(x) >> (y & 63)));
      return Variant(static_cast<int>(static_cast<std::uint32_t>(x) >> (y & 31)));
    case TfsOp::And:
      return wide ? Variant(static_cast<long long>(x & y)) : IntResult(x & y);
    case TfsOp::Or:
      return wide ? Variant(static_cast<long long>(x | y)) : IntResult(x | y);
    case TfsOp::Xor:
      return wide ? Variant(static_cast<long long>(x ^ y)) : IntResult(x ^ y);
    default:
      InvalidOp();
  }
}

// Only +, -, * and / stay floating. The integer operators round both operands and run as narrow
// integers, so 7.6 div 2.0 is 8 div 2 = 4.
Variant RealOp(TfsOp op, double x, double y) {
  switch (op) {
    case TfsOp::Add:
      return Variant(CheckReal(x + y, x, y));
    case TfsOp::Sub:
      return Variant(CheckReal(x - y, x, y));
    case TfsOp::Mul:
      return Variant(CheckReal(x * y, x, y));
    case TfsOp::DivFloat:
      return Variant(CheckReal(RealDiv(x, y), x, y));
    default:
      return IntOp(op, Round(x), Round(y), false);
  }
}

// +, - and * are checked in 64 bits and raise Integer overflow instead of wrapping. A wide result
// stays Int64 even when it fits in 32 bits. / converts to double, so 7 / 2 gives 3.5.
Variant Int64Op(TfsOp op, std::int64_t x, std::int64_t y, bool wide) {
  std::int64_t r;
  switch (op) {
    case TfsOp::Add:
      if (__builtin_add_overflow(x, y, &r)) throw EIntOverflow("Integer overflow");
      return wide ? Variant(static_cast<long long>(r)) : IntResult(r);
    case TfsOp::Sub:
      if (__builtin_sub_overflow(x, y, &r)) throw EIntOverflow("Integer overflow");
      return wide ? Variant(static_cast<long long>(r)) : IntResult(r);
    case TfsOp::Mul:
      if (__builtin_mul_overflow(x, y, &r)) throw EIntOverflow("Integer overflow");
      return wide ? Variant(static_cast<long long>(r)) : IntResult(r);
    case TfsOp::DivFloat:
      return Variant(RealDiv(static_cast<double>(x), static_cast<double>(y)));
    default:
      return IntOp(op, x, y, wide);
  }
}

// Currency is kept as integers scaled by 10000, so + and - work on the scaled values directly.
// Their overflow raises a floating point overflow.
Variant CurrOp(TfsOp op, Currency x, Currency y) {
  std::int64_t r;
  switch (op) {
    case TfsOp::Add:
      if (__builtin_add_overflow(x.scaled, y.scaled, &r)) throw EOverflow("Floating point overflow");
      return Variant(Currency{r});
    case TfsOp::Sub:
      if (__builtin_sub_overflow(x.scaled, y.scaled, &r)) throw EOverflow("Floating point overflow");
      return Variant(Currency{r});
    case TfsOp::Mul: {
      // The product of two scaled values carries the scale twice, so it is formed in 128 bits and
      // divided by 10000 once. For example, 1.5 * 2.5 is 15000 * 25000 = 375000000, then 37500,
      // which is 3.75.
      const __int128 p = static_cast<__int128>(x.scaled) * y.scaled;
      __int128 q = p / 10000;
      const __int128 rem = p % 10000;
      // Half to even on the dropped digits.
      const __int128 twice = rem < 0 ? -rem * 2 : rem * 2;
      // twice compares the dropped remainder with half a unit. For p = 35000: q = 3 and rem =
      // 5000, an exact half with q odd, so q becomes 4. For p = 25000, q = 2 stays.
      if (twice > 10000 || (twice == 10000 && (q & 1))) q += p < 0 ? -1 : 1;
      if (q > INT64_MAX || q < INT64_MIN) throw EOverflow("Floating point overflow");
      return Variant(Currency{static_cast<std::int64_t>(q)});
    }
    case TfsOp::DivFloat:
      return Variant(RealDiv(x.ToDouble(), y.ToDouble()));
    default:
      // div, mod and the bit operators round both currencies to integers first.
      return IntOp(op, Round(x.ToDouble()), Round(y.ToDouble()), false);
  }
}

// The widest class present decides. Any real makes the operation double, otherwise any currency
// makes it currency, otherwise it runs in 64-bit integers. The result stays Int64 only when an
// operand was already in the 64-bit class.
Variant NumericOp(TfsOp op, const Variant& a, Cls ca, const Variant& b, Cls cb) {
  if (ca == Cls::Real || cb == Cls::Real) return RealOp(op, a.ToDouble(), b.ToDouble());
  if (ca == Cls::Curr || cb == Cls::Curr) return CurrOp(op, a.ToCurrency(), b.ToCurrency());
  const bool wide = ca == Cls::I64 || cb == Cls::I64;
  return Int64Op(op, a.ToInt64(), b.ToInt64(), wide);
}

bool BoolOf(const Variant& v) {
  return v.ToBool();
}

// c may be any negative, zero or positive value; only its sign matters.
bool Decide(TfsCmp cmp, int c) {
  switch (cmp) {
    case TfsCmp::Eq:
      return c == 0;
    case TfsCmp::Ne:
      return c != 0;
    case TfsCmp::Lt:
      return c < 0;
    case TfsCmp::Le:
      return c <= 0;
    case TfsCmp::Gt:
      return c > 0;
    case TfsCmp::Ge:
      return c >= 0;
  }
  return false;
}

int CmpDouble(double x, double y) {
  return x < y ? -1 : (x > y ? 1 : 0);
}

int CmpInt(std::int64_t x, std::int64_t y) {
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

Variant VarBinarySlow(TfsOp op, const Variant& a, const Variant& b) {
  Cls ca = Classify(a), cb = Classify(b);
  if (ca == Cls::Other || cb == Cls::Other) InvalidOp();
  // Null propagates, with two exceptions that hold whatever the unknown side is: False and Null is
  // False, and True or Null is True.
  if (ca == Cls::Null || cb == Cls::Null) {
    const Variant& other = ca == Cls::Null ? b : a;
    if (op == TfsOp::And && other.IsBoolean() && !other.RawBool()) return Variant(false);
    if (op == TfsOp::Or && other.IsBoolean() && other.RawBool()) return Variant(true);
    return Variant::Null();
  }
  // Two Empty operands give Empty, but div, mod and / still raise, as if both were zero.
  if (ca == Cls::Empty && cb == Cls::Empty) {
    if (op == TfsOp::DivFloat) throw EZeroDivide("Floating point division by zero");
    if (op == TfsOp::DivInt || op == TfsOp::Mod) IntDivZero();
    return Variant();
  }
  // A single Empty stands for the neutral value of the other side, '' beside a string and 0
  // otherwise, and the call is retried. So Empty + 'a' is 'a'.
  if (ca == Cls::Empty) return VarBinarySlow(op, cb == Cls::Str ? Variant("") : Variant(0), b);
  if (cb == Cls::Empty) return VarBinarySlow(op, a, ca == Cls::Str ? Variant("") : Variant(0));

  // With two strings, + concatenates, copying raw bytes when both are narrow Strings. Any other
  // operator reads both as numbers, so '3' * '4' is 12.0.
  if (ca == Cls::Str && cb == Cls::Str) {
    if (op == TfsOp::Add) {
      if (a.Type() == VarType::String && b.Type() == VarType::String) {
        std::string s;
        s.reserve(a.RawString().size() + b.RawString().size());
        s += a.RawString();
        s += b.RawString();
        return Variant(std::move(s));
      }
      return Variant(a.ToString() + b.ToString());
    }
    return RealOp(op, a.ToDouble(), b.ToDouble());
  }
  // date + number and date - number stay dates, and date - date is a plain double. CheckReal with
  // 0, 0 raises on any infinite or NaN result.
  if (ca == Cls::Date || cb == Cls::Date) {
    switch (op) {
      case TfsOp::Add:
        return Variant::FromDate(CheckReal(a.ToDate() + b.ToDate(), 0, 0));
      case TfsOp::Sub:
        if (ca == Cls::Date && cb == Cls::Date) return Variant(a.ToDate() - b.ToDate());
        return Variant::FromDate(CheckReal(a.ToDate() - b.ToDate(), 0, 0));
      case TfsOp::Mul:
      case TfsOp::DivFloat:
        return RealOp(op, a.ToDate(), b.ToDate());
      default:
        return IntOp(op, Round(a.ToDate()), Round(b.ToDate()), false);
    }
  }
  // A string beside a boolean acts as a boolean, through ToBool, for and, or and xor, and as a
  // number for everything else.
  if ((ca == Cls::Str && cb == Cls::Bool) || (ca == Cls::Bool && cb == Cls::Str)) {
    if (op == TfsOp::And) return Variant(BoolOf(a) && BoolOf(b));
    if (op == TfsOp::Or) return Variant(BoolOf(a) || BoolOf(b));
    if (op == TfsOp::Xor) return Variant(BoolOf(a) != BoolOf(b));
    return RealOp(op, a.ToDouble(), b.ToDouble());
  }
  if (ca == Cls::Str || cb == Cls::Str) {
    // A string next to a number is read as a number (as currency next to currency).
    if (ca == Cls::Curr || cb == Cls::Curr) return CurrOp(op, a.ToCurrency(), b.ToCurrency());
    return RealOp(op, a.ToDouble(), b.ToDouble());
  }
  // In arithmetic, True is -1 and False is 0, so True + True is -2.
  if (ca == Cls::Bool && cb == Cls::Bool) {
    if (op == TfsOp::And) return Variant(a.RawBool() && b.RawBool());
    if (op == TfsOp::Or) return Variant(a.RawBool() || b.RawBool());
    if (op == TfsOp::Xor) return Variant(a.RawBool() != b.RawBool());
    return Int64Op(op, a.RawBool() ? -1 : 0, b.RawBool() ? -1 : 0, false);
  }
  // A boolean beside a number joins the numeric rules as the integer -1 or 0.
  if (ca == Cls::Bool) return NumericOp(op, Variant(a.RawBool() ? -1 : 0), Cls::Int, b, cb);
  if (cb == Cls::Bool) return NumericOp(op, a, ca, Variant(b.RawBool() ? -1 : 0), Cls::Int);
  return NumericOp(op, a, ca, b, cb);
}

void VarOpAssignSlow(TfsOp op, Variant& a, const Variant& b) {
  // Two narrow strings with + are appended into a in place instead of building a new string. Every
  // other case assigns the VarBinary result.
  if (op == TfsOp::Add && a.Type() == VarType::String && b.Type() == VarType::String) {
    a.AppendString(b.RawString());
    return;
  }
  a = VarBinary(op, a, b);
}

// not is logical for booleans and bitwise otherwise. Empty gives -1, that is not 0. The strings
// 'True' and 'False' in any case are negated as booleans, while other strings and reals are turned
// into integers first.
Variant VarNot(const Variant& a) {
  switch (Classify(a)) {
    case Cls::Null:
      return Variant::Null();
    case Cls::Empty:
      return Variant(-1);
    case Cls::Bool:
      return Variant(!a.RawBool());
    case Cls::Int:
      return Variant(static_cast<int>(~a.RawInt()));
    case Cls::I64:
      return Variant(static_cast<long long>(~a.RawInt()));
    case Cls::Str: {
      const std::string s = a.ToString();
      if (SameText(s, "True") || SameText(s, "False")) return Variant(!SameText(s, "True"));
      return IntResult(~a.ToInt64());
    }
    case Cls::Real:
    case Cls::Curr:
    case Cls::Date:
      return IntResult(~Round(a.ToDouble()));
    default:
      InvalidOp();
  }
}

Variant VarNeg(const Variant& a) {
  switch (Classify(a)) {
    case Cls::Null:
      return Variant::Null();
    case Cls::Empty:
      return Variant(0);
    case Cls::Bool:
      // True gives 1 and False gives 0, which is -(-1) and -0 under the -1/0 reading used in
      // arithmetic.
      return Variant(a.RawBool() ? 1 : 0);
    case Cls::Int:
      // The lowest 32-bit value cannot overflow here, because IntResult returns its negation as a
      // 64-bit Variant.
      return IntResult(-a.RawInt());
    case Cls::I64:
      if (a.Type() == VarType::Int64 && a.RawInt() == INT64_MIN) throw EIntOverflow("Integer overflow");
      return Variant(static_cast<long long>(-a.RawInt()));
    case Cls::Real:
      return Variant(-a.RawDouble());
    case Cls::Curr:
      return Variant(Currency{-a.RawCurrency().scaled});
    case Cls::Date:
      return Variant::FromDate(-a.RawDouble());
    case Cls::Str:
      return Variant(-a.ToDouble());
    default:
      InvalidOp();
  }
}

bool VarCompareSlow(TfsCmp cmp, const Variant& a, const Variant& b) {
  const Cls ca = Classify(a), cb = Classify(b);
  // Null equals only Null and sorts below every other value: Null < 1 is true, Null = 1 is false
  // and Null <> 1 is true.
  if (ca == Cls::Null || cb == Cls::Null) {
    if (ca == cb) return cmp == TfsCmp::Eq || cmp == TfsCmp::Le || cmp == TfsCmp::Ge;
    if (cmp == TfsCmp::Eq) return false;
    if (cmp == TfsCmp::Ne) return true;
    return Decide(cmp, ca == Cls::Null ? -1 : 1);
  }
  // Empty likewise equals only Empty and sorts below every other value that is not Null.
  if (ca == Cls::Empty || cb == Cls::Empty) return Decide(cmp, ca == cb ? 0 : (ca == Cls::Empty ? -1 : 1));
  if (a.IsObject() || b.IsObject()) {
    // Objects compare by identity and only with = or <>; any ordering raises.
    if (cmp != TfsCmp::Eq && cmp != TfsCmp::Ne) InvalidOp();
    const bool same = a.ToObject() == b.ToObject();
    return cmp == TfsCmp::Eq ? same : !same;
  }
  if (ca == Cls::Other || cb == Cls::Other) InvalidOp();
  int c;
  // Strings compare byte by byte with std::string::compare, case-sensitive, and the result is
  // reduced to -1, 0 or 1.
  if (ca == Cls::Str && cb == Cls::Str) {
    if (a.Type() == VarType::String && b.Type() == VarType::String)
      c = a.RawString().compare(b.RawString());
    else
      c = a.ToString().compare(b.ToString());
    c = c < 0 ? -1 : (c > 0 ? 1 : 0);
  } else if ((ca == Cls::Str && cb == Cls::Bool) || (ca == Cls::Bool && cb == Cls::Str) ||
             (ca == Cls::Bool && cb == Cls::Bool)) {
    // Here booleans count as 0 and 1, not -1 and 0, so False < True, and a string beside a boolean
    // is read through ToBool.
    c = CmpInt(BoolOf(a) ? 1 : 0, BoolOf(b) ? 1 : 0);
  } else if (ca == Cls::Date || cb == Cls::Date) {
    c = CmpDouble(a.ToDate(), b.ToDate());
  } else if (ca == Cls::Str || cb == Cls::Str || ca == Cls::Real || cb == Cls::Real) {
    // Any real operand, or a string beside a number, compares as double, so '10' > 9 is true.
    c = CmpDouble(a.ToDouble(), b.ToDouble());
  } else if (ca == Cls::Curr || cb == Cls::Curr) {
    c = CmpInt(a.ToCurrency().scaled, b.ToCurrency().scaled);
  } else {
    c = CmpInt(a.ToInt64(), b.ToInt64());
  }
  return Decide(cmp, c);
}

}  // namespace lapora
