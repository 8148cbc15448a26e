// The binary property list carried in the PropData attribute of templates:
// entries of a length-prefixed name, a one-byte value tag and the value, up to
// the end of the data, without a terminator. Values keep their tag, so a list
// read and written again gives the same bytes; every entry also keeps its raw
// bytes, so entries nobody understands are written back unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lapora {

enum class ValueTag : std::uint8_t {
  Null = 0,
  List = 1,
  Int8 = 2,
  Int16 = 3,
  Int32 = 4,
  Extended = 5,  // 10-byte real, kept raw
  String = 6,    // one length byte
  Ident = 7,
  False = 8,
  True = 9,
  Binary = 10,   // 32-bit length
  Set = 11,      // identifiers closed by an empty one
  LString = 12,  // 32-bit length
  Nil = 13,
  Collection = 14,
  Single = 15,
  Currency = 16,
  Date = 17,
  WString = 18,  // 32-bit count of UTF-16 units
  Int64 = 19,
  UTF8String = 20,
  Double = 21,
};

struct PropEntry;

struct PropValue {
  ValueTag Tag = ValueTag::Null;
  std::int64_t Int = 0;  // integer kinds, Currency (scaled by 10000)
  double Real = 0;       // Single, Double, Date, and Extended (converted)
  std::string
      Bytes;  // String, Ident, Binary, LString, UTF8String, WString (UTF-16LE bytes), Extended (10 raw bytes)
  std::vector<PropValue> Items;       // List
  std::vector<std::string> SetNames;  // Set
  struct CollectionItem {
    bool HasOrder = false;
    std::int64_t OrderValue = 0;
    ValueTag OrderTag = ValueTag::Int8;
    std::vector<PropEntry> Props;
  };
  std::vector<CollectionItem> CollectionItems;  // Collection

  static PropValue Binary(std::string bytes);
  static PropValue LString(std::string bytes);
  static PropValue ListOf(std::vector<PropValue> items);
  static PropValue Integer(std::int64_t v);  // smallest integer tag that holds v
  static PropValue Ident(std::string name);

  bool IsString() const;
  std::string AsString() const;  // text of any string kind (UTF-8 for wide)
  std::int64_t AsInt() const;
};

struct PropEntry {
  std::string Name;
  PropValue Value;
  std::string Raw;  // the entry's bytes as read (empty for entries built in memory)
};

// Reads entries up to the end of the data; stops silently at the first entry
// that cannot be read (truncated, unknown tag, nesting deeper than 64 lists).
std::vector<PropEntry> ReadPropList(std::string_view data);
void WritePropEntry(std::string& out, const PropEntry& entry);
void WritePropValue(std::string& out, const PropValue& value);
std::string WritePropList(const std::vector<PropEntry>& entries);

// Two upper-case hexadecimal digits per byte, and back. HexToBytes returns
// false on an odd length or a non-hex digit (out then holds the bytes
// decoded before the fault).
std::string BytesToHex(std::string_view bytes);
bool HexToBytes(std::string_view hex, std::string& out);

// Collections of attribute texts (Formats, Highlights, Parameters): per item
// a list holding one long string. Reading also accepts items that are plain
// strings, and a platform collection (its items' properties are returned as
// attribute texts Name="value").
PropValue TextListValue(const std::vector<std::string>& texts);
bool ReadTextList(const PropValue& value, std::vector<std::string>& texts);

}  // namespace lapora
