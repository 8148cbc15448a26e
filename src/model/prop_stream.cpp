/*
 * Decodes and encodes a tagged binary property stream. A Cursor walks the bytes with
 * bounds-checked little-endian reads, and ReadValue dispatches on each one-byte tag, recursing
 * through ReadEntries for lists, sets and collections. ReadPropList collects the top-level entries
 * and records each one's raw bytes. Writing mirrors reading: WritePropValue emits the tag and then
 * the payload in the layout ReadValue expects, and WritePropEntry replays raw bytes when an entry
 * has them. Hex helpers move binary to and from text, and the text-list helpers turn a list or
 * collection value into plain strings.
 */
#include "model/prop_stream.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/strings.h"
#include "model/xml_document.h"

namespace lapora {

namespace {

// Recursion limit shared by ReadValue and ReadEntries. Depth grows by one for each nested value or
// entry list, so deeply nested input fails instead of recursing without bound.
constexpr int kMaxNesting = 64;

// Forward-only reader over a borrowed view, so the data must outlive it. Every read checks the
// remaining length first and returns false without moving the position on failure, which lets
// callers chain reads with &&.
class Cursor {
 public:
  explicit Cursor(std::string_view d) : d_(d) {}
  bool AtEnd() const { return p_ >= d_.size(); }
  std::size_t Pos() const { return p_; }
  bool Byte(std::uint8_t& b) {
    if (p_ >= d_.size()) return false;
    b = static_cast<std::uint8_t>(d_[p_++]);
    return true;
  }
  bool Bytes(std::size_t n, std::string& out) {
    // Written as n > size - p rather than p + n > size so a huge n cannot wrap. The position only
    // advances after a passed check, so it never exceeds size and the subtraction cannot
    // underflow.
    if (n > d_.size() - p_) return false;
    out.assign(d_.data() + p_, n);
    p_ += n;
    return true;
  }
  bool Le(int n, std::uint64_t& v) {
    if (static_cast<std::size_t>(n) > d_.size() - p_) return false;
    v = 0;
    // Little-endian assembly: bytes 0x34 0x12 with n = 2 give 0x1234. Every caller passes n of at
    // most 8, so no shift reaches 64 bits.
    for (int i = 0; i < n; ++i) v |= std::uint64_t(static_cast<std::uint8_t>(d_[p_ + i])) << (8 * i);
    p_ += static_cast<std::size_t>(n);
    return true;
  }
  bool ShortStr(std::string& out) {
    std::uint8_t n;
    // One length byte and then that many bytes, so the text is at most 255 bytes. A zero length
    // yields an empty string, which ReadEntries and the Set case treat as a terminator or a fault.
    return Byte(n) && Bytes(n, out);
  }
  // Lets the list and collection loops test for the zero terminator without consuming the next
  // item's first byte.
  bool Peek(std::uint8_t& b) const {
    if (p_ >= d_.size()) return false;
    b = static_cast<std::uint8_t>(d_[p_]);
    return true;
  }

