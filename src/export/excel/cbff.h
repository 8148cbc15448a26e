// Compound file writer (version 3, 512-byte sectors): the container that
// holds a binary workbook and its document properties. The file is assembled
// in memory and written in one pass by TCbffDocument::WriteDocument; a large
// stream may instead come from a source that writes it at that moment, so
// that it is never held in memory as a whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lapora {

// Special sector numbers of the allocation tables and directory links.
inline constexpr std::uint32_t kCbffDifSect = 0xFFFFFFFC;
inline constexpr std::uint32_t kCbffFatSect = 0xFFFFFFFD;
inline constexpr std::uint32_t kCbffEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kCbffFreeSect = 0xFFFFFFFF;
inline constexpr std::uint32_t kCbffNoStream = 0xFFFFFFFF;

// Takes the bytes of a file or stream, in order.
using TCbffSink = std::function<void(const std::uint8_t* data, std::size_t n)>;
// Writes the content of a stream into the sink.
using TCbffSource = std::function<void(const TCbffSink& sink)>;

// A growable byte buffer organised in blocks of 2^shift bytes (shift 1..12).
// Integers are written little-endian.
class TBlockStream {
 public:
  explicit TBlockStream(int shift);  // raises "%d is out of bounds [%d, %d]" for a bad shift

  std::size_t BlockSize() const { return std::size_t{1} << shift_; }
  int Shift() const { return shift_; }
  std::size_t Size() const { return bytes_.size(); }
  bool Empty() const { return bytes_.empty(); }
  // Number of complete blocks (size div block size).
  std::size_t BlockCount() const { return bytes_.size() >> shift_; }

  // Pads up to the next block boundary with `fill` (nothing when on a boundary).
  void PadToBlock(std::uint8_t fill);
  void WriteRepeated(std::uint8_t value, std::size_t count);
  void Write(const void* data, std::size_t length);
  void Write(std::span<const std::uint8_t> data) { Write(data.data(), data.size()); }
  // Writes the low `bytes` (1..4) bytes of `value`; returns where they went.
  std::size_t WriteInt(std::uint32_t value, int bytes);
  // Overwrites a field written before (1..4 bytes at `pos`).
  void PatchInt(std::size_t pos, std::uint32_t value, int bytes);
  // Takes `bytes` as the whole content, without copying (a serialized
  // stream handed to a directory entry).
  void Adopt(std::vector<std::uint8_t>&& bytes) { bytes_ = std::move(bytes); }
  void Reserve(std::size_t n) { bytes_.reserve(n); }
  void Clear() { bytes_.clear(); }

  const std::uint8_t* Data() const { return bytes_.data(); }
  std::span<const std::uint8_t> Bytes() const { return bytes_; }

 private:
  int shift_;
  std::vector<std::uint8_t> bytes_;
};

// One directory entry of the compound file and its subtree. A childless entry
// with data is a stream, one with children a storage.
class TCbffDir {
 public:
  TCbffDir(std::u16string_view name, TCbffDir* parent);
  TCbffDir(const TCbffDir&) = delete;
  TCbffDir& operator=(const TCbffDir&) = delete;

  // Creates a child after the current last one and returns it; the caller
  // writes the stream content into its Data().
  TCbffDir* AddChild(std::u16string_view name);

  // Only the first 31 characters of a name are stored.
  const std::u16string& Name() const { return name_; }
  TBlockStream& Data() { return data_; }
  const TBlockStream& Data() const { return data_; }
  // The content comes from `source` when the document is written, instead
  // of Data(): exactly `size` bytes (other counts raise EStreamError then).
  void SetSource(std::uint64_t size, TCbffSource source);
  const TCbffSource& Source() const { return source_; }
  // Bytes of the content: of the source, or of Data().
  std::uint64_t Size() const { return source_ ? sourceSize_ : data_.Size(); }
  TCbffDir* Parent() const { return parent_; }
  TCbffDir* NextSibling() const { return next_sibling_; }
  const std::vector<std::unique_ptr<TCbffDir>>& Children() const { return children_; }

  // Filled while the document is written.
  std::uint8_t Colour = 1;  // black, never changed
  std::uint32_t StartSector = kCbffEndOfChain;
  std::uint32_t LeftSibling = kCbffNoStream;
  std::uint32_t RightSibling = kCbffNoStream;
  std::uint32_t Child = kCbffNoStream;
  std::int64_t EntryNumber = -1;

  // Object type: 5 root, 1 storage, 2 stream, 0 an empty childless entry.
  std::uint8_t ObjectType() const;

 private:
  std::u16string name_;
  TBlockStream data_;
  TCbffSource source_;
  std::uint64_t sourceSize_ = 0;
  std::vector<std::unique_ptr<TCbffDir>> children_;
  TCbffDir* parent_;
  TCbffDir* next_sibling_ = nullptr;
};

// A sector allocator: data sectors and their allocation table (one 32-bit
// entry per sector, holding the next sector of its chain).
class TCbffStream {
 public:
  explicit TCbffStream(int sector_shift);

  // Appends `data` as a new chain of sectors, the last one padded with 0xFF,
  // and returns the number of its first sector. An empty `data` allocates
  // nothing and returns ENDOFCHAIN.
  std::uint32_t AppendChain(const void* data, std::size_t length);
  std::uint32_t AppendChain(std::span<const std::uint8_t> data) {
    return AppendChain(data.data(), data.size());
  }
  // The same for `length` bytes that `source` writes when the sectors are
  // written out (see Emit); the source must outlive this object.
  std::uint32_t AppendSource(std::uint64_t length, const TCbffSource* source);

  // The sectors held in memory: all of them unless sources were appended.
  TBlockStream& Sectors() { return data_; }
  const TBlockStream& Sectors() const { return data_; }
  TBlockStream& Table() { return table_; }
  const TBlockStream& Table() const { return table_; }
  std::uint32_t SectorCount() const {
    return static_cast<std::uint32_t>(data_.BlockCount() + sourceSectors_);
  }
  // Hands every sector to `sink` in order, the sources' ones included.
  void Emit(const TCbffSink& sink) const;

 private:
  struct Hole {
    std::size_t At;  // in data_: the sectors go before this byte
    std::uint64_t Length;
    const TCbffSource* Source;
  };
  TBlockStream data_;
  TBlockStream table_;  // 32-bit sector numbers
  std::vector<Hole> holes_;
  std::uint64_t sourceSectors_ = 0;
};

// The compound file: a root storage ("Root Entry") and its entries.
class TCbffDocument {
 public:
  TCbffDocument();

  TCbffDir& Root() { return root_; }

  static constexpr int kSectorShift = 9;      // 512-byte sectors
  static constexpr int kMiniSectorShift = 6;  // 64-byte mini sectors
  static constexpr std::uint32_t kMiniStreamCutoff = 4096;

  // Builds the whole file and writes it to `target`. Raises EStreamError when
  // a stream is too large for 32-bit sizes.
  void WriteDocument(std::ostream& target);
  // The same into a memory buffer.
  std::vector<std::uint8_t> WriteDocument();

 private:
  // Fills the 512-byte header and every sector after it.
  void Assemble(std::uint8_t* header, TCbffStream& fat);
  void Emit(const TCbffSink& sink);
  TCbffDir root_;
};

}  // namespace lapora
