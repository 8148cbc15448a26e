/*
 * Builds property-set streams: property values are encoded into per-property buffers, grouped into
 * sets, and serialized by TOlepsStream::WriteSets into a TBlockStream. WriteSummaryInformation and
 * WriteDocumentSummaryInformation each fill one set from a TOlepsSummary and serialize it.
 * OlepsGuid turns the text form of a set's format id into its binary layout. DateTimeToFileTime
 * converts the summary's creation time for the time properties. Every value buffer is padded to a
 * multiple of 4 bytes before the set is laid out.
 */
#include "export/excel/oleps.h"

#include <cmath>

#include "base/conversions.h"
#include "base/error.h"
#include "base/strings.h"

namespace lapora {

namespace {

// Returns the value 0..15 of a hex digit, or -1 for anything else; OlepsGuid relies on -1 to
// reject bad text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::uint32_t kPidCodePage = 1;
constexpr std::int32_t kCodePageUtf8 = 65001;

}  // namespace

// For example, "00112233-4455-6677-8899-AABBCCDDEEFF" yields 33 22 11 00 55 44 77 66 88 99 AA BB
// CC DD EE FF. Missing dashes, non-hex digits, short groups and trailing characters all raise.
TOlepsGuid OlepsGuid(std::string_view text) {
  // Groups of 8-4-4-4-12 hex digits; the first three groups are stored
  // little-endian, the rest byte by byte.
  static constexpr int kGroups[5] = {8, 4, 4, 4, 12};
  std::string hex;
  std::size_t pos = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (pos >= text.size() || text[pos] != '-') throw Exception("Invalid GUID: " + std::string(text));
      ++pos;
    }
    for (int i = 0; i < kGroups[g]; ++i, ++pos) {
      if (pos >= text.size() || HexDigit(text[pos]) < 0)
        throw Exception("Invalid GUID: " + std::string(text));
      hex += text[pos];
    }
  }
  // Rejects text that continues after the twelfth digit of the last group.
  if (pos != text.size()) throw Exception("Invalid GUID: " + std::string(text));
  std::uint8_t b[16];
  for (int i = 0; i < 16; ++i)
    b[i] = static_cast<std::uint8_t>(HexDigit(hex[2 * i]) * 16 + HexDigit(hex[2 * i + 1]));
  return TOlepsGuid{b[3], b[2], b[1],  b[0],  b[5],  b[4],  b[7],  b[6],
                    b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]};
}

TOlepsProp& TOlepsPropSet::AddProperty(std::uint32_t id, std::uint16_t type) {
  Properties.push_back(std::make_unique<TOlepsProp>(id, type));
  return *Properties.back();
}

void TOlepsPropSet::AddString(std::uint32_t id, std::string_view text) {
  if (text.empty()) return;
  TOlepsProp& p = AddProperty(id, kVtLpstr);
  // The count includes the terminating zero: "ab" gives 3, then 2 text bytes and the zero make 7
  // bytes, padded to 8.
  p.Value.WriteInt(static_cast<std::uint32_t>(text.size() + 1), 4);
  p.Value.Write(text.data(), text.size());
  p.Value.WriteRepeated(0, 1);
  p.Value.WriteRepeated(0, (4 - p.Value.Size() % 4) % 4);
}

void TOlepsPropSet::AddFileTime(std::uint32_t id, std::uint64_t filetime) {
  TOlepsProp& p = AddProperty(id, kVtFiletime);
  // Low half first, then high half, so the 64-bit value is little-endian as a whole.
  p.Value.WriteInt(static_cast<std::uint32_t>(filetime), 4);
  p.Value.WriteInt(static_cast<std::uint32_t>(filetime >> 32), 4);
}

void TOlepsPropSet::AddInt32(std::uint32_t id, std::int32_t value) {
  AddProperty(id, kVtI4).Value.WriteInt(static_cast<std::uint32_t>(value), 4);
}

TOlepsPropSet& TOlepsStream::AddSet(const TOlepsGuid& format_id) {
  Sets.push_back(std::make_unique<TOlepsPropSet>(format_id));
  return *Sets.back();
}

