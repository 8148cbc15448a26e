/*
 * Reads TrueType (sfnt) fonts and font collections from a byte span, and writes glyph subsets of
 * them. TrueTypeFont::Load reads the table directory at a given offset and copies each table,
 * except a few dropped tags, in file-offset order. It reports checksum mismatches through the
 * warning callback without failing. TrueTypeCollection::Load reads either one font or every font
 * of a collection, and Choose picks a font by the full name from its "name" table. Subset keeps
 * the requested glyphs plus glyph 0 and composite components, rebuilds glyf and loca, and lays out
 * a new file with fresh checksums. Malformed data raises ETrueTypeError.
 */
#include "export/pdf/truetype.h"

#include <algorithm>
#include <cstdio>

namespace lapora {

namespace {

[[noreturn]] void FormatError() {
  throw ETrueTypeError("TrueType font format error");
}

constexpr std::uint32_t kTagTtcf = 0x74746366;  // "ttcf"
constexpr std::uint32_t kTagOtto = 0x4F54544F;  // "OTTO"
constexpr std::uint32_t kTrueTypeVersion = 0x00010000;

}  // namespace

namespace TTF_Helpers {

// The bound is written as at > size or size - at < 2 so that at + 2 cannot overflow. Reading past
// the end raises the format error instead of reading out of range.
std::uint16_t U16(std::span<const std::uint8_t> d, std::size_t at) {
  if (at > d.size() || d.size() - at < 2) FormatError();
  return std::uint16_t((d[at] << 8) | d[at + 1]);
}

std::int16_t S16(std::span<const std::uint8_t> d, std::size_t at) {
  return std::int16_t(U16(d, at));
}

std::uint32_t U32(std::span<const std::uint8_t> d, std::size_t at) {
  if (at > d.size() || d.size() - at < 4) FormatError();
  return (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) | (std::uint32_t(d[at + 2]) << 8) |
         d[at + 3];
}

// Unchecked: the caller must have sized the vector to cover at + 1.
void PutU16(std::vector<std::uint8_t>& d, std::size_t at, std::uint16_t v) {
  d[at] = std::uint8_t(v >> 8);
  d[at + 1] = std::uint8_t(v);
}

void PutU32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
  d[at] = std::uint8_t(v >> 24);
  d[at + 1] = std::uint8_t(v >> 16);
  d[at + 2] = std::uint8_t(v >> 8);
  d[at + 3] = std::uint8_t(v);
}

// Sums big-endian 32-bit words modulo 2^32, padding a trailing 1 to 3 bytes with zeros. Example:
// bytes 01 02 03 04 05 give 0x01020304 + 0x05000000.
std::uint32_t CheckSum(std::span<const std::uint8_t> d) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 4 <= d.size(); i += 4)
    sum += (std::uint32_t(d[i]) << 24) | (std::uint32_t(d[i + 1]) << 16) | (std::uint32_t(d[i + 2]) << 8) |
           d[i + 3];
  if (i < d.size()) {
    std::uint32_t last = 0;
    for (int k = 0; k < 4; ++k) last = (last << 8) | (i + k < d.size() ? d[i + k] : 0);
    sum += last;
  }
  return sum;
}

// Packs the four characters big-endian, the byte order in which tags appear in the directory.
std::uint32_t Tag(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint8_t(s[3]);
}

std::string TagText(std::uint32_t tag) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = char((tag >> (24 - 8 * i)) & 0xFF);
  return s;
}

}  // namespace TTF_Helpers

using namespace TTF_Helpers;

