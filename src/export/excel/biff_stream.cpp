#include "export/excel/biff_stream.h"

#include <unistd.h>

#include <cstring>

#include "base/temp_file.h"

namespace lapora {

TBiffStream::TBiffStream(bool useFile, const std::string& tempDir) {
  cur_.reserve(kMaxRecordData + 4);
  if (useFile) {
    path_ = CreateTempFile(tempDir);
    file_ = std::fopen(path_.c_str(), "w+b");
    if (!file_) {
      std::remove(path_.c_str());
      throw EFileError("Cannot create file " + path_);
    }
    // The name is not needed any more: the file goes when it is closed.
    std::remove(path_.c_str());
  }
}

TBiffStream::~TBiffStream() {
  if (file_) std::fclose(file_);
}

void TBiffStream::Flush() {
  if (cur_.empty()) return;
  const std::size_t len = cur_.size() - 4;
  cur_[2] = std::uint8_t(len);
  cur_[3] = std::uint8_t(len >> 8);
  if (file_) {
    if (std::fwrite(cur_.data(), 1, cur_.size(), file_) != cur_.size())
      throw EFileError("Cannot write the workbook's temporary file");
  } else {
    mem_.insert(mem_.end(), cur_.begin(), cur_.end());
  }
  flushed_ += cur_.size();
  cur_.clear();
}

void TBiffStream::BeginRecord(std::uint16_t type) {
  Flush();
  cur_.push_back(std::uint8_t(type));
  cur_.push_back(std::uint8_t(type >> 8));
  cur_.push_back(0);
  cur_.push_back(0);
  ++records_;
}

void TBiffStream::Write(const void* data, std::size_t n) {
  if (cur_.empty()) throw EBiffError("Assertion failure");
  auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    std::size_t space = RecordSpace();
    if (space == 0) {
      Continue();
      space = RecordSpace();
    }
    const std::size_t k = n < space ? n : space;
    cur_.insert(cur_.end(), p, p + k);
    p += k;
    n -= k;
  }
}

void TBiffStream::WriteU16(std::uint16_t v) {
  const std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
  Write(b, 2);
}

void TBiffStream::WriteU32(std::uint32_t v) {
  const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                             std::uint8_t(v >> 24)};
  Write(b, 4);
}

void TBiffStream::WriteDouble(double v) {
  std::uint8_t b[8];
  std::memcpy(b, &v, 8);  // the machine is little-endian, as the format
  Write(b, 8);
}

void TBiffStream::WriteZeros(std::size_t n) {
  static const std::uint8_t zeros[64] = {};
  while (n > 0) {
    const std::size_t k = n < sizeof zeros ? n : sizeof zeros;
    Write(zeros, k);
    n -= k;
  }
}

void TBiffStream::Record(std::uint16_t type, const void* data, std::size_t n) {
  BeginRecord(type);
  Write(data, n);
}

void TBiffStream::Record(std::uint16_t type, std::initializer_list<std::uint16_t> words) {
  BeginRecord(type);
  for (std::uint16_t w : words) WriteU16(w);
}

void TBiffStream::Patch(std::uint64_t pos, std::uint32_t value, int bytes) {
  if (bytes < 1 || bytes > 4 || pos + bytes > Position()) throw EBiffError("Assertion failure");
  std::uint8_t b[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                       std::uint8_t(value >> 24)};
  for (int i = 0; i < bytes; ++i) {
    const std::uint64_t at = pos + i;
    if (at >= flushed_) {
      cur_[at - flushed_] = b[i];
    } else if (!file_) {
      mem_[at] = b[i];
    } else {
      std::fflush(file_);  // the byte may still sit in the stdio buffer
      if (pwrite(fileno(file_), &b[i], 1, off_t(at)) != 1)
        throw EFileError("Cannot write the workbook's temporary file");
    }
  }
}

std::vector<std::uint8_t> TBiffStream::Bytes() {
  Flush();
  if (!file_) return mem_;
  std::vector<std::uint8_t> out(flushed_);
  std::fflush(file_);
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t k = pread(fileno(file_), out.data() + done, out.size() - done, off_t(done));
    if (k <= 0) throw EFileError("Cannot read the workbook's temporary file");
    done += std::size_t(k);
  }
  return out;
}

}  // namespace lapora