 private:
  std::string_view d_;
  std::size_t p_ = 0;
};

// raw must hold at least 10 bytes; ReadValue guarantees this by reading exactly 10 before calling.
double ExtendedToDouble(const std::string& raw) {
  // 80-bit x87 real: 64-bit mantissa with explicit integer bit, 15-bit exponent, sign.
  std::uint64_t mant = 0;
  for (int i = 0; i < 8; ++i) mant |= std::uint64_t(static_cast<std::uint8_t>(raw[i])) << (8 * i);
  unsigned se = static_cast<std::uint8_t>(raw[8]) | (static_cast<std::uint8_t>(raw[9]) << 8);
  int exp = static_cast<int>(se & 0x7FFF);
  double sign = (se & 0x8000) ? -1.0 : 1.0;
  // Multiplying 0.0 by sign keeps the sign of zero, giving -0.0 when the sign bit is set.
  if (exp == 0 && mant == 0) return 0.0 * sign;
  // Worked case: 1.0 is stored with mant = 0x8000000000000000 and exp = 16383, giving 2^63 *
  // 2^(16383 - 16383 - 63) = 1.
  return sign * std::ldexp(static_cast<double>(mant), exp - 16383 - 63);
}

// ReadValue and ReadEntries call each other for collection items, so one needs a forward
// declaration.
bool ReadEntries(Cursor& c, std::vector<PropEntry>& out, int depth, bool untilZero);

// Fills v from the tag byte at the cursor and its payload. Returns false on truncation, an unknown
// tag or nesting beyond kMaxNesting, leaving v and the cursor partly advanced; ReadPropList then
// stops reading.
bool ReadValue(Cursor& c, PropValue& v, int depth) {
  if (depth > kMaxNesting) return false;
  std::uint8_t tag;
  if (!c.Byte(tag)) return false;
  // The byte is cast before any validation; a value outside the enum matches no case and reaches
  // the final return false.
  v.Tag = static_cast<ValueTag>(tag);
  std::uint64_t u = 0;
  switch (v.Tag) {
    case ValueTag::Null:
    case ValueTag::False:
    case ValueTag::True:
    case ValueTag::Nil:
      return true;
    case ValueTag::List: {
      for (;;) {
        std::uint8_t b;
        if (!c.Peek(b)) return false;
        // A zero byte ends the list and is consumed. Because 0 is also the Null tag, a Null item
        // cannot appear inside a list in this encoding.
        if (b == 0) {
          c.Byte(b);
          return true;
        }
        // The slot is appended first and then filled, so nested values are built in place.
        v.Items.emplace_back();
        if (!ReadValue(c, v.Items.back(), depth + 1)) return false;
      }
    }
    case ValueTag::Int8:
      if (!c.Le(1, u)) return false;
      // Narrowing to the signed width sign-extends, so byte 0xFF gives -1, not 255; the wider
      // cases below do the same.
      v.Int = static_cast<std::int8_t>(u);
      return true;
    case ValueTag::Int16:
      if (!c.Le(2, u)) return false;
      v.Int = static_cast<std::int16_t>(u);
      return true;
    case ValueTag::Int32:
      if (!c.Le(4, u)) return false;
      v.Int = static_cast<std::int32_t>(u);
      return true;
    case ValueTag::Int64:
      if (!c.Le(8, u)) return false;
      v.Int = static_cast<std::int64_t>(u);
      return true;
    // Kept as the raw 64-bit integer; no scaling is applied here.
    case ValueTag::Currency:
      if (!c.Le(8, u)) return false;
      v.Int = static_cast<std::int64_t>(u);
      return true;
    case ValueTag::Extended:
      // The 10 raw bytes stay in Bytes so WritePropValue can reproduce them exactly, while Real
      // only holds the double approximation.
      if (!c.Bytes(10, v.Bytes)) return false;
      v.Real = ExtendedToDouble(v.Bytes);
      return true;
    case ValueTag::Single: {
      if (!c.Le(4, u)) return false;
      float f;
      // memcpy reinterprets the IEEE-754 bit pattern without aliasing issues; Double and Date
      // below do the same with 8 bytes.
      std::uint32_t w = static_cast<std::uint32_t>(u);
      std::memcpy(&f, &w, 4);
      v.Real = f;
      return true;
    }
    case ValueTag::Double:
    case ValueTag::Date: {
      if (!c.Le(8, u)) return false;
      std::memcpy(&v.Real, &u, 8);
      return true;
    }
    case ValueTag::String:
    case ValueTag::Ident:
      return c.ShortStr(v.Bytes);
    case ValueTag::Binary:
    case ValueTag::LString:
    case ValueTag::UTF8String:
      // A 32-bit byte count and then the bytes; Bytes rejects a count larger than what remains.
      return c.Le(4, u) && c.Bytes(static_cast<std::size_t>(u), v.Bytes);
    case ValueTag::WString:
      // The count is in UTF-16 units, so the payload is 2 * count bytes. Capping the count at 2^31
      // bounds that product at 2^32 before Bytes checks it against the remaining data.
      return c.Le(4, u) && u <= (std::uint64_t(1) << 31) && c.Bytes(static_cast<std::size_t>(u) * 2, v.Bytes);
    case ValueTag::Set:
      for (;;) {
        std::string name;
        if (!c.ShortStr(name)) return false;
        // An empty name ends the set, and the terminator itself is not stored.
        if (name.empty()) return true;
        v.SetNames.push_back(std::move(name));
      }
    case ValueTag::Collection:
      for (;;) {
        std::uint8_t b;
        if (!c.Peek(b)) return false;
        if (b == 0) {
          c.Byte(b);
          return true;
        }
        PropValue::CollectionItem item;
        // A leading byte of 2, 3 or 4 is an Int8, Int16 or Int32 tag carrying the item's order
        // value. Its tag is kept so the writer emits the same width.
        if (b == 2 || b == 3 || b == 4) {
          PropValue order;
          if (!ReadValue(c, order, depth + 1)) return false;
          item.HasOrder = true;
          item.OrderTag = order.Tag;
          item.OrderValue = order.Int;
        }
        // Each item must then open with byte 1; any other byte fails the whole value.
        if (!c.Byte(b) || b != 1) return false;  // list begin
        // Item properties are named entries closed by a zero byte. untilZero makes a missing
        // terminator fail instead of ending quietly.
        if (!ReadEntries(c, item.Props, depth + 1, true)) return false;
        v.CollectionItems.push_back(std::move(item));
      }
  }
  // Reached only for tag bytes that match no case.
  return false;
}

// Entries up to a zero byte (untilZero) or the end of the data.
bool ReadEntries(Cursor& c, std::vector<PropEntry>& out, int depth, bool untilZero) {
  if (depth > kMaxNesting) return false;
  std::string_view all;
  for (;;) {
    // With untilZero, reaching the end of data before the zero byte is a failure; without it, the
    // end of data is the normal finish.
    if (c.AtEnd()) return !untilZero;
    std::uint8_t b;
    c.Peek(b);
    if (untilZero && b == 0) {
      c.Byte(b);
      return true;
    }
    PropEntry e;
    // An empty name is rejected because a zero length byte here would be a terminator, which only
    // the untilZero branch above accepts.
    if (!c.ShortStr(e.Name) || e.Name.empty()) return false;
    if (!ReadValue(c, e.Value, depth + 1)) return false;
    out.push_back(std::move(e));
  }
}

// Writes the low n bytes of v, least significant first, as the inverse of Cursor::Le: v = 0x1234
// with n = 2 emits 0x34 0x12.
void PutLe(std::string& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutShort(std::string& out, std::string_view s) {
  // The length takes one byte, so longer text is cut to 255 bytes; a 300-byte string is written as
  // its first 255 bytes.
  std::size_t n = s.size() > 255 ? 255 : s.size();
  out.push_back(static_cast<char>(n));
  out.append(s.data(), n);
}

}  // namespace

PropValue PropValue::Binary(std::string bytes) {
  PropValue v;
  v.Tag = ValueTag::Binary;
  v.Bytes = std::move(bytes);
  return v;
}

PropValue PropValue::LString(std::string bytes) {
  PropValue v;
  v.Tag = ValueTag::LString;
  v.Bytes = std::move(bytes);
  return v;
}

PropValue PropValue::ListOf(std::vector<PropValue> items) {
  PropValue v;
  v.Tag = ValueTag::List;
  v.Items = std::move(items);
  return v;
}

// Picks the smallest tag whose range holds i: 100 becomes Int8, 200 Int16, 70000 Int32 and 2^40
// Int64.
PropValue PropValue::Integer(std::int64_t i) {
  PropValue v;
  v.Int = i;
  if (i >= -128 && i <= 127)
    v.Tag = ValueTag::Int8;
  else if (i >= -32768 && i <= 32767)
    v.Tag = ValueTag::Int16;
  else if (i >= INT32_MIN && i <= INT32_MAX)
    v.Tag = ValueTag::Int32;
  else
    v.Tag = ValueTag::Int64;
  return v;
}

PropValue PropValue::Ident(std::string name) {
  PropValue v;
  v.Tag = ValueTag::Ident;
  v.Bytes = std::move(name);
  return v;
}

bool PropValue::IsString() const {
  switch (Tag) {
    case ValueTag::String:
    case ValueTag::LString:
    case ValueTag::UTF8String:
    case ValueTag::WString:
    case ValueTag::Ident:
      return true;
    default:
      return false;
  }
}

// Converts by tag. WString bytes are decoded as UTF-16LE pairs and then converted to UTF-8, and
// byte strings pass through SanitizeUtf8. Integer kinds print in decimal and the booleans become
// "True" or "False". Every other tag, including Currency and the real kinds, gives an empty
// string.
std::string PropValue::AsString() const {
  switch (Tag) {
    case ValueTag::WString: {
      // The unit count is size / 2, so an odd trailing byte is ignored.
      std::u16string w(Bytes.size() / 2, u'\0');
      for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<char16_t>(static_cast<std::uint8_t>(Bytes[2 * i]) |
                                     (static_cast<std::uint8_t>(Bytes[2 * i + 1]) << 8));
      return Utf16ToUtf8(w);
    }
    case ValueTag::String:
    case ValueTag::LString:
    case ValueTag::Ident:
      return SanitizeUtf8(Bytes);
    case ValueTag::UTF8String:
      return SanitizeUtf8(Bytes);
    case ValueTag::Int8:
    case ValueTag::Int16:
    case ValueTag::Int32:
    case ValueTag::Int64:
      return std::to_string(Int);
    case ValueTag::True:
      return "True";
    case ValueTag::False:
      return "False";
    default:
      return {};
  }
}

// Returns the stored integer whatever the tag, so values that never set Int give 0.
std::int64_t PropValue::AsInt() const {
  return Int;
}

// Top-level entries run to the end of the data with no terminator. ReadValue is called directly
// rather than through ReadEntries so that each entry's start offset can be captured.
std::vector<PropEntry> ReadPropList(std::string_view data) {
  std::vector<PropEntry> out;
  Cursor c(data);
  while (!c.AtEnd()) {
    std::size_t start = c.Pos();
    PropEntry e;
    // A failure drops the partial entry and everything after it, but keeps the entries already
    // read.
    if (!c.ShortStr(e.Name) || e.Name.empty()) break;
    if (!ReadValue(c, e.Value, 0)) break;
    // Raw covers the bytes from the name's length byte through the end of the value, which
    // WritePropEntry replays verbatim.
    e.Raw.assign(data.data() + start, c.Pos() - start);
    out.push_back(std::move(e));
  }
  return out;
}

// Inverse of ReadValue: each tag's payload uses the layout ReadValue expects, and lists, sets,
// collection items and collections are each closed with a zero byte.
void WritePropValue(std::string& out, const PropValue& v) {
  out.push_back(static_cast<char>(v.Tag));
  switch (v.Tag) {
    case ValueTag::Null:
    case ValueTag::False:
    case ValueTag::True:
    case ValueTag::Nil:
      break;
    case ValueTag::List:
      for (const PropValue& i : v.Items) WritePropValue(out, i);
      out.push_back('\0');
      break;
    case ValueTag::Int8:
      PutLe(out, static_cast<std::uint64_t>(v.Int), 1);
      break;
    case ValueTag::Int16:
      PutLe(out, static_cast<std::uint64_t>(v.Int), 2);
      break;
    case ValueTag::Int32:
      PutLe(out, static_cast<std::uint64_t>(v.Int), 4);
      break;
    case ValueTag::Int64:
    case ValueTag::Currency:
      PutLe(out, static_cast<std::uint64_t>(v.Int), 8);
      break;
    case ValueTag::Extended: {
      // Bytes is padded or cut to exactly 10 and Real is not used, so a value built without raw
      // bytes is written as zeros, which read back as 0.0.
      std::string raw = v.Bytes;
      raw.resize(10, '\0');
      out += raw;
      break;
    }
    case ValueTag::Single: {
      // Only the narrowed float is written, so any extra double precision in Real is lost.
      float f = static_cast<float>(v.Real);
      std::uint32_t w;
      std::memcpy(&w, &f, 4);
      PutLe(out, w, 4);
      break;
    }
    case ValueTag::Double:
    case ValueTag::Date: {
      std::uint64_t w;
      std::memcpy(&w, &v.Real, 8);
      PutLe(out, w, 8);
      break;
    }
    case ValueTag::String:
    case ValueTag::Ident:
      PutShort(out, v.Bytes);
      break;
    case ValueTag::Binary:
    case ValueTag::LString:
    case ValueTag::UTF8String:
      PutLe(out, v.Bytes.size(), 4);
      out += v.Bytes;
      break;
    case ValueTag::WString:
      // The count is in UTF-16 units, and an odd trailing byte in Bytes is dropped so the count
      // and the payload agree.
      PutLe(out, v.Bytes.size() / 2, 4);
      out.append(v.Bytes.data(), v.Bytes.size() / 2 * 2);
      break;
    case ValueTag::Set:
      for (const std::string& n : v.SetNames) PutShort(out, n);
      out.push_back('\0');
      break;
    case ValueTag::Collection:
      for (const auto& item : v.CollectionItems) {
        // The order value goes back through WritePropValue with its original tag, so it takes the
        // same 1, 2 or 4 bytes it was read with.
        if (item.HasOrder) {
          PropValue o;
          o.Tag = item.OrderTag;
          o.Int = item.OrderValue;
          WritePropValue(out, o);
        }
        out.push_back('\1');
        // Entries read by ReadEntries carry no Raw, so item properties are re-encoded from their
        // values.
        for (const PropEntry& e : item.Props) WritePropEntry(out, e);
        out.push_back('\0');
      }
      out.push_back('\0');
      break;
  }
}

// A non-empty Raw takes precedence over Name and Value, so a changed Value on a read entry is only
// written once Raw is cleared.
void WritePropEntry(std::string& out, const PropEntry& e) {
  if (!e.Raw.empty()) {
    out += e.Raw;
    return;
  }
  PutShort(out, e.Name);
  WritePropValue(out, e.Value);
}

std::string WritePropList(const std::vector<PropEntry>& entries) {
  std::string out;
  for (const PropEntry& e : entries) WritePropEntry(out, e);
  return out;
}

// Each byte becomes two upper-case digits, high nibble first: 0x3A gives "3A".
std::string BytesToHex(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    out[2 * i] = kHex[b >> 4];
    out[2 * i + 1] = kHex[b & 15];
  }
  return out;
}

bool HexToBytes(std::string_view hex, std::string& out) {
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  out.clear();
  out.reserve(hex.size() / 2);
  // The loop stops before a lone final digit, and the parity check after it reports the odd length
  // while out keeps the complete pairs.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    int h = val(hex[i]), l = val(hex[i + 1]);
    if (h < 0 || l < 0) return false;
    out.push_back(static_cast<char>((h << 4) | l));
  }
  return hex.size() % 2 == 0;
}