namespace {

// The "head" table's checksum is taken with checkSumAdjustment (bytes 8-11)
// counted as zero, because that field depends on the whole file.
std::uint32_t TableCheckSum(const TrueTypeTable& t) {
  if (t.Tag == Tag("head") && t.Data.size() >= 12) {
    std::vector<std::uint8_t> copy = t.Data;
    PutU32(copy, 8, 0);
    return CheckSum(copy);
  }
  return CheckSum(t.Data);
}

// Tables with these tags are never copied into Tables, so no subset written from a loaded font
// contains them.
bool Dropped(std::uint32_t tag) {
  return tag == Tag("EBLC") || tag == Tag("EBDT") || tag == Tag("hdmx") || tag == Tag("VDMX") ||
         tag == Tag("DSIG");
}

// Standard UTF-8 by range: one byte below 0x80, two below 0x800, three below 0x10000, otherwise
// four. Example: U+00E9 becomes C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

// offset is where this font's offset table starts: 0 for a single font, or an entry of a
// collection's offset list.
TrueTypeFont TrueTypeFont::Load(std::span<const std::uint8_t> file, std::size_t offset,
                                const TrueTypeWarning& warn) {
  TrueTypeFont font;
  font.SfntVersion = U32(file, offset);
  if (font.SfntVersion != kTrueTypeVersion && font.SfntVersion != kTagOtto) FormatError();
  const unsigned numTables = U16(file, offset + 4);
  // The directory itself must fit in the file (this also bounds the count).
  if (offset + 12 + std::size_t(numTables) * 16 > file.size()) FormatError();
  struct Entry {
    std::uint32_t tag, sum, off, len;
  };
  std::vector<Entry> entries;
  entries.reserve(numTables);
  for (unsigned i = 0; i < numTables; ++i) {
    const std::size_t e = offset + 12 + std::size_t(i) * 16;
    Entry en{U32(file, e), U32(file, e + 4), U32(file, e + 8), U32(file, e + 12)};
    // Table offsets are absolute in the whole file, even for fonts inside a collection.
    if (en.off > file.size() || file.size() - en.off < en.len) FormatError();
    entries.push_back(en);
  }
  // Tables are kept in the order of their data in the file, so that writing
  // them back preserves the source layout.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.off < b.off; });
  for (const Entry& en : entries) {
    if (Dropped(en.tag)) continue;
    TrueTypeTable t;
    t.Tag = en.tag;
    t.CheckSum = en.sum;
    t.Offset = en.off;
    t.Length = en.len;
    t.Data.assign(file.begin() + en.off, file.begin() + en.off + en.len);
    const std::uint32_t computed = TableCheckSum(t);
    // A mismatch is only reported. The table is kept with the checksum stored in the file.
    if (computed != en.sum && warn) {
      warn("Font table checksum error", "Table ID \"" + TagText(en.tag) + "\" checksum error." +
                                            std::to_string(computed) + " " + std::to_string(en.sum));
    }
    font.Tables.push_back(std::move(t));
  }
  return font;
}

// Linear search that returns the first table with the tag.
const TrueTypeTable* TrueTypeFont::Find(std::uint32_t tag) const {
  for (const TrueTypeTable& t : Tables)
    if (t.Tag == tag) return &t;
  return nullptr;
}

TrueTypeTable* TrueTypeFont::FindMutable(std::uint32_t tag) {
  for (TrueTypeTable& t : Tables)
    if (t.Tag == tag) return &t;
  return nullptr;
}

int TrueTypeFont::NumGlyphs() const {
  const TrueTypeTable* maxp = Find(Tag("maxp"));
  if (!maxp) FormatError();
  // numGlyphs is the 16-bit field at byte 4 of "maxp".
  return U16(maxp->Data, 4);
}

std::string TrueTypeFont::FullName() const {
  const TrueTypeTable* name = Find(Tag("name"));
  if (!name) return {};
  // Layout: record count at 2, storage offset at 4, and 12-byte records from 6. Name ID 4 is the
  // full name. Any out-of-range read makes the whole lookup answer an empty string.
  try {
    std::span<const std::uint8_t> d = name->Data;
    const unsigned count = U16(d, 2);
    const std::size_t storage = U16(d, 4);
    std::string mac;
    for (unsigned i = 0; i < count; ++i) {
      const std::size_t r = 6 + std::size_t(i) * 12;
      const unsigned platform = U16(d, r), encoding = U16(d, r + 2), nameId = U16(d, r + 6);
      const std::size_t len = U16(d, r + 8), off = storage + U16(d, r + 10);
      if (nameId != 4 || off > d.size() || d.size() - off < len) continue;
      // Windows records are UTF-16 big-endian, and the first one found wins at once. A high
      // surrogate followed by a low one is joined, for example D83D DE00 into U+1F600.
      if (platform == 3 && (encoding == 1 || encoding == 0 || encoding == 10)) {
        std::string out;
        for (std::size_t k = 0; k + 1 < len; k += 2) {
          char32_t c = U16(d, off + k);
          if (c >= 0xD800 && c < 0xDC00 && k + 3 < len) {
            const char32_t lo = U16(d, off + k + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
              c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
              k += 2;
            }
          }
          AppendUtf8(out, c);
        }
        return out;
      }
      // A Macintosh record is kept as a fallback, with non-ASCII bytes replaced by '?'. It is used
      // only when no Windows record is found.
      if (platform == 1 && mac.empty()) {
        for (std::size_t k = 0; k < len; ++k) AppendUtf8(mac, d[off + k] < 0x80 ? d[off + k] : U'?');
      }
    }
    return mac;
  } catch (const ETrueTypeError&) {
    return {};
  }
}

// glyphs is taken by value, so adding glyph 0 does not touch the caller's list.
std::vector<std::uint8_t> TrueTypeFont::Subset(std::vector<std::uint32_t> glyphs) const {
  const TrueTypeTable* head = Find(Tag("head"));
  const TrueTypeTable* glyf = Find(Tag("glyf"));
  const TrueTypeTable* loca = Find(Tag("loca"));
  if (!glyf) throw ETrueTypeError("Glyph table not found");
  if (!head || !loca) FormatError();
  // indexToLocFormat at byte 50 of "head": 0 means 16-bit loca entries storing offset / 2, and 1
  // means 32-bit entries storing the offset.
  const int indexToLoc = S16(head->Data, 50);
  if (indexToLoc != 0 && indexToLoc != 1) throw ETrueTypeError("Unknown IndexToLoc value");
  const bool shortLoca = indexToLoc == 0;
  const std::size_t numGlyphs = std::size_t(NumGlyphs());
  if (loca->Data.size() < (numGlyphs + 1) * (shortLoca ? 2 : 4)) FormatError();

  auto glyphRange = [&](std::size_t g, std::size_t& from, std::size_t& to) {
    if (shortLoca) {
      from = std::size_t(U16(loca->Data, 2 * g)) * 2;
      to = std::size_t(U16(loca->Data, 2 * g + 2)) * 2;
    } else {
      from = U32(loca->Data, 4 * g);
      to = U32(loca->Data, 4 * g + 4);
    }
    // An out-of-order or overlong entry is treated as an empty glyph rather
    // than trusted.
    if (to < from || to > glyf->Data.size()) to = from = 0;
  };

  // 1. The kept glyphs: the used ones, glyph 0, and the closure over the
  //    components of composite glyphs.
  std::vector<bool> keep(numGlyphs, false);
  std::vector<std::uint32_t> work;
  glyphs.push_back(0);
  for (std::uint32_t g : glyphs)
    if (g < numGlyphs && !keep[g]) {
      keep[g] = true;
      work.push_back(g);
    }
  while (!work.empty()) {
    const std::uint32_t g = work.back();
    work.pop_back();
    std::size_t from, to;
    glyphRange(g, from, to);
    // Fewer than 10 bytes cannot hold a glyph header, and a non-negative contour count marks a
    // simple glyph. Neither can name components.
    if (to - from < 10) continue;
    std::span<const std::uint8_t> gd(glyf->Data.data() + from, to - from);
    if (S16(gd, 0) >= 0) continue;  // simple glyph
    // Component records follow the 10-byte header. Each has flags and a glyph index, then
    // arguments of 4 bytes (words flag 0x0001) or 2 bytes. A scale follows: 2 bytes (0x0008), 4
    // bytes (0x0040) or 8 bytes (0x0080). The loop ends when the more-components flag 0x0020 is
    // clear or the data runs out. Component indices beyond numGlyphs are ignored.
    std::size_t p = 10;
    for (;;) {
      if (p + 4 > gd.size()) break;
      const unsigned flags = U16(gd, p);
      const unsigned comp = U16(gd, p + 2);
      if (comp < numGlyphs && !keep[comp]) {
        keep[comp] = true;
        work.push_back(comp);
      }
      p += 4 + ((flags & 0x0001) ? 4 : 2);
      if (flags & 0x0008)
        p += 2;
      else if (flags & 0x0040)
        p += 4;
      else if (flags & 0x0080)
        p += 8;
      if (!(flags & 0x0020)) break;
    }
  }

  // 2. Pack the kept outlines from the start of "glyf" in glyph order; every
  //    other glyph gets zero length. Each outline starts on a 4-byte boundary
  //    so that short offsets (stored halved) stay exact.
  std::vector<std::uint8_t> newGlyf;
  std::vector<std::uint32_t> offsets(numGlyphs + 1, 0);
  for (std::size_t g = 0; g < numGlyphs; ++g) {
    // A dropped glyph takes the same offset as the next glyph, which gives it zero length while
    // keeping every glyph index valid.
    offsets[g] = std::uint32_t(newGlyf.size());
    if (!keep[g]) continue;
    std::size_t from, to;
    glyphRange(g, from, to);
    newGlyf.insert(newGlyf.end(), glyf->Data.begin() + from, glyf->Data.begin() + to);
    while (newGlyf.size() % 4) newGlyf.push_back(0);
  }
  offsets[numGlyphs] = std::uint32_t(newGlyf.size());
  // Halved offsets must fit in 16 bits. For example, 131072 bytes of outlines would need 65536 and
  // is rejected.
  if (shortLoca && newGlyf.size() / 2 > 0xFFFF) FormatError();
  std::vector<std::uint8_t> newLoca((numGlyphs + 1) * (shortLoca ? 2 : 4));
  for (std::size_t g = 0; g <= numGlyphs; ++g) {
    if (shortLoca)
      PutU16(newLoca, 2 * g, std::uint16_t(offsets[g] / 2));
    else
      PutU32(newLoca, 4 * g, offsets[g]);
  }

  // 3. The tables to write, with new checksums for the rewritten ones.
  std::vector<TrueTypeTable> tables;
  tables.reserve(Tables.size());
  for (const TrueTypeTable& t : Tables) {
    TrueTypeTable c;
    c.Tag = t.Tag;
    c.CheckSum = t.CheckSum;
    if (t.Tag == Tag("glyf"))
      c.Data = newGlyf;
    else if (t.Tag == Tag("loca"))
      c.Data = newLoca;
    else
      c.Data = t.Data;
    // Only these three tables change, so only they get new checksums. checkSumAdjustment in "head"
    // is zeroed here and filled in once the whole file exists.
    if (t.Tag == Tag("glyf") || t.Tag == Tag("loca") || t.Tag == Tag("head")) {
      if (t.Tag == Tag("head")) PutU32(c.Data, 8, 0);
      c.CheckSum = TableCheckSum(c);
    }
    c.Length = std::uint32_t(c.Data.size());
    tables.push_back(std::move(c));
  }

  // 4. The file: the offset table, the directory sorted by tag, then the
  //    tables in source order, each on a 4-byte boundary.
  const std::size_t n = tables.size();
  std::size_t total = 12 + 16 * n;
  for (const TrueTypeTable& t : tables) total += (t.Data.size() + 3) & ~std::size_t(3);
  std::vector<std::uint8_t> out(total, 0);
  // entrySelector is the log2 of the largest power of two not above n, and searchRange is 16 times
  // that power. Example: n 11 gives 3 and 128, with rangeShift 176 - 128 = 48.
  unsigned entrySelector = 0;
  while ((2u << entrySelector) <= n) ++entrySelector;
  const unsigned searchRange = 16u << entrySelector;
  PutU32(out, 0, SfntVersion);
  PutU16(out, 4, std::uint16_t(n));
  PutU16(out, 6, std::uint16_t(searchRange));
  PutU16(out, 8, std::uint16_t(entrySelector));
  PutU16(out, 10, std::uint16_t(n * 16 - searchRange));
  std::size_t pos = 12 + 16 * n;
  for (TrueTypeTable& t : tables) {
    // Positions stay multiples of 4 because the directory takes 12 + 16n bytes and each table is
    // padded. The zero-filled buffer supplies the padding.
    if (pos % 4) throw ETrueTypeError("Align error");
    t.Offset = std::uint32_t(pos);
    std::copy(t.Data.begin(), t.Data.end(), out.begin() + pos);
    pos += (t.Data.size() + 3) & ~std::size_t(3);
  }
  std::vector<const TrueTypeTable*> byTag;
  for (const TrueTypeTable& t : tables) byTag.push_back(&t);
  std::sort(byTag.begin(), byTag.end(), [](auto a, auto b) { return a->Tag < b->Tag; });
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t e = 12 + 16 * i;
    PutU32(out, e, byTag[i]->Tag);
    PutU32(out, e + 4, byTag[i]->CheckSum);
    PutU32(out, e + 8, byTag[i]->Offset);
    PutU32(out, e + 12, byTag[i]->Length);
  }
  // The whole-file checksum is taken while checkSumAdjustment is still zero, and the field is set
  // to the fixed constant minus that sum.
  for (const TrueTypeTable& t : tables)
    if (t.Tag == Tag("head") && t.Data.size() >= 12) PutU32(out, t.Offset + 8, 0xB1B0AFBAu - CheckSum(out));
  return out;
}

