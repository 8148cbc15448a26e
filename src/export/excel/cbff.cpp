/*
 * Builds a compound file (the sector-based container with the D0 CF 11 E0 signature) from a tree
 * of named entries and writes it out. TBlockStream is a growable byte buffer measured in
 * power-of-two blocks, with little-endian integer writes and patches. TCbffDir holds an entry's
 * children and either its bytes or a source callback with a declared size. TCbffStream pairs
 * sector bytes with the allocation-table chain that links them, and can reserve room for sourced
 * streams that are read only when emitted. TCbffDocument::Assemble numbers the entries, links
 * siblings, writes the directory, places each stream, then appends the allocation table with its
 * index sectors and fills the 512-byte header; Emit then sends the header and all sectors to a
 * sink.
 */
#include "export/excel/cbff.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/error.h"
#include "base/strings.h"

namespace lapora {

namespace {

// Shifts 1 to 12 allow block sizes from 2 to 4096 bytes.
constexpr int kMinShift = 1;
constexpr int kMaxShift = 12;
constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kDirEntrySize = 128;
constexpr std::size_t kMaxNameChars = 31;
constexpr std::uint32_t kHeaderFatSlots = 109;  // table sector numbers kept in the header
// A sector of 512 bytes holds 128 four-byte table entries.
constexpr std::uint32_t kEntriesPerSector = 128;
constexpr std::uint32_t kDifEntries = 127;  // per index sector; the last slot links to the next one

// Only the low `bytes` bytes are stored, lowest first: 0x1234 with 2 bytes gives 34 12.
void PutLE(std::uint8_t* p, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The order readers search a directory in: shorter names first, then by
// upper-cased UTF-16 code units.
bool NameLess(const std::u16string& a, const std::u16string& b) {
  // Only ASCII a-z are folded, so "book" and "BOOK" compare equal, and "Book" sorts before
  // "Workbook" because it is shorter.
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return x < y;
  }
  return false;
}

// Numbers entries in pre-order, so the root is entry 0 and entry i's directory record starts at i
// * 128.
void Flatten(TCbffDir& dir, std::vector<TCbffDir*>& out) {
  dir.EntryNumber = static_cast<std::int64_t>(out.size());
  out.push_back(&dir);
  for (const auto& child : dir.Children()) Flatten(*child, out);
}

// The directory's size fields are 32 bits wide.
std::uint32_t CheckedSize(std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max())
    throw EStreamError("The compound file cannot hold a stream of " + std::to_string(n) + " bytes");
  return static_cast<std::uint32_t>(n);
}

}  // namespace

// ---------------------------------------------------------------------------
// TBlockStream

TBlockStream::TBlockStream(int shift) : shift_(shift) {
  if (shift < kMinShift || shift > kMaxShift)
    throw Exception(std::to_string(shift) + " is out of bounds [" + std::to_string(kMinShift) + ", " +
                    std::to_string(kMaxShift) + "]");
}

void TBlockStream::PadToBlock(std::uint8_t fill) {
  // The block size is a power of two, so the mask gives the remainder: 700 bytes in 512-byte
  // blocks leave 188, and 324 fill bytes are added.
  const std::size_t rem = bytes_.size() & (BlockSize() - 1);
  if (rem != 0) bytes_.insert(bytes_.end(), BlockSize() - rem, fill);
}

void TBlockStream::WriteRepeated(std::uint8_t value, std::size_t count) {
  bytes_.insert(bytes_.end(), count, value);
}

void TBlockStream::Write(const void* data, std::size_t length) {
  if (length == 0) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + length);
}

std::size_t TBlockStream::WriteInt(std::uint32_t value, int bytes) {
  if (bytes < 1 || bytes > 4) throw Exception("Assertion failure");
  const std::size_t pos = bytes_.size();
  bytes_.resize(pos + bytes);
  PutLE(bytes_.data() + pos, value, bytes);
  return pos;
}

void TBlockStream::PatchInt(std::size_t pos, std::uint32_t value, int bytes) {
  // pos is tested against the size before the subtraction, so the subtraction cannot wrap.
  if (bytes < 1 || bytes > 4 || pos > bytes_.size() || bytes_.size() - pos < static_cast<std::size_t>(bytes))
    throw Exception("Assertion failure");
  PutLE(bytes_.data() + pos, value, bytes);
}

// ---------------------------------------------------------------------------
// TCbffDir

TCbffDir::TCbffDir(std::u16string_view name, TCbffDir* parent)
    : name_(name.substr(0, kMaxNameChars)), data_(TCbffDocument::kSectorShift), parent_(parent) {}

