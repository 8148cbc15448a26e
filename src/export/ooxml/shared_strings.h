// The shared string table of a workbook, kept on disk: each distinct item
// is appended to a working file once, and only a compact hash index stays
// in memory (16 bytes per distinct string plus the table slots), so reports
// with millions of different texts do not hold them all in memory.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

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
  int Add(std::string_view item);
  // Counts one more use of an item already added.
  void AddReference() { ++references_; }
  int Count() const { return int(entries_.size()); }
  std::uint64_t References() const { return references_; }
  // Writes every item in index order, nothing between them.
  void CopyTo(std::ostream& out);

 private:
  struct Entry {
    std::uint64_t Offset;
    std::uint32_t Length;
    std::uint32_t Hash;
  };
  bool Equal(const Entry& e, std::string_view item);
  void Flush();
  void Grow();

  std::string path_;
  int fd_ = -1;
  std::string buffer_;         // items not yet written to the file
  std::uint64_t flushed_ = 0;  // bytes in the file
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // entry index + 1, 0 = free
  std::uint64_t references_ = 0;
  std::string scratch_;
};

}  // namespace lapora