void TOlepsStream::WriteSets(TBlockStream& target) const {
  // Stream header of 28 bytes: byte-order mark, format 0, a 32-bit system field, a zeroed 16-byte
  // class id and the set count. Each set then takes a 20-byte entry (format id and offset), which
  // is why the first offset is 28 + 20 per set.
  target.WriteInt(0xFFFE, 2);
  target.WriteInt(0, 2);
  target.WriteInt(0x00020001, 4);
  target.WriteRepeated(0, 16);
  target.WriteInt(static_cast<std::uint32_t>(Sets.size()), 4);

  // Each set is built first so that its size and offset are known.
  std::vector<TBlockStream> bodies;
  bodies.reserve(Sets.size());
  for (const auto& set : Sets) {
    TBlockStream values(2);
    std::vector<std::uint32_t> offsets;
    // Set header: 4-byte size and 4-byte count, then an id/offset pair of 8 bytes per property;
    // offsets are relative to the start of the set, so with two properties the first value sits at
    // 24.
    const std::uint32_t head = 8 + 8 * static_cast<std::uint32_t>(set->Properties.size());
    for (const auto& prop : set->Properties) {
      // Aligns each value to 4 bytes before its offset is taken, so the recorded offset is the
      // aligned one.
      values.PadToBlock(0);  // 4-byte alignment (block size 4)
      offsets.push_back(head + static_cast<std::uint32_t>(values.Size()));
      values.WriteInt(prop->Type, 2);
      values.WriteInt(0, 2);
      values.Write(prop->Value.Bytes());
    }
    values.PadToBlock(0);
    TBlockStream body(2);
    // The set size covers the header and all values, e.g. 24 + 16 for two 8-byte values.
    body.WriteInt(head + static_cast<std::uint32_t>(values.Size()), 4);
    body.WriteInt(static_cast<std::uint32_t>(set->Properties.size()), 4);
    for (std::size_t i = 0; i < set->Properties.size(); ++i) {
      body.WriteInt(set->Properties[i]->Id, 4);
      body.WriteInt(offsets[i], 4);
    }
    body.Write(values.Bytes());
    bodies.push_back(std::move(body));
  }
  std::uint32_t offset = 28 + 20 * static_cast<std::uint32_t>(Sets.size());
  for (std::size_t i = 0; i < Sets.size(); ++i) {
    target.Write(Sets[i]->FormatId.data(), 16);
    target.WriteInt(offset, 4);
    // Each set's offset is the previous one plus that set's body size, so the bodies must follow
    // in the same order.
    offset += static_cast<std::uint32_t>(bodies[i].Size());
  }
  for (const auto& body : bodies) target.Write(body.Bytes());
}

std::uint64_t DateTimeToFileTime(double dt) {
  // NaN and infinities map to FILETIME 0, as do dates before 1601 and dates TryEncodeDate rejects.
  if (!std::isfinite(dt)) return 0;
  int y, mo, d, h, mi, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, s, ms);
  // Days from 1 January 1601 to 30 December 1899.
  constexpr std::int64_t kEpochDays = 109205;
  double day = 0;
  // The date is re-encoded from its fields so the day count is whole; the time comes only from the
  // decoded fields.
  if (!TryEncodeDate(y, mo, d, day)) return 0;
  const std::int64_t days = static_cast<std::int64_t>(day) + kEpochDays;
  if (days < 0) return 0;
  const std::int64_t msec = ((static_cast<std::int64_t>(h) * 60 + mi) * 60 + s) * 1000 + ms;
  // One day is 864000000000 units of 100 ns and one millisecond is 10000; 30 December 1899 01:00
  // gives 109205 days plus 3600000 ms times 10000.
  return static_cast<std::uint64_t>(days) * 864000000000ULL + static_cast<std::uint64_t>(msec) * 10000ULL;
}

namespace {

// Texts are UTF-8; a set holding any non-ASCII text says so with a code page
// property, so that readers do not take the bytes for a Windows code page.
void AddCodePageIfNeeded(TOlepsPropSet& set, std::initializer_list<std::string_view> texts) {
  // Stops at the first non-ASCII text, so the code-page property is added at most once and before
  // any string property.
  for (std::string_view t : texts)
    if (!AllAscii(t)) {
      set.AddProperty(kPidCodePage, kVtI2).Value.WriteInt(static_cast<std::uint16_t>(kCodePageUtf8), 4);
      return;
    }
}

}  // namespace

void WriteSummaryInformation(const TOlepsSummary& s, TBlockStream& target) {
  TOlepsStream stream;
  TOlepsPropSet& set = stream.AddSet(OlepsGuid("F29F85E0-4FF9-1068-AB91-08002B27B3D9"));
  AddCodePageIfNeeded(set, {s.Title, s.Subject, s.Author, s.Keywords, s.Revision, s.AppName, s.Comment});
  set.AddString(2, s.Title);
  set.AddString(3, s.Subject);
  set.AddString(4, s.Author);
  set.AddString(5, s.Keywords);
  // The author text is written under a second id as well.
  set.AddString(8, s.Author);
  set.AddString(9, s.Revision);
  set.AddString(18, s.AppName);
  set.AddString(6, s.Comment);
  const std::uint64_t time = DateTimeToFileTime(s.CreationTime);
  // The same time is written under two ids.
  set.AddFileTime(12, time);
  set.AddFileTime(13, time);
  set.AddInt32(19, 0);
  stream.WriteSets(target);
}

void WriteDocumentSummaryInformation(const TOlepsSummary& s, TBlockStream& target) {
  TOlepsStream stream;
  TOlepsPropSet& set = stream.AddSet(OlepsGuid("D5CDD502-2E9C-101B-9397-08002B2CF9AE"));
  AddCodePageIfNeeded(set, {s.Category, s.Company, s.Manager});
  set.AddString(2, s.Category);
  set.AddString(15, s.Company);
  set.AddString(14, s.Manager);
  stream.WriteSets(target);
}

}  // namespace lapora