TCbffDir* TCbffDir::AddChild(std::u16string_view name) {
  auto child = std::make_unique<TCbffDir>(name, this);
  TCbffDir* result = child.get();
  // next_sibling_ follows insertion order; the directory's sibling links are built separately in
  // Assemble.
  if (!children_.empty()) children_.back()->next_sibling_ = result;
  children_.push_back(std::move(child));
  return result;
}

void TCbffDir::SetSource(std::uint64_t size, TCbffSource source) {
  data_.Clear();
  sourceSize_ = size;
  source_ = std::move(source);
}

std::uint8_t TCbffDir::ObjectType() const {
  // Type 5 is the root, 1 a storage with children, 2 a stream.
  if (parent_ == nullptr) return 5;
  if (!children_.empty()) return 1;
  // A childless entry is a stream even when it is empty: readers skip
  // entries of type 0, so an empty stream would vanish from the file.
  return 2;
}

// ---------------------------------------------------------------------------
// TCbffStream

TCbffStream::TCbffStream(int sector_shift) : data_(sector_shift), table_(2) {}

std::uint32_t TCbffStream::AppendChain(const void* data, std::size_t length) {
  // An empty stream takes no sector; its start is end-of-chain.
  if (length == 0) return kCbffEndOfChain;
  const std::uint32_t first = SectorCount();
  data_.Write(data, length);
  data_.PadToBlock(0xFF);
  const std::uint32_t last = SectorCount();
  // Each sector points to the next and the last ends the chain: three sectors from 10 add 11, 12,
  // end-of-chain.
  for (std::uint32_t s = first; s + 1 < last; ++s) table_.WriteInt(s + 1, 4);
  table_.WriteInt(kCbffEndOfChain, 4);
  return first;
}

std::uint32_t TCbffStream::AppendSource(std::uint64_t length, const TCbffSource* source) {
  if (length == 0) return kCbffEndOfChain;
  const std::uint32_t first = SectorCount();
  // Rounded up: 1000 bytes in 512-byte sectors need 2.
  const std::uint64_t sectors = (length + data_.BlockSize() - 1) >> data_.Shift();
  // The top values of the sector numbers are kept for the table's special markers.
  if (first + sectors > std::numeric_limits<std::uint32_t>::max() - 16)
    throw EStreamError("The compound file is too large");
  // Only the position is recorded; the source's bytes are pulled in by Emit, and the chain below
  // spans the sectors reserved here.
  holes_.push_back({data_.Size(), length, source});
  sourceSectors_ += sectors;
  const std::uint32_t last = SectorCount();
  for (std::uint32_t s = first; s + 1 < last; ++s) table_.WriteInt(s + 1, 4);
  table_.WriteInt(kCbffEndOfChain, 4);
  return first;
}

void TCbffStream::Emit(const TCbffSink& sink) const {
  std::size_t at = 0;
  for (const Hole& h : holes_) {
    // The held bytes up to the hole come first, then the source's bytes, then fill up to the block
    // end.
    if (h.At > at) sink(data_.Data() + at, h.At - at);
    at = h.At;
    std::uint64_t written = 0;
    (*h.Source)([&](const std::uint8_t* p, std::size_t n) {
      written += n;
      // Checked while streaming, so a source that runs long stops before it shifts every later
      // sector.
      if (written > h.Length) throw EStreamError("A stream of the compound file grew while it was written");
      sink(p, n);
    });
    if (written != h.Length) throw EStreamError("A stream of the compound file shrank while it was written");
    // Fill to the block end: 1000 bytes in 512-byte blocks get 24 bytes of 0xFF.
    const std::size_t pad = std::size_t(-h.Length & (data_.BlockSize() - 1));
    if (pad) {
      const std::vector<std::uint8_t> ff(pad, 0xFF);
      sink(ff.data(), pad);
    }
  }
  if (data_.Size() > at) sink(data_.Data() + at, data_.Size() - at);
}

// ---------------------------------------------------------------------------
// TCbffDocument

TCbffDocument::TCbffDocument() : root_(u"Root Entry", nullptr) {}

