/*
 * Stores dataset rows as compact byte encodings in a list of chunks, with one index entry per row
 * giving its chunk and its offset. Append encodes a row into the newest chunk; once that chunk
 * reaches kChunkBytes, the next Append seals it. Sealing moves the oldest chunks into an unnamed
 * temporary file while the resident bytes exceed the budget. Read looks the row up in the index,
 * gets the chunk's bytes from memory or from a two-slot cache filled from the file, and decodes
 * them with a bounds-checked Reader that throws EDatabaseError on damaged data. Clear drops the
 * chunks, the index, the cache and the file together.
 */
#include "platform/db/row_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/temp_file.h"
#include "platform/db/db.h"

namespace lapora {

namespace {

// Kind bytes of the encoding.
enum : std::uint8_t {
  // The kind values follow declaration order from zero. Encode writes them and Decode matches them
  // by name, and encoded bytes never outlive the store, so the order only has to agree within one
  // build.
  kEmpty,
  kNull,
  kFalse,
  kTrue,
  kOrdinal,   // VarType low byte, then the zigzag varint
  kDouble,    // 8 bytes
  kSingle,    // 8 bytes (kept as double)
  kDate,      // 8 bytes
  kCurrency,  // zigzag varint of the scaled value
  kString,    // varint length, bytes
  kWide,      // varint count of UTF-16 units, 2 bytes each
};

// Little-endian base-128: seven bits per byte, with the high bit set on every byte but the last.
// For example, 300 is written as 0xAC 0x02.
void PutVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Interleaves signs so that small magnitudes stay short as varints: 0→0, -1→1, 1→2, -2→3.
std::uint64_t Zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

std::int64_t Unzigzag(std::uint64_t v) {
  // Undoes Zigzag, for example 3→-2 and 2→1.
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

// The eight bytes are copied in the host's byte order; they are only ever read back by
// Reader::Double in the same process.
void PutDouble(std::string& out, double d) {
  char b[8];
  std::memcpy(b, &d, 8);
  out.append(b, 8);
}

// Appends one value as its kind byte followed by that kind's payload; Decode must read the cases
// back in exactly this layout.
void Encode(std::string& out, const Variant& v) {
  switch (v.Type()) {
    case VarType::Empty:
      out.push_back(static_cast<char>(kEmpty));
      return;
    case VarType::Null:
      out.push_back(static_cast<char>(kNull));
      return;
    case VarType::Boolean:
      out.push_back(static_cast<char>(v.RawBool() ? kTrue : kFalse));
      return;
    case VarType::Double:
      out.push_back(static_cast<char>(kDouble));
      PutDouble(out, v.RawDouble());
      return;
    // Widened to double here and narrowed back to float in Decode; a float survives that round
    // trip unchanged.
    case VarType::Single:
      out.push_back(static_cast<char>(kSingle));
      PutDouble(out, v.RawDouble());
      return;
    case VarType::Date:
      out.push_back(static_cast<char>(kDate));
      PutDouble(out, v.RawDouble());
      return;
    case VarType::Currency:
      out.push_back(static_cast<char>(kCurrency));
      // The currency's integer from RawInt is zigzagged, so negative amounts stay as short as
      // positive ones.
      PutVarint(out, Zigzag(v.RawInt()));
      return;
    case VarType::String: {
      const std::string& s = v.RawString();
      out.push_back(static_cast<char>(kString));
      // The length is a byte count, so the text needs no terminator and may hold zero bytes.
      PutVarint(out, s.size());
      out.append(s);
      return;
    }
    case VarType::UString: {
      const std::u16string& s = v.RawWideString();
      out.push_back(static_cast<char>(kWide));
      // The count is in UTF-16 units; each unit is then written as two bytes in host order.
      PutVarint(out, s.size());
      out.append(reinterpret_cast<const char*>(s.data()), s.size() * 2);
      return;
    }
    default:
      // Only the low byte of the VarType is kept; Ordinal in Decode turns that byte back into the
      // matching integer Variant.
      if (v.IsOrdinal()) {
        out.push_back(static_cast<char>(kOrdinal));
        out.push_back(static_cast<char>(static_cast<std::uint16_t>(v.Type())));
        PutVarint(out, Zigzag(v.RawInt()));
        return;
      }
      // Objects and arrays never come from a server; keep their text.
      Encode(out, Variant(v.ToString()));
      return;
  }
}

// A cursor over [p, end) of one chunk. Each read checks the remaining length first and throws
// EDatabaseError instead of running past the buffer.
class Reader {
 public:
  Reader(const char* p, const char* end) : p_(p), end_(end) {}
  std::uint8_t Byte() {
    Need(1);
    return static_cast<std::uint8_t>(*p_++);
  }
  // A varint takes at most ten bytes (shifts 0 to 63); if the tenth byte still has its high bit
  // set, the loop ends and the data counts as damaged.
  std::uint64_t Varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      std::uint8_t b = Byte();
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
    Corrupt();
  }
  double Double() {
    Need(8);
    double d;
    std::memcpy(&d, p_, 8);
    p_ += 8;
    return d;
  }
  // The view points into the chunk buffer; Need has already proved that n fits, so the cast to
  // size_t cannot cut it short.
  std::string_view Bytes(std::uint64_t n) {
    Need(n);
    std::string_view s(p_, static_cast<std::size_t>(n));
    p_ += n;
    return s;
  }

 private:
  // The remaining length is compared as uint64, so a huge n read from damaged data cannot wrap
  // around and pass the check.
  void Need(std::uint64_t n) {
    if (static_cast<std::uint64_t>(end_ - p_) < n) Corrupt();
  }
  [[noreturn]] static void Corrupt() { throw EDatabaseError("The dataset's row cache is damaged"); }
  const char* p_;
  const char* end_;
};

// Rebuilds an integer Variant of the stored type by narrowing the value back, e.g. type Byte with
// i = 200 gives uint8 200; any other type byte gives long long.
Variant Ordinal(std::uint8_t type, std::int64_t i) {
  switch (static_cast<VarType>(type)) {
    case VarType::ShortInt:
      return Variant(static_cast<std::int8_t>(i));
    case VarType::Byte:
      return Variant(static_cast<std::uint8_t>(i));
    case VarType::SmallInt:
      return Variant(static_cast<std::int16_t>(i));
    case VarType::Word:
      return Variant(static_cast<std::uint16_t>(i));
    case VarType::Integer:
      return Variant(static_cast<int>(i));
    case VarType::LongWord:
      return Variant(static_cast<unsigned>(i));
    case VarType::UInt64:
      return Variant(static_cast<unsigned long long>(i));
    default:
      return Variant(static_cast<long long>(i));
  }
}

// Reads one kind byte and its payload. Any byte outside the kinds Encode writes is treated as
// damage.
Variant Decode(Reader& r) {
  switch (r.Byte()) {
    case kEmpty:
      return Variant();
    case kNull:
      return Variant::Null();
    case kFalse:
      return Variant(false);
    case kTrue:
      return Variant(true);
    case kOrdinal: {
      std::uint8_t t = r.Byte();
      return Ordinal(t, Unzigzag(r.Varint()));
    }
    case kDouble:
      return Variant(r.Double());
    case kSingle:
      return Variant(static_cast<float>(r.Double()));
    case kDate:
      return Variant::FromDate(r.Double());
    case kCurrency:
      return Variant(Currency{Unzigzag(r.Varint())});
    case kString:
      return Variant(r.Bytes(r.Varint()));
    case kWide: {
      std::uint64_t n = r.Varint();
      std::string_view b = r.Bytes(n * 2);
      // The string is sized first and then filled with the 2n bytes that Bytes has already
      // checked.
      std::u16string s(static_cast<std::size_t>(n), u'\0');
      std::memcpy(s.data(), b.data(), b.size());
      return Variant(std::move(s));
    }
    default:
      throw EDatabaseError("The dataset's row cache is damaged");
  }
}

// The message takes errno's text, so callers must reach this before anything else can change
// errno.
[[noreturn]] void FileError(const char* what) {
  throw EDatabaseError(std::string("Cannot ") + what +
                       " the dataset's row cache file: " + std::strerror(errno));
}

// Opens a new, empty file for reading and writing in folder (see
// SetTempFolder). The file is made without a name where the file system
// allows it; elsewhere its name is removed at once. Either way it goes away
// with the descriptor.
int OpenUnnamedFile(const std::string& wanted) {
  namespace fs = std::filesystem;
  // The error_code overloads report failure without throwing; on failure they give an empty path,
  // which the next two lines replace.
  std::error_code ec;
  std::string folder = wanted;
  if (folder.empty() || !fs::is_directory(folder, ec)) folder = fs::temp_directory_path(ec).string();
  if (folder.empty()) folder = "/tmp";
  // With O_TMPFILE the path names a folder, and the kernel makes a nameless file inside it with
  // mode 0600.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // These errors mean the folder or file system cannot take O_TMPFILE, so a named file is tried;
  // any other error is final.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) FileError("create");
  if (folder.back() != '/') folder += '/';
  std::string path = folder + "frXXXXXX";
  // mkostemp fills in the X's, creates the file exclusively, and returns its descriptor.
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) FileError("create");
  // The name is removed at once; the open descriptor keeps the data alive until it is closed.
  if (::unlink(path.c_str()) != 0) {
    // close and the second unlink may overwrite errno, so the original error is saved and restored
    // for FileError's message.
    const int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = e;
    FileError("remove");
  }
  return fd;
}

}  // namespace

