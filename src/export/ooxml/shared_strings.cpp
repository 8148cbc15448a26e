#include "export/ooxml/shared_strings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "base/error.h"

namespace lapora {

namespace {

constexpr std::size_t kBufferLimit = 1 << 20;

std::uint64_t HashOf(std::string_view s) {
  // FNV-1a: stable and cheap for short texts.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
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

TfrxSharedStrings::TfrxSharedStrings(std::string path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) throw EFileError("Cannot create file \"" + path_ + "\"");
  slots_.assign(1024, 0);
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

bool TfrxSharedStrings::Equal(const Entry& e, std::string_view item) {
  if (e.Length != item.size()) return false;
  if (e.Offset >= flushed_)
    return std::memcmp(buffer_.data() + (e.Offset - flushed_), item.data(), item.size()) == 0;
  scratch_.resize(e.Length);
  std::size_t done = 0;
  while (done < e.Length) {
    const ssize_t r = ::pread(fd_, scratch_.data() + done, e.Length - done, off_t(e.Offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) throw EFileError("Cannot read file \"" + path_ + "\"");
    done += std::size_t(r);
  }
  return std::memcmp(scratch_.data(), item.data(), item.size()) == 0;
}

void TfrxSharedStrings::Grow() {
  std::vector<std::uint32_t> slots(slots_.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t s = entries_[i].Hash & mask;
    while (slots[s]) s = (s + 1) & mask;
    slots[s] = std::uint32_t(i + 1);
  }
  slots_.swap(slots);
}

int TfrxSharedStrings::Add(std::string_view item) {
  ++references_;
  const std::uint32_t h = std::uint32_t(HashOf(item));
  const std::size_t mask = slots_.size() - 1;
  std::size_t s = h & mask;
  while (slots_[s]) {
    const Entry& e = entries_[slots_[s] - 1];
    if (e.Hash == h && Equal(e, item)) return int(slots_[s] - 1);
    s = (s + 1) & mask;
  }
  if (entries_.size() >= 0x7FFFFFFE || item.size() > 0xFFFFFFFFu)
    throw EFileError("Too many different texts for one workbook");
  if (buffer_.size() + item.size() > kBufferLimit) Flush();
  const Entry e{flushed_ + buffer_.size(), std::uint32_t(item.size()), h};
  if (item.size() > kBufferLimit) {
    WriteAll(fd_, item.data(), item.size(), path_);
    flushed_ += item.size();
  } else {
    buffer_.append(item);
  }
  entries_.push_back(e);
  slots_[s] = std::uint32_t(entries_.size());
  if (entries_.size() * 2 > slots_.size()) Grow();
  return int(entries_.size() - 1);
}

void TfrxSharedStrings::CopyTo(std::ostream& out) {
  Flush();
  std::vector<char> buf(1 << 16);
  std::uint64_t at = 0;
  while (at < flushed_) {
    const ssize_t r = ::pread(fd_, buf.data(), std::min<std::uint64_t>(buf.size(), flushed_ - at), off_t(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) throw EFileError("Cannot read file \"" + path_ + "\"");
    out.write(buf.data(), r);
    at += std::uint64_t(r);
  }
  if (!out) throw EFileError("Stream write error");
}

}  // namespace lapora