void TCbffDocument::Assemble(std::uint8_t* header, TCbffStream& fat) {
  TCbffStream mini(kMiniSectorShift);
  TBlockStream dir(kSectorShift);

  // Header fields: minor version 0x3E, major version 3, byte-order mark 0xFFFE, the sector and
  // mini-sector shifts, and the mini-stream cutoff.
  std::memset(header, 0, kHeaderSize);
  static constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(header, kSignature, sizeof kSignature);
  PutLE(header + 0x18, 0x003E, 2);
  PutLE(header + 0x1A, 3, 2);
  PutLE(header + 0x1C, 0xFFFE, 2);
  PutLE(header + 0x1E, kSectorShift, 2);
  PutLE(header + 0x20, kMiniSectorShift, 2);
  PutLE(header + 0x38, kMiniStreamCutoff, 4);

  std::vector<TCbffDir*> entries;
  Flatten(root_, entries);
  // Links and starts are reset because Emit may assemble the same tree more than once.
  for (TCbffDir* e : entries) {
    e->StartSector = kCbffEndOfChain;
    e->LeftSibling = e->RightSibling = e->Child = kCbffNoStream;
  }

  // Siblings form a chain through their left links, from the largest name
  // (the parent's child) down to the smallest, so that a search by name
  // descending to the left always finds the entry. For names added in
  // ascending order (the workbook's streams) this is the order of insertion.
  for (TCbffDir* e : entries) {
    std::vector<TCbffDir*> kids;
    for (const auto& c : e->Children()) kids.push_back(c.get());
    if (kids.empty()) continue;
    // Example: children "A", "BB", "CCC" sort in that order; CCC's left link is BB, BB's is A, the
    // parent points to CCC, and no right links are set.
    std::stable_sort(kids.begin(), kids.end(),
                     [](const TCbffDir* a, const TCbffDir* b) { return NameLess(a->Name(), b->Name()); });
    for (std::size_t i = 1; i < kids.size(); ++i)
      kids[i]->LeftSibling = static_cast<std::uint32_t>(kids[i - 1]->EntryNumber);
    e->Child = static_cast<std::uint32_t>(kids.back()->EntryNumber);
  }

  auto write_entry = [&dir](std::u16string_view name, std::uint8_t type, std::uint32_t left,
                            std::uint32_t right, std::uint32_t child) {
    std::uint8_t rec[kDirEntrySize] = {};
    for (std::size_t i = 0; i < name.size(); ++i) PutLE(rec + 2 * i, name[i], 2);
    // The stored length counts the terminating zero: "Workbook" gives 18 bytes.
    PutLE(rec + 0x40, static_cast<std::uint32_t>((name.size() + 1) * 2), 2);
    rec[0x42] = type;
    // The entry's colour byte is 1 for every entry.
    rec[0x43] = 1;
    PutLE(rec + 0x44, left, 4);
    PutLE(rec + 0x48, right, 4);
    PutLE(rec + 0x4C, child, 4);
    // The start sector is set to end-of-chain here and patched once the streams are placed.
    PutLE(rec + 0x74, kCbffEndOfChain, 4);
    dir.Write(rec, sizeof rec);
  };
  for (TCbffDir* e : entries)
    write_entry(e->Name(), e->ObjectType(), e->LeftSibling, e->RightSibling, e->Child);

  // Padding records up to the end of the directory sector, numbered down to 0.
  const std::size_t missing =
      (dir.BlockSize() - (dir.Size() & (dir.BlockSize() - 1))) & (dir.BlockSize() - 1);
  for (std::size_t n = missing / kDirEntrySize; n > 0; --n) {
    const std::u16string name = Utf8ToUtf16("Stub" + std::to_string(n - 1));
    write_entry(name, 5, kCbffNoStream, kCbffNoStream, kCbffNoStream);
  }

  // Stream contents: small ones into the mini stream, the others into sectors.
  std::vector<std::uint32_t> sizes(entries.size(), 0);
  // Starts at 1 to skip the root, whose start and size describe the mini stream.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    TCbffDir* e = entries[i];
    if (e->ObjectType() != 2) continue;
    const std::uint32_t size = CheckedSize(e->Size());
    sizes[i] = size;
    if (!e->Source()) {
      e->StartSector =
          size < kMiniStreamCutoff ? mini.AppendChain(e->Data().Bytes()) : fat.AppendChain(e->Data().Bytes());
    } else if (size >= kMiniStreamCutoff) {
      // Large sourced streams are not read here; Emit reads them into their holes.
      e->StartSector = fat.AppendSource(size, &e->Source());
    } else {
      // A small one goes into the mini stream: it is read now.
      std::vector<std::uint8_t> bytes;
      e->Source()([&](const std::uint8_t* p, std::size_t n) { bytes.insert(bytes.end(), p, p + n); });
      if (bytes.size() != size)
        throw EStreamError("A stream of the compound file has not the size it was given");
      e->StartSector = mini.AppendChain(bytes);
    }
  }
  // The mini stream itself lives in regular sectors, reached through the root entry.
  if (!mini.Sectors().Empty()) {
    entries[0]->StartSector = fat.AppendChain(mini.Sectors().Bytes());
    sizes[0] = CheckedSize(mini.Sectors().Size());
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    dir.PatchInt(i * kDirEntrySize + 0x74, entries[i]->StartSector, 4);
    dir.PatchInt(i * kDirEntrySize + 0x78, sizes[i], 4);
  }

  PutLE(header + 0x30, fat.AppendChain(dir.Bytes()), 4);
  if (!mini.Table().Empty()) {
    PutLE(header + 0x3C, fat.AppendChain(mini.Table().Bytes()), 4);
    const std::size_t n = mini.Table().Size();
    // The count of mini-table sectors rounds up: 600 bytes need 2.
    PutLE(header + 0x40, static_cast<std::uint32_t>(n / 512 + (n % 512 != 0 ? 1 : 0)), 4);
  } else {
    PutLE(header + 0x3C, kCbffEndOfChain, 4);
    PutLE(header + 0x40, 0, 4);
  }

  // The allocation table's own sectors (T) and index sectors (D) follow the
  // data; each needs an entry in the table itself.
  const std::uint64_t used = fat.SectorCount();
  // Grows the table until it can address the data, itself and its index sectors: for 1000 used
  // sectors, 7 table sectors hold 896 entries and 8 hold 1024, so t is 8 and d is 0.
  std::uint64_t t = 1, d = 0;
  for (;;) {
    d = t > kHeaderFatSlots ? (t - kHeaderFatSlots + kDifEntries - 1) / kDifEntries : 0;
    if (used + t + d <= t * kEntriesPerSector) break;
    ++t;
  }
  if (used + t + d > std::numeric_limits<std::uint32_t>::max() - 16)
    throw EStreamError("The compound file is too large");
  const auto first_fat = static_cast<std::uint32_t>(used);
  const auto first_dif = static_cast<std::uint32_t>(used + t);
  // The table marks its own sectors and the index sectors with their special values.
  for (std::uint64_t i = 0; i < t; ++i) fat.Table().WriteInt(kCbffFatSect, 4);
  for (std::uint64_t i = 0; i < d; ++i) fat.Table().WriteInt(kCbffDifSect, 4);

  PutLE(header + 0x2C, static_cast<std::uint32_t>(t), 4);
  // The table follows the data sectors, padded with 0xFF, so the first table sector is numbered
  // `used`.
  fat.Sectors().Write(fat.Table().Bytes());
  fat.Sectors().PadToBlock(0xFF);
  // The header lists the first 109 table sectors; unused slots are marked free.
  for (std::uint32_t i = 0; i < kHeaderFatSlots; ++i)
    PutLE(header + 0x4C + 4 * i, i < t ? first_fat + i : kCbffFreeSect, 4);
  if (d == 0) {
    PutLE(header + 0x44, kCbffEndOfChain, 4);
    PutLE(header + 0x48, 0, 4);
  } else {
    PutLE(header + 0x44, first_dif, 4);
    PutLE(header + 0x48, static_cast<std::uint32_t>(d), 4);
    TBlockStream& out = fat.Sectors();
    std::uint32_t next = kHeaderFatSlots;
    for (std::uint32_t k = 0; k < d; ++k) {
      // Each index sector lists 127 further table sectors and ends with the number of the next
      // index sector, or free for the last.
      for (std::uint32_t j = 0; j < kDifEntries; ++j, ++next)
        out.WriteInt(next < t ? first_fat + next : kCbffFreeSect, 4);
      out.WriteInt(k + 1 < d ? first_dif + k + 1 : kCbffFreeSect, 4);
    }
  }
}

// Assemble runs on every call, so a sourced stream is read again each time.
void TCbffDocument::Emit(const TCbffSink& sink) {
  std::uint8_t header[kHeaderSize];
  TCbffStream fat(kSectorShift);
  Assemble(header, fat);
  sink(header, kHeaderSize);
  fat.Emit(sink);
}

std::vector<std::uint8_t> TCbffDocument::WriteDocument() {
  std::vector<std::uint8_t> file;
  Emit([&](const std::uint8_t* p, std::size_t n) { file.insert(file.end(), p, p + n); });
  return file;
}

void TCbffDocument::WriteDocument(std::ostream& target) {
  Emit([&](const std::uint8_t* p, std::size_t n) {
    target.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
    // A failed write stops the output at once instead of continuing into a broken stream.
    if (!target) throw EStreamError("Cannot write the compound file");
  });
}

}  // namespace lapora
