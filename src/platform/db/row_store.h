// Compact storage of the rows a dataset has read, so that moving back (Prior,
// First, bookmarks) never asks the server again while memory stays bounded.
//
// Rows are encoded value by value (a kind byte, then a variable-length number,
// eight bytes of a floating value or the bytes of a text) into chunks of about
// 64 KB. While the encoded rows stay under the memory budget every chunk stays
// in memory; past it the oldest full chunks move to a temporary file that has
// no name in the file system (so nothing is left behind, whatever happens to
// the process) and are read back on demand through a small cache. A row costs its encoded
// size plus eight bytes of index, instead of sixteen bytes per value plus a
// heap block per text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/variant.h"

namespace lapora {

class DbRowStore {
 public:
  // budget: bytes of encoded rows kept in memory before chunks move to disk.
  explicit DbRowStore(std::size_t budget = kDefaultBudget);
  ~DbRowStore();
  DbRowStore(const DbRowStore&) = delete;
  DbRowStore& operator=(const DbRowStore&) = delete;

  static constexpr std::size_t kDefaultBudget = std::size_t{16} << 20;

  // Folder of the temporary file made when rows first move to disk; empty or
  // not an existing folder: the system's temporary folder. A file already
  // made stays where it is.
  void SetTempFolder(std::string folder) { folder_ = std::move(folder); }
  const std::string& TempFolder() const { return folder_; }

  void Clear();  // forgets every row and releases the memory and the file
  std::size_t Size() const { return index_.size(); }
  void Append(const std::vector<Variant>& row);
  // Decodes row i (< Size()) into row, which takes the row's value count.
  void Read(std::size_t i, std::vector<Variant>& row);

  // Encoded bytes now held in memory (for tests and the budget).
  std::size_t ResidentBytes() const { return resident_; }
  bool UsesFile() const { return fd_ >= 0; }

 private:
  struct Chunk {
    std::string data;  // the encoded rows while in memory
    std::uint64_t file_pos = 0;
    std::uint32_t size = 0;  // encoded bytes
    bool on_disk = false;
  };
  struct Location {
    std::uint32_t chunk;
    std::uint32_t offset;
  };
  static constexpr std::size_t kChunkBytes = 64 * 1024;

  void SealChunk();  // closes the chunk being written and keeps to the budget
  void SpillOldest();
  const std::string& ChunkData(std::uint32_t c);

  std::size_t budget_;
  std::string folder_;
  std::vector<Chunk> chunks_;
  std::vector<Location> index_;
  std::size_t resident_ = 0;
  std::size_t first_resident_ = 0;  // chunks before this one are on disk
  int fd_ = -1;
  std::uint64_t file_end_ = 0;
  // Chunks read back from the file: two slots, so that stepping back across
  // a chunk boundary does not read the same chunk twice.
  struct CacheSlot {
    std::uint32_t chunk = UINT32_MAX;
    std::string data;
  };
  CacheSlot cache_[2];
  unsigned next_slot_ = 0;
};

}  // namespace lapora