// Nothing is allocated and no file is made until rows arrive and outgrow the budget.
DbRowStore::DbRowStore(std::size_t budget) : budget_(budget) {}

DbRowStore::~DbRowStore() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns the store to its empty state but keeps budget_ and folder_.
void DbRowStore::Clear() {
  chunks_.clear();
  chunks_.shrink_to_fit();
  index_.clear();
  index_.shrink_to_fit();
  resident_ = 0;
  first_resident_ = 0;
  // Slots are emptied and their buffers freed, so a stale chunk number cannot match a chunk
  // appended later.
  for (CacheSlot& s : cache_) {
    s.chunk = UINT32_MAX;
    std::string().swap(s.data);
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  file_end_ = 0;
}

// Rows never span chunks: a chunk is sealed only before a row is added, so a chunk may end
// somewhat past kChunkBytes.
void DbRowStore::Append(const std::vector<Variant>& row) {
  if (chunks_.empty() || chunks_.back().data.size() >= kChunkBytes) SealChunk();
  Chunk& c = chunks_.back();
  const std::size_t before = c.data.size();  // below kChunkBytes: the chunk was sealed otherwise
  // The index entry is pushed before encoding so that a failure below can pop it together with the
  // bytes.
  index_.push_back(
      Location{static_cast<std::uint32_t>(chunks_.size() - 1), static_cast<std::uint32_t>(before)});
  // The value count comes first; Read sizes the output row from it.
  PutVarint(c.data, row.size());
  for (const Variant& v : row) Encode(c.data, v);
  // Past UINT32_MAX the size no longer fits Chunk::size, so the row's bytes and its index entry
  // are rolled back before the throw.
  if (c.data.size() > UINT32_MAX) {
    c.data.resize(before);
    index_.pop_back();
    throw EDatabaseError("A row is too large for the dataset's row cache");
  }
  // The size is kept apart from data because data is emptied on spilling, and ChunkData reads
  // exactly this many bytes back.
  c.size = static_cast<std::uint32_t>(c.data.size());
  resident_ += c.data.size() - before;
}

// Closes the current chunk, spills old chunks while over budget, then starts a new one.
void DbRowStore::SealChunk() {
  if (!chunks_.empty()) {
    Chunk& last = chunks_.back();
    // Exact size: the reserve of a growing string is not kept for good.
    resident_ -= last.data.size();
    last.data.shrink_to_fit();
    resident_ += last.data.size();
    while (resident_ > budget_ && first_resident_ + 1 < chunks_.size()) SpillOldest();
  }
  // Keeps every chunk index below UINT32_MAX, which the cache slots use to mean "no chunk".
  if (chunks_.size() >= UINT32_MAX - 1) throw EDatabaseError("Too many rows for the dataset's row cache");
  chunks_.emplace_back();
  // Capacity beyond kChunkBytes lets a row that crosses the limit usually grow in place without
  // reallocation.
  chunks_.back().data.reserve(kChunkBytes + 256);
}

// Chunks are spilled strictly oldest first, so exactly those below first_resident_ are on disk,
// stored one after another in the file.
void DbRowStore::SpillOldest() {
  // The file is created on the first spill, in the folder set at that moment.
  if (fd_ < 0) fd_ = OpenUnnamedFile(folder_);
  Chunk& c = chunks_[first_resident_];
  // A failed write throws before any field changes, so the chunk stays resident and the counters
  // stay consistent.
  if (!WriteAllAt(fd_, c.data.data(), c.data.size(), file_end_)) FileError("write");
  c.file_pos = file_end_;
  file_end_ += c.data.size();
  c.on_disk = true;
  resident_ -= c.data.size();
  // Swapped, not assigned: assigning an empty string keeps the old buffer.
  std::string().swap(c.data);
  ++first_resident_;
}

// Returns the chunk's bytes from memory, or from a cache slot filled from the file; a returned
// slot can be overwritten by the next call for a spilled chunk.
const std::string& DbRowStore::ChunkData(std::uint32_t ci) {
  Chunk& c = chunks_[ci];
  if (!c.on_disk) return c.data;
  for (CacheSlot& s : cache_)
    if (s.chunk == ci) return s.data;
  // The two slots are filled in turn, so the two most recently read chunks stay cached.
  CacheSlot& s = cache_[next_slot_];
  next_slot_ = (next_slot_ + 1) % 2;
  // The slot is marked empty before the read, so a failed read cannot leave it claiming a chunk
  // with partial bytes.
  s.chunk = UINT32_MAX;
  s.data.resize(c.size);
  if (!ReadAllAt(fd_, s.data.data(), c.size, c.file_pos)) FileError("read");
  s.chunk = ci;
  return s.data;
}

// Decodes row i by looking up its chunk and offset, then reading the value count and that many
// values.
void DbRowStore::Read(std::size_t i, std::vector<Variant>& row) {
  // at() throws std::out_of_range when i is not below Size().
  const Location loc = index_.at(i);
  const std::string& data = ChunkData(loc.chunk);
  if (loc.offset > data.size()) throw EDatabaseError("The dataset's row cache is damaged");
  Reader r(data.data() + loc.offset, data.data() + data.size());
  const std::uint64_t n = r.Varint();
  // Every value takes at least one byte, so a count larger than the chunk itself can only come
  // from damage; this check runs before the resize allocates.
  if (n > data.size()) throw EDatabaseError("The dataset's row cache is damaged");
  row.resize(static_cast<std::size_t>(n));
  for (Variant& v : row) v = Decode(r);
}

}  // namespace lapora
