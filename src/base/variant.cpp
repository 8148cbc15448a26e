/*
 * Implements the out-of-line parts of Variant: the heap payloads of strings and arrays, the
 * conversions between kinds, copy-on-write array access and in-place string appends. Strings, wide
 * strings and arrays live in a Rep subclass reached through u_.p. Copies share that payload
 * through its reference count, and the last Release frees it. Each conversion switches on the kind
 * and raises through CannotConvert for a kind it cannot take, so scripts see one message format.
 * The writers, MutableItems and AppendString, copy a shared payload first, so other holders never
 * see the change.
 */
#include "base/variant.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/conversions.h"
#include "base/error.h"
#include "base/strings.h"

namespace lapora {

namespace {

// Heap payloads share one header so Retain/Release need no switch.
struct Rep {
  // Starts at 1 for the Variant that creates the payload; the virtual destructor lets Release
  // delete any payload through this base.
  int refs = 1;
  virtual ~Rep() = default;
};
struct StrRep final : Rep {
  // Whether every byte of s is below 128: -1 not known yet, 0 no, 1 yes.
  // Sits in the padding after the reference count.
  mutable std::int8_t ascii = -1;
  std::string s;
};

struct WideRep final : Rep {
  std::u16string s;
};
struct ArrRep final : Rep {
  VariantArray items;
  int low = 0;
};

// Shared empty results that the accessors return by reference for a variant of another kind.
const std::string kEmptyString;
const std::u16string kEmptyWide;
const VariantArray kEmptyArray;

// Declared noreturn so a conversion case can end with it instead of a return.
[[noreturn]] void CannotConvert(VarType from, VarType to) {
  throw EVariantError(std::string("Could not convert variant of type (") + Variant::TypeName(from) +
                      ") into type (" + Variant::TypeName(to) + ")");
}

}  // namespace

Variant::Variant(std::string_view s) : type_(VarType::String) {
  auto* r = new StrRep;
  r->s.assign(s);
  u_.p = r;
}

Variant::Variant(std::string&& s) : type_(VarType::String) {
  auto* r = new StrRep;
  r->s = std::move(s);
  u_.p = r;
}

Variant::Variant(std::u16string_view s) : type_(VarType::UString) {
  auto* r = new WideRep;
  r->s.assign(s);
  u_.p = r;
}

Variant::Variant(VariantArray items, int low_bound) : type_(VarType::Array) {
  auto* r = new ArrRep;
  r->items = std::move(items);
  r->low = low_bound;
  u_.p = r;
}

Variant Variant::FromAscii(std::string_view s) {
  Variant v(s);
  // The new payload is not shared yet, so setting the flag touches no other variant.
  static_cast<StrRep*>(v.u_.p)->ascii = 1;
  return v;
}

bool Variant::IsAsciiString() const noexcept {
  if (type_ != VarType::String) return false;
  const auto* r = static_cast<const StrRep*>(u_.p);
  // The answer is cached in the shared payload, so every copy of this string profits from the
  // first scan.
  if (r->ascii < 0) r->ascii = AllAscii(r->s.data(), r->s.size()) ? 1 : 0;
  return r->ascii == 1;
}

Variant Variant::FromCurrencyDouble(double value) {
  const double scaled = RoundHalfEven(value * 10000.0);
  // Written negated so NaN, which fails both comparisons, raises too; the bounds are the int64
  // range of the scaled value. For example, 1.23456 scales to 12345.6 and is stored as 12346.
  if (!(scaled >= -9.2233720368547758e18 && scaled < 9.2233720368547758e18))
    throw EOverflow("Floating point overflow");
  return Variant(Currency{static_cast<std::int64_t>(scaled)});
}

void Variant::Retain() const noexcept {
  ++static_cast<Rep*>(u_.p)->refs;
}

void Variant::Release() noexcept {
  auto* r = static_cast<Rep*>(u_.p);
  // The last holder frees the payload; the others keep it alive untouched.
  if (--r->refs == 0) delete r;
}

bool Variant::IsOrdinal() const noexcept {
  switch (type_) {
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::ShortInt:
    case VarType::Byte:
    case VarType::Word:
    case VarType::LongWord:
    case VarType::Int64:
    case VarType::UInt64:
      return true;
    default:
      return false;
  }
}

bool Variant::IsNumeric() const noexcept {
  return IsOrdinal() || IsFloat() || type_ == VarType::Currency;
}

const std::string& Variant::RawString() const noexcept {
  return type_ == VarType::String ? static_cast<StrRep*>(u_.p)->s : kEmptyString;
}

const std::u16string& Variant::RawWideString() const noexcept {
  return type_ == VarType::UString ? static_cast<WideRep*>(u_.p)->s : kEmptyWide;
}

std::int64_t Variant::ToInt64() const {
  switch (type_) {
    case VarType::Empty:
      return 0;
    case VarType::Boolean:
      return u_.b ? -1 : 0;
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
      return Round(u_.d);
    case VarType::Currency: {
      // Exact, half to even at the integer.
      std::int64_t q = u_.i / 10000;
      const std::int64_t r = u_.i % 10000;
      // C++ division truncates toward zero, so r keeps the value's sign. 25000 (2.5) gives q 2 and
      // r 5000 and stays 2; 35000 gives 4; -35000 gives q -3 and r -5000 and ends at -4.
      if (r > 5000 || (r == 5000 && (q & 1))) ++q;
      if (r < -5000 || (r == -5000 && (q & 1))) --q;
      return q;
    }
    case VarType::String:
    case VarType::UString: {
      // A String is parsed straight from its own bytes through the view. Only UTF-16 text needs
      // the converted copy s, which must outlive t.
      const std::string s = type_ == VarType::String ? std::string() : Utf16ToUtf8(RawWideString());
      const std::string_view t = TrimView(type_ == VarType::String ? std::string_view(RawString()) : s);
      std::int64_t v;
      // Integer text is taken exactly first; text such as "3.5" falls back to the float parse and
      // Round.
      if (TryStrToInt64(t, v)) return v;
      double d;
      if (TryStrToFloat(t, d)) return Round(d);
      CannotConvert(type_, VarType::Int64);
    }
    default:
      // Every integer kind keeps its value in u_.i; a UInt64 above 2^63 comes back as that bit
      // pattern read as int64.
      if (IsOrdinal()) return u_.i;
      CannotConvert(type_, VarType::Int64);
  }
}

int Variant::ToInt() const {
  const std::int64_t v = ToInt64();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    // Values from 2^31 to 2^32-1 wrap like an unsigned 32-bit value would.
    if (v > std::numeric_limits<int>::max() && v <= 0xFFFFFFFFll)
      return static_cast<int>(static_cast<std::uint32_t>(v));
    throw EVariantError("Overflow while converting variant of type (" + std::string(TypeName(type_)) +
                        ") into type (Integer)");
  }
  return static_cast<int>(v);
}

