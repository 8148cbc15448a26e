// The record stream of a binary workbook: records of a 16-bit type, a 16-bit
// length and at most 8224 bytes of data, appended one after the other. Data
// written past the limit of a record goes on in CONTINUE records. The bytes
// live in memory, or in a temporary file when the file cache is on (only the
// record being written is held in memory then).
#pragma once

#include <cstdint>
#include <cstdio>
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
  // Free bytes left in the current record.
  std::size_t RecordSpace() const { return kMaxRecordData - (cur_.size() - 4); }

  // Appends to the current record, continuing in CONTINUE records as needed.
  void Write(const void* data, std::size_t n);
  void WriteU8(std::uint8_t v) { Write(&v, 1); }
  void WriteU16(std::uint16_t v);
  void WriteU32(std::uint32_t v);
  void WriteDouble(double v);
  void WriteZeros(std::size_t n);
  // A whole record with the given data (continued when longer than a record).
  void Record(std::uint16_t type, const void* data, std::size_t n);
  void Record(std::uint16_t type, std::initializer_list<std::uint16_t> words);

  // Bytes written so far, the current record included.
  std::uint64_t Position() const { return flushed_ + cur_.size(); }
  // Where the current record starts.
  std::uint64_t RecordStart() const { return flushed_; }
  std::size_t RecordCount() const { return records_; }
  // Overwrites `bytes` (1 to 4) bytes at `pos` with the low bytes of `value`.
  void Patch(std::uint64_t pos, std::uint32_t value, int bytes);

  // Finishes the current record and answers every byte of the stream.
  std::vector<std::uint8_t> Bytes();

 private:
  void Flush();

  std::vector<std::uint8_t> cur_;  // the current record, header included
  std::vector<std::uint8_t> mem_;  // finished records when there is no file
  std::FILE* file_ = nullptr;
  std::string path_;
  std::uint64_t flushed_ = 0;
  std::size_t records_ = 0;
};

}  // namespace lapora
