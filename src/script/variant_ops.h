// Variant arithmetic, logic and comparison as scripts and report expressions
// see them. The common cases (two 32-bit integers, two doubles) are decided
// inline; everything else goes through the classifying slow path.
#pragma once

#include "base/variant.h"

namespace lapora {

enum class TfsOp : std::uint8_t { Add, Sub, Mul, DivFloat, DivInt, Mod, Shl, Shr, And, Or, Xor };
enum class TfsCmp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

Variant VarBinarySlow(TfsOp op, const Variant& a, const Variant& b);
Variant VarNot(const Variant& a);
Variant VarNeg(const Variant& a);
bool VarCompareSlow(TfsCmp cmp, const Variant& a, const Variant& b);

inline bool VarBothInt(const Variant& a, const Variant& b) {
  return a.Type() == VarType::Integer && b.Type() == VarType::Integer;
}

inline Variant VarBinary(TfsOp op, const Variant& a, const Variant& b) {
  if (VarBothInt(a, b)) {
    const std::int64_t x = a.RawInt(), y = b.RawInt();
    std::int64_t r;
    switch (op) {
      case TfsOp::Add:
        r = x + y;
        break;
      case TfsOp::Sub:
        r = x - y;
        break;
      case TfsOp::Mul:
        r = x * y;  // two 32-bit factors always fit 64 bits
        break;
      default:
        return VarBinarySlow(op, a, b);
    }
    if (r >= INT32_MIN && r <= INT32_MAX) return Variant(static_cast<int>(r));
    return Variant(static_cast<long long>(r));
  }
  if (a.Type() == VarType::Double && b.Type() == VarType::Double) {
    double r;
    switch (op) {
      case TfsOp::Add:
        r = a.RawDouble() + b.RawDouble();
        break;
      case TfsOp::Sub:
        r = a.RawDouble() - b.RawDouble();
        break;
      case TfsOp::Mul:
        r = a.RawDouble() * b.RawDouble();
        break;
      default:
        return VarBinarySlow(op, a, b);
    }
    if (__builtin_isfinite(r)) return Variant(r);  // overflow and NaN are decided by the slow path
  }
  return VarBinarySlow(op, a, b);
}

inline bool VarCompare(TfsCmp cmp, const Variant& a, const Variant& b) {
  if (VarBothInt(a, b)) {
    const std::int64_t x = a.RawInt(), y = b.RawInt();
    switch (cmp) {
      case TfsCmp::Eq:
        return x == y;
      case TfsCmp::Ne:
        return x != y;
      case TfsCmp::Lt:
        return x < y;
      case TfsCmp::Le:
        return x <= y;
      case TfsCmp::Gt:
        return x > y;
      case TfsCmp::Ge:
        return x >= y;
    }
  }
  return VarCompareSlow(cmp, a, b);
}

// a := a op b, appending in place when a is an unshared string and op is "+".
void VarOpAssignSlow(TfsOp op, Variant& a, const Variant& b);
inline void VarOpAssign(TfsOp op, Variant& a, const Variant& b) {
  if (VarBothInt(a, b) && (op == TfsOp::Add || op == TfsOp::Sub)) {
    const std::int64_t r = op == TfsOp::Add ? a.RawInt() + b.RawInt() : a.RawInt() - b.RawInt();
    if (r >= INT32_MIN && r <= INT32_MAX) {
      a = Variant(static_cast<int>(r));
      return;
    }
  }
  VarOpAssignSlow(op, a, b);
}

}  // namespace lapora