double Variant::ToDouble() const {
  switch (type_) {
    case VarType::Empty:
      return 0;
    case VarType::Boolean:
      return u_.b ? -1 : 0;
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
      return u_.d;
    case VarType::Currency:
      return static_cast<double>(u_.i) / 10000.0;
    case VarType::UInt64:
      // The payload is read back as unsigned so values above 2^63 stay positive.
      return static_cast<double>(static_cast<std::uint64_t>(u_.i));
    case VarType::String: {
      double d;
      if (TryStrToFloat(RawString(), d)) return d;
      CannotConvert(type_, VarType::Double);
    }
    case VarType::UString: {
      double d;
      if (TryStrToFloat(Utf16ToUtf8(RawWideString()), d)) return d;
      CannotConvert(type_, VarType::Double);
    }
    default:
      if (IsOrdinal()) return static_cast<double>(u_.i);
      CannotConvert(type_, VarType::Double);
  }
}

Currency Variant::ToCurrency() const {
  switch (type_) {
    case VarType::Currency:
      return Currency{u_.i};
    case VarType::String:
    case VarType::UString:
      // Text that is no number is a failed variant conversion, like every other kind.
      try {
        // ToString turns UTF-16 into UTF-8 first, and StrToCurr's EConvertError is exchanged for
        // the variant message.
        return StrToCurr(ToString());
      } catch (const EConvertError&) {
        CannotConvert(type_, VarType::Currency);
      }
    default:
      if (IsOrdinal()) return Currency{u_.i * 10000};
      return FromCurrencyDouble(ToDouble()).RawCurrency();
  }
}

double Variant::ToDate() const {
  switch (type_) {
    case VarType::String:
    case VarType::UString: {
      const std::string s = ToString();
      try {
        return StrToDateTime(s);
      } catch (const EConvertError&) {
        CannotConvert(type_, VarType::Date);
      }
    }
    default:
      return ToDouble();
  }
}

