// The shared string table of a workbook, kept on disk: each distinct item
// is appended to a working file once, and only a compact index stays in
// memory (an open-addressing table of hash tags and indices, about 16 bytes
// per string; the offsets of the items are kept in a second working file,
// needed only when two hash tags agree), so reports with millions of
// different texts do not hold them all in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "export/matrix_content_store.h"

namespace lapora {

class TfrxSharedStrings {
 public:
  // Creates (truncates) the working file; raises EFileError on failure.
  explicit TfrxSharedStrings(std::string path);
  ~TfrxSharedStrings();  // closes and removes the working file
  TfrxSharedStrings(const TfrxSharedStrings&) = delete;
  TfrxSharedStrings& operator=(const TfrxSharedStrings&) = delete;

  // The index of `item` (exact comparison), appending it when new. Every
  // call also counts one reference.
  int Add(std::string_view item) { return Add(item, Hash(item)); }
  // The same in two steps, for callers that add several items at a time:
  // Hash and Prefetch for each of them first, so that the table's memory is
  // fetched for all of them at once, then Add with the hash.
  static std::uint32_t Hash(std::string_view item);
  void Prefetch(std::uint32_t hash) const { __builtin_prefetch(&slots_[hash & (slotCount_ - 1)]); }
  int Add(std::string_view item, std::uint32_t hash);
  // Counts one more use of an item already added.
  void AddReference() { ++references_; }
  int Count() const { return int(offsets_.size()); }
  std::uint64_t References() const { return references_; }
  // Hands every item in index order to `sink`, in pieces, nothing between them.
  void CopyTo(const std::function<void(std::string_view)>& sink);

 private:
  bool Equal(int index, std::string_view item);
  void Flush();
  void Grow();

  std::string path_;
  int fd_ = -1;
  std::string buffer_;         // items not yet written to the file
  std::uint64_t flushed_ = 0;  // bytes in the file
  // Where item i starts in the file; it ends where item i + 1 starts (the
  // last one at the end of the file), so no lengths are kept.
  TfrxIEMRecordArray<std::uint64_t> offsets_;
  // Hash tag in the high half, item index + 1 in the low half; 0 = free.
  // A power of two of them, in memory of its own (large pages when the
  // table is large: its lookups go anywhere in it).
  struct FreeSlots {
    std::size_t Bytes;
    void operator()(std::uint64_t* p) const;
  };
  std::unique_ptr<std::uint64_t[], FreeSlots> NewSlots(std::size_t count);
  std::unique_ptr<std::uint64_t[], FreeSlots> slots_;
  std::size_t slotCount_ = 0;
  std::uint64_t references_ = 0;
  std::string scratch_;
};

}  // namespace lapora
