/*
 * Builds a workbook record stream in a memory buffer. With a file, finished records move to an
 * unlinked temporary file whenever 256 KiB gather at the start of a record. A record's length
 * header is filled in when the next record begins, a range is referenced, or the stream is read.
 * Ranges of another stream can be referenced instead of copied; refs_ maps stream positions, which
 * include referenced bytes, to own offsets, which don't. Patch rewrites bytes already written, and
 * CopyTo and Bytes replay own and referenced pieces in order.
 */
#include "export/excel/biff_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/temp_file.h"

namespace lapora {

namespace {
// With a file, finished records are written out once this many have gathered.
constexpr std::size_t kSpillBytes = std::size_t(1) << 18;
// Bytes read from the file at a time.
constexpr std::size_t kCopyBytes = std::size_t(1) << 16;
}  // namespace

TBiffStream::TBiffStream(bool useFile, const std::string& tempDir) {
  // Without a file, Spill does nothing and every byte stays in buf_.
  if (!useFile) return;
  const std::string path = CreateTempFile(tempDir);
  fd_ = ::open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
  // The name is not needed any more: the file goes when it is closed.
  ::unlink(path.c_str());
  if (fd_ < 0) throw EFileError("Cannot create file " + path);
  // Room for the spill threshold plus one more record's header and data.
  buf_.reserve(kSpillBytes + kMaxRecordData + 4);
}

TBiffStream::~TBiffStream() {
  if (fd_ >= 0) ::close(fd_);
}

void TBiffStream::FinishRecord() {
  if (cur_ == kNone) return;
  // A header at cur_ 100 with 130 bytes buffered gives length 26, stored as 1A 00; with no record
  // open the call does nothing.
  const std::size_t len = buf_.size() - cur_ - 4;
  buf_[cur_ + 2] = std::uint8_t(len);
  buf_[cur_ + 3] = std::uint8_t(len >> 8);
  cur_ = kNone;
}

void TBiffStream::Spill() {
  // After this, own offsets below fileEnd_ are in the file and the rest sit in buf_ at offset
  // minus fileEnd_; Patch and EmitOwn both depend on this split.
  if (fd_ < 0 || buf_.empty()) return;
  if (!WriteAllAt(fd_, buf_.data(), buf_.size(), fileEnd_))
    throw EFileError("Cannot write the workbook's temporary file");
  fileEnd_ += buf_.size();
  buf_.clear();
}

void TBiffStream::BeginRecord(std::uint16_t type) {
  FinishRecord();
  // Spilling only after the previous record is finished means cur_ always indexes buf_ when
  // FinishRecord patches the header.
  if (buf_.size() >= kSpillBytes) Spill();
  cur_ = buf_.size();
  const std::uint8_t header[4] = {std::uint8_t(type), std::uint8_t(type >> 8), 0, 0};
  buf_.insert(buf_.end(), header, header + 4);
}

void TBiffStream::EndRecord() {
  FinishRecord();
}

void TBiffStream::WriteLong(const void* data, std::size_t n) {
  // A record must be open; the bytes go in pieces as large as the room left, and a full record is
  // followed by Continue() before the rest is written.
  if (cur_ == kNone) throw EBiffError("Assertion failure");
  auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    std::size_t space = RecordSpace();
    if (space == 0) {
      Continue();
      space = RecordSpace();
    }
    const std::size_t k = n < space ? n : space;
    buf_.insert(buf_.end(), p, p + k);
    p += k;
    n -= k;
  }
}

void TBiffStream::WriteZeros(std::size_t n) {
  static const std::uint8_t zeros[64] = {};
  while (n > 0) {
    const std::size_t k = n < sizeof zeros ? n : sizeof zeros;
    Write(zeros, k);
    n -= k;
  }
}

// The record stays open for more writes until the next BeginRecord, EndRecord, Reference or read.
void TBiffStream::Record(std::uint16_t type, const void* data, std::size_t n) {
  BeginRecord(type);
  Write(data, n);
}

void TBiffStream::Record(std::uint16_t type, std::initializer_list<std::uint16_t> words) {
  BeginRecord(type);
  std::uint8_t b[32];
  std::size_t n = 0;
  for (std::uint16_t w : words) {
    // The 32-byte buffer holds 16 words; it is flushed before the 17th.
    if (n + 2 > sizeof b) {
      Write(b, n);
      n = 0;
    }
    b[n++] = std::uint8_t(w);
    b[n++] = std::uint8_t(w >> 8);
  }
  Write(b, n);
}

std::uint64_t TBiffStream::OwnOffset(std::uint64_t pos) const {
  // The last range placed at or before `pos`: the position lies after it.
  auto it = std::upper_bound(refs_.begin(), refs_.end(), pos,
                             [](std::uint64_t p, const Ref& r) { return p < r.At; });
  if (it == refs_.begin()) return pos;
  --it;
  const std::uint64_t after = it->At + (it->End - it->Begin);
  if (pos < after) throw EBiffError("Assertion failure");  // inside a referenced range
  return it->Own + (pos - after);
}