TrueTypeCollection TrueTypeCollection::Load(std::span<const std::uint8_t> file, const TrueTypeWarning& warn) {
  TrueTypeCollection c;
  // Inputs shorter than 4 bytes read as 0 and end in the format error.
  const std::uint32_t first = file.size() >= 4 ? U32(file, 0) : 0;
  if (first == kTagTtcf) {
    const std::uint32_t version = U32(file, 4);
    if (version != 0x00010000 && version != 0x00020000)
      throw ETrueTypeError("Unknown font collection version");
    const std::uint32_t count = U32(file, 8);
    // The count must be non-zero and its offset list must fit after the 12-byte header. Each
    // listed offset is checked by TrueTypeFont::Load.
    if (count == 0 || count > (file.size() - 12) / 4) FormatError();
    for (std::uint32_t i = 0; i < count; ++i)
      c.Fonts.push_back(TrueTypeFont::Load(file, U32(file, 12 + 4 * i), warn));
  } else if (first == kTrueTypeVersion || first == kTagOtto) {
    c.Fonts.push_back(TrueTypeFont::Load(file, 0, warn));
  } else {
    FormatError();
  }
  return c;
}

const TrueTypeFont& TrueTypeCollection::Choose(const std::string& faceName) const {
  if (Fonts.empty()) FormatError();
  for (const TrueTypeFont& f : Fonts)
    if (f.FullName() == faceName) return f;
  // When no full name matches, the last font of the collection is used.
  return Fonts.back();
}

std::string TrueTypeFaceName(const std::string& fontName, bool bold, bool italic) {
  static const struct {
    const char* from;
    const char* to;
  } kLocalised[] = {
      {"\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF", "MS Gothic"},
      {"\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF", "MS PGothic"},
      {"\xEF\xBC\xAD\xEF\xBC\xB3 \xE6\x98\x8E\xE6\x9C\x9D", "MS Mincho"},
      {"\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE6\x98\x8E\xE6\x9C\x9D", "MS PMincho"},
      {"\xE3\x83\xA1\xE3\x82\xA4\xE3\x83\xAA\xE3\x82\xAA", "Meiryo"},
  };
  std::string name = fontName;
  // Only an exact match with one of the listed names is replaced.
  for (const auto& l : kLocalised)
    if (name == l.from) name = l.to;
  // Style words are appended in this order, for example ("Serif", true, true) becomes "Serif Bold
  // Italic".
  if (bold) name += " Bold";
  if (italic) name += " Italic";
  return name;
}

}  // namespace lapora
