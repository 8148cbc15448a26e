// Variant: the value type of scripts, expressions, fields and published
// properties. A small tagged union: numbers, Booleans, dates and object
// references live inline and never touch the heap; strings and arrays are
// reference-counted and copied on write (single-threaded, like the engine).
//
// Kind codes follow the classic variant type numbering, because scripts can
// read them (VarType) and templates store them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lapora {

enum class VarType : std::uint16_t {
  Empty = 0,
  Null = 1,
  SmallInt = 2,   // int16
  Integer = 3,    // int32
  Single = 4,
  Double = 5,
  Currency = 6,   // int64 scaled by 10000
  Date = 7,       // days since 1899-12-30, time of day as the fraction
  Boolean = 11,
  ShortInt = 16,  // int8
  Byte = 17,      // uint8
  Word = 18,      // uint16
  LongWord = 19,  // uint32
  Int64 = 20,
  UInt64 = 21,
  Object = 0x49,  // reference to a host object (not owned)
  String = 0x100,   // UTF-8 text
  UString = 0x102,  // UTF-16 text
  Array = 0x2000,   // array of Variant
};

// Currency: fixed point with four decimals, stored as value × 10000.
struct Currency {
  std::int64_t scaled = 0;
  static Currency FromScaled(std::int64_t v) { return Currency{v}; }
  double ToDouble() const { return static_cast<double>(scaled) / 10000.0; }
  friend bool operator==(Currency a, Currency b) { return a.scaled == b.scaled; }
};

class Variant;
using VariantArray = std::vector<Variant>;

class Variant {
 public:
  Variant() noexcept : type_(VarType::Empty) { u_.i = 0; }
  Variant(bool v) noexcept : type_(VarType::Boolean) { u_.i = 0; u_.b = v; }
  Variant(std::int8_t v) noexcept : type_(VarType::ShortInt) { u_.i = v; }
  Variant(std::uint8_t v) noexcept : type_(VarType::Byte) { u_.i = v; }
  Variant(std::int16_t v) noexcept : type_(VarType::SmallInt) { u_.i = v; }
  Variant(std::uint16_t v) noexcept : type_(VarType::Word) { u_.i = v; }
  Variant(int v) noexcept : type_(VarType::Integer) { u_.i = v; }
  Variant(unsigned v) noexcept : type_(VarType::LongWord) { u_.i = v; }
  Variant(long v) noexcept : type_(VarType::Int64) { u_.i = v; }
  Variant(long long v) noexcept : type_(VarType::Int64) { u_.i = v; }
  Variant(unsigned long v) noexcept : type_(VarType::UInt64) { u_.i = static_cast<std::int64_t>(v); }
  Variant(unsigned long long v) noexcept : type_(VarType::UInt64) { u_.i = static_cast<std::int64_t>(v); }
  Variant(float v) noexcept : type_(VarType::Single) { u_.d = v; }
  Variant(double v) noexcept : type_(VarType::Double) { u_.d = v; }
  Variant(Currency v) noexcept : type_(VarType::Currency) { u_.i = v.scaled; }
  Variant(const char* s) : Variant(std::string_view(s)) {}
  Variant(std::string_view s);
  Variant(const std::string& s) : Variant(std::string_view(s)) {}
  Variant(std::string&& s);
  Variant(std::u16string_view s);
  Variant(const std::u16string& s) : Variant(std::u16string_view(s)) {}
  Variant(const char16_t* s) : Variant(std::u16string_view(s)) {}
  Variant(VariantArray items, int low_bound = 0);

  static Variant Null() noexcept { Variant v; v.type_ = VarType::Null; return v; }
  static Variant FromDate(double dt) noexcept { Variant v(dt); v.type_ = VarType::Date; return v; }
  static Variant FromCurrencyDouble(double value);  // rounds half to even at 4 decimals
  static Variant FromObject(void* obj) noexcept { Variant v; v.type_ = VarType::Object; v.u_.p = obj; return v; }