bool Variant::ToBool() const {
  switch (type_) {
    case VarType::Empty:
      return false;
    case VarType::Boolean:
      return u_.b;
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
      return u_.d != 0;
    case VarType::Currency:
      return u_.i != 0;
    case VarType::String:
    case VarType::UString: {
      const std::string s = ToString();
      // The words match in any letter case; other text counts as a number, so "0" is false and
      // "2.5" is true.
      if (SameText(s, "True")) return true;
      if (SameText(s, "False")) return false;
      double d;
      if (TryStrToFloat(s, d)) return d != 0;
      CannotConvert(type_, VarType::Boolean);
    }
    default:
      if (IsOrdinal()) return u_.i != 0;
      CannotConvert(type_, VarType::Boolean);
  }
}

std::string Variant::ToString() const {
  switch (type_) {
    case VarType::Empty:
    case VarType::Null:
      return std::string();
    case VarType::String:
      return RawString();
    case VarType::UString:
      return Utf16ToUtf8(RawWideString());
    case VarType::Boolean:
      return u_.b ? "True" : "False";
    case VarType::Single:
      // A single holds about 7 significant digits; more would show the
      // binary noise of the widening (0.1 as 0.100000001490116).
      return FloatToStrF(static_cast<float>(u_.d), FloatFormat::General, 7, 0);
    case VarType::Double:
      return FloatToStr(u_.d);
    case VarType::Currency:
      return CurrToStr(Currency{u_.i});
    case VarType::Date:
      return DateTimeToStr(u_.d);
    case VarType::UInt64:
      // Printed unsigned, so the bit pattern of 2^64-1 shows as 18446744073709551615 and not as
      // -1.
      return std::to_string(static_cast<std::uint64_t>(u_.i));
    case VarType::Object:
      // An object reference has no text form; arrays fail the same way through the default branch.
      CannotConvert(type_, VarType::String);
    default:
      if (IsOrdinal()) return IntToStr(u_.i);
      CannotConvert(type_, VarType::String);
  }
}

std::u16string Variant::ToWideString() const {
  // UTF-16 text is returned as it is, without a round trip through UTF-8.
  if (type_ == VarType::UString) return RawWideString();
  return Utf8ToUtf16(ToString());
}

void* Variant::ToObject() const {
  if (type_ == VarType::Object) return u_.p;
  if (type_ == VarType::Empty || type_ == VarType::Null) return nullptr;
  // An integer 0 stands for no object; any other number raises.
  if (IsOrdinal() && u_.i == 0) return nullptr;
  CannotConvert(type_, VarType::Object);
}

std::size_t Variant::ArrayLength() const noexcept {
  return type_ == VarType::Array ? static_cast<ArrRep*>(u_.p)->items.size() : 0;
}

int Variant::ArrayLowBound() const noexcept {
  return type_ == VarType::Array ? static_cast<ArrRep*>(u_.p)->low : 0;
}

const VariantArray& Variant::Items() const {
  // Non-arrays answer an empty list, so callers can iterate any variant.
  return type_ == VarType::Array ? static_cast<ArrRep*>(u_.p)->items : kEmptyArray;
}

const Variant& Variant::At(std::size_t i) const {
  const VariantArray& items = Items();
  // i is an offset from the first element whatever the low bound, so a 1-based array of three
  // takes offsets 0 to 2.
  if (i >= items.size()) throw ERangeError("Variant array index out of bounds");
  return items[i];
}

VariantArray& Variant::MutableItems() {
  if (type_ != VarType::Array) throw EVariantError("Variant is not an array");
  auto* r = static_cast<ArrRep*>(u_.p);
  // A shared payload is duplicated first. This variant drops its one reference to the old payload,
  // which the others keep alive, and points at the copy, so only it sees the changes.
  if (r->refs > 1) {
    auto* copy = new ArrRep;
    copy->items = r->items;
    copy->low = r->low;
    Release();
    u_.p = copy;
    r = copy;
  }
  return r->items;
}

Variant& Variant::MutableAt(std::size_t i) {
  VariantArray& items = MutableItems();
  if (i >= items.size()) throw ERangeError("Variant array index out of bounds");
  return items[i];
}

void Variant::AppendString(std::string_view s) {
  // Any other kind becomes a String of its text followed by s; Object and Array raise through
  // ToString.
  if (type_ != VarType::String) {
    std::string cur = ToString();
    cur.append(s);
    *this = Variant(std::move(cur));
    return;
  }
  auto* r = static_cast<StrRep*>(u_.p);
  if (r->refs > 1) {
    auto* copy = new StrRep;
    copy->s.reserve(r->s.size() + s.size());
    copy->s = r->s;
    // The copy holds the same bytes, so the cached ASCII answer still holds.
    copy->ascii = r->ascii;
    Release();
    u_.p = copy;
    r = copy;
  }
  // Appending keeps a known answer known: ASCII stays ASCII only with ASCII.
  if (r->ascii == 1 && !AllAscii(s.data(), s.size())) r->ascii = 0;
  r->s.append(s);
}

