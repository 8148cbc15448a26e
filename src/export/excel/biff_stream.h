// The record stream of a binary workbook: records of a 16-bit type, a 16-bit
// length and at most 8224 bytes of data, appended one after the other. Data
// written past the limit of a record goes on in CONTINUE records. The bytes
// live in memory, or in a temporary file when the file cache is on (only the
// last few hundred kilobytes are held in memory then).
//
// A stream may also take over a range of another stream's records by
// reference (the cells of a sheet written while it was being made): the
// bytes stay where they are and are read from there when the stream's bytes
// are asked for. Positions are those of the whole stream, referenced ranges
// included.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lapora {

LAPORA_DECLARE_ERROR(EBiffError, Exception);  // a workbook that cannot be written

inline constexpr std::uint16_t kBiffContinue = 60;

class TBiffStream {
 public:
  static constexpr std::size_t kMaxRecordData = 8224;
  using Sink = std::function<void(const std::uint8_t* data, std::size_t n)>;

  // With `useFile` the stream goes to a temporary file in `tempDir` (the
  // system's temporary folder when empty); it is removed with the stream.
  explicit TBiffStream(bool useFile = false, const std::string& tempDir = {});
  ~TBiffStream();
  TBiffStream(const TBiffStream&) = delete;
  TBiffStream& operator=(const TBiffStream&) = delete;

  // Starts a new record; the previous one is finished.
  void BeginRecord(std::uint16_t type);
  // Starts a CONTINUE record after the current one.
  void Continue() { BeginRecord(kBiffContinue); }
  // Free bytes left in the current record (none when no record is open).
  std::size_t RecordSpace() const { return cur_ == kNone ? 0 : kMaxRecordData - (buf_.size() - cur_ - 4); }

  // Appends to the current record, continuing in CONTINUE records as needed.
  void Write(const void* data, std::size_t n) {
    if (n <= RecordSpace()) {
      const std::size_t at = buf_.size();
      buf_.resize(at + n);
      std::memcpy(buf_.data() + at, data, n);
    } else {
      WriteLong(data, n);
    }
  }
  void WriteU8(std::uint8_t v) { Write(&v, 1); }
  void WriteU16(std::uint16_t v) {
    const std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
    Write(b, 2);
  }
  void WriteU32(std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                               std::uint8_t(v >> 24)};
    Write(b, 4);
  }
  void WriteDouble(double v) {
    std::uint8_t b[8];
    std::memcpy(b, &v, 8);  // the machine is little-endian, as the format
    Write(b, 8);
  }
  void WriteZeros(std::size_t n);
  // A whole record with the given data (continued when longer than a record).
  void Record(std::uint16_t type, const void* data, std::size_t n);
  void Record(std::uint16_t type, std::initializer_list<std::uint16_t> words);

  // Bytes written so far, the current record and referenced ranges included.
  std::uint64_t Position() const { return fileEnd_ + refBytes_ + buf_.size(); }
  // Overwrites `bytes` (1 to 4) bytes at `pos` with the low bytes of `value`;
  // they must have been written into this stream (not referenced).
  void Patch(std::uint64_t pos, std::uint32_t value, int bytes);

  // Finishes the current record, then takes over the records written into
  // `from` between positions `begin` and `end` (whole records; what is
  // there must stay as it is while this stream is in use).
  void Reference(TBiffStream& from, std::uint64_t begin, std::uint64_t end);

  // Finishes the current record.
  void EndRecord();
  // Finishes the current record and hands every byte of the stream to
  // `sink`, in order, in pieces of up to 64 KiB.
  void CopyTo(const Sink& sink);
  // Finishes the current record and answers every byte of the stream.
  std::vector<std::uint8_t> Bytes();

 private:
  static constexpr std::size_t kNone = std::size_t(-1);
  // A referenced range: it sits before the own byte `Own` (the bytes
  // written into this stream itself), at stream position `At`.
  struct Ref {
    std::uint64_t At, Own;
    TBiffStream* From;
    std::uint64_t Begin, End;
  };

  void WriteLong(const void* data, std::size_t n);
  void FinishRecord();
  void Spill();  // writes the finished records out to the file
  // Hands the own bytes [from, to) to `sink`.
  void EmitOwn(std::uint64_t from, std::uint64_t to, const Sink& sink, std::vector<std::uint8_t>& scratch);
  // Hands the stream's bytes between two positions to `sink`.
  void Emit(std::uint64_t begin, std::uint64_t end, const Sink& sink, std::vector<std::uint8_t>& scratch);
  std::uint64_t OwnOffset(std::uint64_t pos) const;  // of a byte written into this stream

  // The own bytes after the first fileEnd_ (those are in the file):
  // finished records, then the current one from cur_ (kNone when none is
  // open). Without a file every own byte is here.
  std::vector<std::uint8_t> buf_;
  std::size_t cur_ = kNone;
  std::uint64_t fileEnd_ = 0;
  std::uint64_t refBytes_ = 0;  // bytes of the referenced ranges
  std::vector<Ref> refs_;
  int fd_ = -1;
};

}  // namespace lapora