  Variant(const Variant& o) : type_(o.type_), u_(o.u_) { if (IsHeap()) Retain(); }
  Variant(Variant&& o) noexcept : type_(o.type_), u_(o.u_) { o.type_ = VarType::Empty; o.u_.i = 0; }
  Variant& operator=(const Variant& o) {
    if (this != &o) { Variant t(o); Swap(t); }
    return *this;
  }
  Variant& operator=(Variant&& o) noexcept {
    if (this != &o) { Variant t(std::move(o)); Swap(t); }
    return *this;
  }
  ~Variant() { if (IsHeap()) Release(); }
  void Swap(Variant& o) noexcept { std::swap(type_, o.type_); std::swap(u_, o.u_); }

  VarType Type() const noexcept { return type_; }
  bool IsEmpty() const noexcept { return type_ == VarType::Empty; }
  bool IsNull() const noexcept { return type_ == VarType::Null; }
  bool IsEmptyOrNull() const noexcept { return type_ == VarType::Empty || type_ == VarType::Null; }
  bool IsString() const noexcept { return type_ == VarType::String || type_ == VarType::UString; }
  bool IsArray() const noexcept { return type_ == VarType::Array; }
  bool IsOrdinal() const noexcept;   // any integer kind (not Boolean)
  bool IsFloat() const noexcept { return type_ == VarType::Single || type_ == VarType::Double; }
  bool IsNumeric() const noexcept;   // ordinal, float or currency
  bool IsBoolean() const noexcept { return type_ == VarType::Boolean; }
  bool IsDate() const noexcept { return type_ == VarType::Date; }
  bool IsObject() const noexcept { return type_ == VarType::Object; }

  // Raw access without conversion; valid only for the matching kind.
  std::int64_t RawInt() const noexcept { return u_.i; }
  double RawDouble() const noexcept { return u_.d; }
  bool RawBool() const noexcept { return u_.b; }
  Currency RawCurrency() const noexcept { return Currency{u_.i}; }
  void* RawObject() const noexcept { return u_.p; }
  const std::string& RawString() const noexcept;        // kind String
  const std::u16string& RawWideString() const noexcept; // kind UString

  // Standard conversions. They raise EVariantError ("Could not convert variant
  // of type (X) into type (Y)") or EConvertError for text that is no number.
  std::int64_t ToInt64() const;
  int ToInt() const;          // 32-bit; values out of range raise
  double ToDouble() const;
  Currency ToCurrency() const;
  double ToDate() const;      // date-time as days
  bool ToBool() const;
  std::string ToString() const;        // UTF-8; Null and Empty give ""
  std::u16string ToWideString() const;
  void* ToObject() const;

  // Arrays.
  std::size_t ArrayLength() const noexcept;
  int ArrayLowBound() const noexcept;
  const Variant& At(std::size_t i) const;  // 0-based offset into the array
  Variant& MutableAt(std::size_t i);       // copies the array first when shared
  const VariantArray& Items() const;
  VariantArray& MutableItems();

  // Appends text in place when this string is not shared (the fast path for s := s + x).
  void AppendString(std::string_view s);

  // A String whose bytes are all below 128. The answer is worked out once and
  // kept with the shared text, so character-counting routines can treat
  // plain texts as bytes at no cost per call. False for other kinds.
  bool IsAsciiString() const noexcept;
  // A String made of text the caller knows to be plain ASCII (a piece of an
  // ASCII text, say): the flag above is set without looking at the bytes.
  static Variant FromAscii(std::string_view s);

  // Name of a kind as messages show it ("Integer", "String", "Null", ...).
  static const char* TypeName(VarType t) noexcept;

 private:
  bool IsHeap() const noexcept {
    return type_ == VarType::String || type_ == VarType::UString || type_ == VarType::Array;
  }
  void Retain() const noexcept;
  void Release() noexcept;

  VarType type_;
  union U {
    std::int64_t i;
    double d;
    bool b;
    void* p;
  } u_;
};

static_assert(sizeof(Variant) == 16, "Variant stays two words");

// Converts a raw value of one kind into another; raises as the conversions above.
Variant VarAsType(const Variant& v, VarType t);
// Exact equality of kind and value (for tests and caches, not the script's "=").
bool VarSameValue(const Variant& a, const Variant& b);

}  // namespace lapora
