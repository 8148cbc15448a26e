/*
 * Keeps each distinct text only once. Add looks it up in an open-addressing table of 64-bit slots.
 * A new item's bytes are appended to the working file through a 1 MiB buffer, and its start is
 * recorded in offsets_. A slot holds the 32-bit hash in its high half and index + 1 in its low
 * half, so probes compare tags before reading any text, and Grow rehashes from tags alone. CopyTo
 * flushes, then streams the file, where the items sit back to back in index order.
 */
#include "export/ooxml/shared_strings.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>

#include "base/error.h"
#include "base/temp_file.h"

namespace lapora {

namespace {

constexpr std::size_t kBufferLimit = 1 << 20;

constexpr std::size_t kLargePage = std::size_t(2) << 20;

// The length seeds the state, so texts that end in different numbers of zero bytes within the last
// partial word still hash apart.
std::uint64_t HashOf(std::string_view s) {
  // Eight bytes at a time, each word mixed by a multiply; the items are
  // short XML texts that differ in a few digits, anywhere in the text.
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  const char* p = s.data();
  std::size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  // The final 0 to 7 bytes go into a zeroed word, so nothing past the text is read.
  std::uint64_t w = 0;
  std::memcpy(&w, p, n);
  h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

void WriteAll(int fd, const char* p, std::size_t n, const std::string& path) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw EFileError("Cannot write file \"" + path + "\"");
    }
    p += w;
    n -= std::size_t(w);
  }
}

}  // namespace

TfrxSharedStrings::TfrxSharedStrings(std::string path)
    : path_(std::move(path)), offsets_(true, std::filesystem::path(path_).parent_path().string()) {
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) throw EFileError("Cannot create file \"" + path_ + "\"");
  slotCount_ = 1024;
  slots_ = NewSlots(slotCount_);
}

std::unique_ptr<std::uint64_t[], TfrxSharedStrings::FreeSlots> TfrxSharedStrings::NewSlots(
    std::size_t count) {
  const std::size_t bytes = count * sizeof(std::uint64_t);
  void* p = nullptr;
  // 2 MiB is 262144 slots. Smaller tables come from calloc. FreeSlots chooses munmap or free by
  // the same byte count.
  if (bytes >= kLargePage) {
    // Mapped memory comes zeroed; large pages save most of the address
    // translation misses of lookups that land anywhere in the table.
    p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, bytes, MADV_HUGEPAGE);
  } else {
    p = std::calloc(count, sizeof(std::uint64_t));
    if (!p) throw std::bad_alloc();
  }
  return std::unique_ptr<std::uint64_t[], FreeSlots>(static_cast<std::uint64_t*>(p), FreeSlots{bytes});
}

void TfrxSharedStrings::FreeSlots::operator()(std::uint64_t* p) const {
  if (Bytes >= kLargePage)
    ::munmap(p, Bytes);
  else
    std::free(p);
}

std::uint32_t TfrxSharedStrings::Hash(std::string_view item) {
  return std::uint32_t(HashOf(item));
}

TfrxSharedStrings::~TfrxSharedStrings() {
  if (fd_ >= 0) ::close(fd_);
  ::unlink(path_.c_str());
}

void TfrxSharedStrings::Flush() {
  if (buffer_.empty()) return;
  WriteAll(fd_, buffer_.data(), buffer_.size(), path_);
  flushed_ += buffer_.size();
  buffer_.clear();
}

bool TfrxSharedStrings::Equal(int index, std::string_view item) {
  const std::uint64_t begin = offsets_[std::size_t(index)];
  const std::uint64_t end =
      std::size_t(index) + 1 < offsets_.size() ? offsets_[std::size_t(index) + 1] : flushed_ + buffer_.size();
  if (end - begin != item.size()) return false;
  // An item never straddles buffer and file, because Flush writes the whole buffer and oversized
  // items are written whole. So an item starting at or past flushed_ lies entirely in buffer_.
  if (begin >= flushed_)
    return std::memcmp(buffer_.data() + (begin - flushed_), item.data(), item.size()) == 0;
  scratch_.resize(item.size());
  if (!ReadAllAt(fd_, scratch_.data(), item.size(), begin))
    throw EFileError("Cannot read file \"" + path_ + "\"");
  return std::memcmp(scratch_.data(), item.data(), item.size()) == 0;
}

void TfrxSharedStrings::Grow() {
  const std::size_t count = slotCount_ * 2;
  auto slots = NewSlots(count);
  const std::size_t mask = count - 1;
  for (std::size_t i = 0; i < slotCount_; ++i) {
    const std::uint64_t v = slots_[i];
    if (!v) continue;
    // The stored tag gives the new position, so no item text is read back.
    std::size_t s = std::size_t(v >> 32) & mask;
    while (slots[s]) s = (s + 1) & mask;
    slots[s] = v;
  }
  slots_ = std::move(slots);
  slotCount_ = count;
}

int TfrxSharedStrings::Add(std::string_view item, std::uint32_t h) {
  ++references_;
  const std::size_t mask = slotCount_ - 1;
  // With 1024 slots, hash 0x12345678 starts at slot 632. Probing steps on, wrapping around, until
  // it finds a zero slot or a match.
  std::size_t s = h & mask;
  for (std::uint64_t v; (v = slots_[s]) != 0; s = (s + 1) & mask) {
    const int index = int(std::uint32_t(v) - 1);
    if (std::uint32_t(v >> 32) == h && Equal(index, item)) return index;
  }
  if (offsets_.size() >= 0x7FFFFFFE) throw EFileError("Too many different texts for one workbook");
  // Flushing first keeps buffer_ within 1 MiB. It also leaves the buffer empty before an oversized
  // item is written directly, so the file stays in index order.
  if (buffer_.size() + item.size() > kBufferLimit) Flush();
  offsets_.push_back(flushed_ + buffer_.size());
  if (item.size() > kBufferLimit) {
    WriteAll(fd_, item.data(), item.size(), path_);
    flushed_ += item.size();
  } else {
    buffer_.append(item);
  }
  // Index + 1 is stored, so zero still marks a free slot.
  slots_[s] = (std::uint64_t(h) << 32) | std::uint64_t(offsets_.size());
  // The table stays at most half full: with 1024 slots, the 513th distinct item doubles it.
  if (offsets_.size() * 2 > slotCount_) Grow();
  return int(offsets_.size() - 1);
}

void TfrxSharedStrings::CopyTo(const std::function<void(std::string_view)>& sink) {
  Flush();
  std::vector<char> buf(1 << 16);
  std::uint64_t at = 0;
  while (at < flushed_) {
    const ssize_t r = ::pread(fd_, buf.data(), std::min<std::uint64_t>(buf.size(), flushed_ - at), off_t(at));
    if (r < 0 && errno == EINTR) continue;
    // A zero-byte read before flushed_ means the file is shorter than what was written.
    if (r <= 0) throw EFileError("Cannot read file \"" + path_ + "\"");
    sink(std::string_view(buf.data(), std::size_t(r)));
    at += std::uint64_t(r);
  }
}

}  // namespace lapora