const char* Variant::TypeName(VarType t) noexcept {
  switch (t) {
    case VarType::Empty:
      return "Empty";
    case VarType::Null:
      return "Null";
    case VarType::SmallInt:
      return "SmallInt";
    case VarType::Integer:
      return "Integer";
    case VarType::Single:
      return "Single";
    case VarType::Double:
      return "Double";
    case VarType::Currency:
      return "Currency";
    case VarType::Date:
      return "Date";
    case VarType::Boolean:
      return "Boolean";
    case VarType::ShortInt:
      return "ShortInt";
    case VarType::Byte:
      return "Byte";
    case VarType::Word:
      return "Word";
    case VarType::LongWord:
      return "LongWord";
    case VarType::Int64:
      return "Int64";
    case VarType::UInt64:
      return "UInt64";
    case VarType::Object:
      return "Object";
    case VarType::String:
      return "String";
    case VarType::UString:
      // The wide kind is shown under its classic name and not as "UString".
      return "UnicodeString";
    case VarType::Array:
      return "Array";
  }
  return "Unknown";
}

Variant VarAsType(const Variant& v, VarType t) {
  // The same kind returns a copy that shares any heap payload.
  if (v.Type() == t) return v;
  switch (t) {
    case VarType::Empty:
      return Variant();
    case VarType::Null:
      return Variant::Null();
    case VarType::Boolean:
      return Variant(v.ToBool());
    case VarType::ShortInt:
      // Narrow kinds keep the low bits of ToInt64 without a range check: 300 as Byte gives 44, and
      // 200 as ShortInt gives -56.
      return Variant(static_cast<std::int8_t>(v.ToInt64()));
    case VarType::Byte:
      return Variant(static_cast<std::uint8_t>(v.ToInt64()));
    case VarType::SmallInt:
      return Variant(static_cast<std::int16_t>(v.ToInt64()));
    case VarType::Word:
      return Variant(static_cast<std::uint16_t>(v.ToInt64()));
    case VarType::Integer:
      // Integer alone goes through ToInt, so it wraps 2^31 to 2^32-1 and raises beyond that.
      return Variant(v.ToInt());
    case VarType::LongWord:
      return Variant(static_cast<unsigned>(v.ToInt64()));
    case VarType::Int64:
      return Variant(static_cast<long long>(v.ToInt64()));
    case VarType::UInt64:
      return Variant(static_cast<unsigned long long>(v.ToInt64()));
    case VarType::Single:
      return Variant(static_cast<float>(v.ToDouble()));
    case VarType::Double:
      return Variant(v.ToDouble());
    case VarType::Currency:
      return Variant(v.ToCurrency());
    case VarType::Date:
      return Variant::FromDate(v.ToDate());
    case VarType::String:
      return Variant(v.ToString());
    case VarType::UString:
      return Variant(v.ToWideString());
    case VarType::Object:
      return Variant::FromObject(v.ToObject());
    case VarType::Array:
      // Nothing converts into an array, so this case falls out to the error.
      break;
  }
  CannotConvert(v.Type(), t);
}

bool VarSameValue(const Variant& a, const Variant& b) {
  if (a.Type() != b.Type()) return false;
  switch (a.Type()) {
    case VarType::Empty:
    case VarType::Null:
      return true;
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
      // NaN counts as equal to NaN here, unlike with ==, so caches can match such values.
      return a.RawDouble() == b.RawDouble() || (std::isnan(a.RawDouble()) && std::isnan(b.RawDouble()));
    case VarType::Boolean:
      return a.RawBool() == b.RawBool();
    case VarType::String:
      // The comparison is bytewise and case-sensitive; a String and a UString of the same text
      // differ because their kinds do.
      return a.RawString() == b.RawString();
    case VarType::UString:
      return a.RawWideString() == b.RawWideString();
    case VarType::Object:
      return a.RawObject() == b.RawObject();
    case VarType::Array: {
      if (a.ArrayLength() != b.ArrayLength() || a.ArrayLowBound() != b.ArrayLowBound()) return false;
      for (std::size_t i = 0; i < a.ArrayLength(); ++i)
        if (!VarSameValue(a.At(i), b.At(i))) return false;
      return true;
    }
    default:
      // Every integer kind and Currency compare by the int64 payload.
      return a.RawInt() == b.RawInt();
  }
}

}  // namespace lapora