// Each text becomes its own one-element list holding an LString, which is the shape that
// ReadTextList's nested-list branch reads back.
PropValue TextListValue(const std::vector<std::string>& texts) {
  PropValue list;
  list.Tag = ValueTag::List;
  for (const std::string& t : texts) list.Items.push_back(PropValue::ListOf({PropValue::LString(t)}));
  return list;
}

// Returns false with texts empty for any value that is neither a List nor a Collection.
bool ReadTextList(const PropValue& value, std::vector<std::string>& texts) {
  texts.clear();
  if (value.Tag == ValueTag::List) {
    for (const PropValue& item : value.Items) {
      if (item.IsString()) {
        texts.push_back(item.AsString());
      } else if (item.Tag == ValueTag::List) {
        std::string t;
        for (const PropValue& s : item.Items)
          if (s.IsString()) t += s.AsString();
        texts.push_back(std::move(t));
      }
    }
    return true;
  }
  if (value.Tag == ValueTag::Collection) {
    for (const auto& item : value.CollectionItems) {
      std::string t;
      for (const PropEntry& e : item.Props) {
        std::string v;
        // Set names are joined with commas, reals are printed with 15 significant digits, and
        // other values go through AsString. Each property becomes Name="value" with StrToXML
        // escaping, separated by single spaces; a Double 2.5 named Width gives Width="2.5".
        if (e.Value.Tag == ValueTag::Set) {
          for (const std::string& n : e.Value.SetNames) v += (v.empty() ? "" : ",") + n;
        } else if (e.Value.Tag == ValueTag::Double || e.Value.Tag == ValueTag::Single ||
                   e.Value.Tag == ValueTag::Extended || e.Value.Tag == ValueTag::Date) {
          char buf[40];
          std::snprintf(buf, sizeof buf, "%.15g", e.Value.Real);
          v = buf;
        } else {
          v = e.Value.AsString();
        }
        if (!t.empty()) t += ' ';
        t += e.Name + "=\"" + StrToXML(v) + "\"";
      }
      texts.push_back(std::move(t));
    }
    return true;
  }
  return false;
}

}  // namespace lapora