void TBiffStream::Patch(std::uint64_t pos, std::uint32_t value, int bytes) {
  // At most 4 bytes, written low byte first, all inside what has been written. Both ends must map
  // to adjacent own offsets, so a patch can neither cover nor enter a referenced range.
  if (bytes < 1 || bytes > 4 || pos + std::uint64_t(bytes) > Position())
    throw EBiffError("Assertion failure");
  const std::uint8_t b[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                             std::uint8_t(value >> 24)};
  const std::uint64_t own = OwnOffset(pos);
  if (OwnOffset(pos + std::uint64_t(bytes) - 1) != own + std::uint64_t(bytes) - 1)
    throw EBiffError("Assertion failure");
  for (int i = 0; i < bytes; ++i) {
    const std::uint64_t at = own + std::uint64_t(i);
    // Each byte goes to the buffer or to the file, depending on whether it has been spilled.
    if (at >= fileEnd_) {
      buf_[std::size_t(at - fileEnd_)] = b[i];
    } else if (::pwrite(fd_, &b[i], 1, off_t(at)) != 1) {
      throw EFileError("Cannot write the workbook's temporary file");
    }
  }
}

void TBiffStream::Reference(TBiffStream& from, std::uint64_t begin, std::uint64_t end) {
  // Only a pointer to `from` is kept, so that stream must live and keep its bytes until this one
  // is read. Finishing both open records first fixes their length headers; an empty range records
  // nothing.
  if (&from == this || begin > end || end > from.Position()) throw EBiffError("Assertion failure");
  FinishRecord();
  from.FinishRecord();
  if (begin == end) return;
  refs_.push_back({Position(), fileEnd_ + buf_.size(), &from, begin, end});
  refBytes_ += end - begin;
}

void TBiffStream::EmitOwn(std::uint64_t from, std::uint64_t to, const Sink& sink,
                          std::vector<std::uint8_t>& scratch) {
  // File bytes are read first through `scratch`, whose contents are valid only during the sink
  // call; the buffered bytes are then passed straight from buf_.
  while (from < to && from < fileEnd_) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(std::min(to, fileEnd_) - from, kCopyBytes));
    scratch.resize(kCopyBytes);
    if (!ReadAllAt(fd_, scratch.data(), want, from))
      throw EFileError("Cannot read the workbook's temporary file");
    sink(scratch.data(), want);
    from += want;
  }
  while (from < to) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(to - from, kCopyBytes));
    sink(buf_.data() + (from - fileEnd_), want);
    from += want;
  }
}

void TBiffStream::Emit(std::uint64_t begin, std::uint64_t end, const Sink& sink,
                       std::vector<std::uint8_t>& scratch) {
  // Walk the pieces in order: own bytes, a referenced range, own bytes ...
  std::uint64_t pos = 0, own = 0;
  for (const Ref& r : refs_) {
    // Ranges after `end` cannot contribute, so the walk stops early.
    if (pos >= end) return;
    // Own bytes [own, r.Own) sit at positions [pos, r.At).
    if (r.At > begin) {
      const std::uint64_t a = std::max(begin, pos), b = std::min(end, r.At);
      if (a < b) EmitOwn(own + (a - pos), own + (b - pos), sink, scratch);
    }
    const std::uint64_t size = r.End - r.Begin;
    if (r.At + size > begin && r.At < end) {
      const std::uint64_t a = std::max(begin, r.At), b = std::min(end, r.At + size);
      std::vector<std::uint8_t> inner;  // the referenced stream reads into its own scratch buffer
      r.From->Emit(r.Begin + (a - r.At), r.Begin + (b - r.At), sink, inner);
    }
    pos = r.At + size;
    own = r.Own;
  }
  if (pos < end) {
    const std::uint64_t a = std::max(begin, pos);
    if (a < end) EmitOwn(own + (a - pos), own + (end - pos), sink, scratch);
  }
}

void TBiffStream::CopyTo(const Sink& sink) {
  // The open record is finished so its length header is final before copying.
  FinishRecord();
  std::vector<std::uint8_t> scratch;
  Emit(0, Position(), sink, scratch);
}

std::vector<std::uint8_t> TBiffStream::Bytes() {
  FinishRecord();
  std::vector<std::uint8_t> out;
  // Position() is the full length, including referenced bytes, so `out` is allocated once.
  out.reserve(std::size_t(Position()));
  CopyTo([&](const std::uint8_t* p, std::size_t n) { out.insert(out.end(), p, p + n); });
  return out;
}

}  // namespace lapora
