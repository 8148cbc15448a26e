// Reading a job file: single-byte text of Name=Value lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lapora {

struct JobLine {
  std::string_view name;   // everything before the first "="
  std::string_view value;  // everything after it; without "=": the line minus its first character
};

// Reads the lines of a job file one by one, without copying: CR, LF and
// CR LF end a line, and a final line end adds no empty line.
class JobLineReader {
 public:
  explicit JobLineReader(std::string_view text) : text_(text) {}
  bool Next(JobLine& line);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Splits text into lines ending at CR, LF or CR LF (a final line end adds no
// empty line) and each line into name and value, taken as they stand. The
// views point into text.
std::vector<JobLine> SplitJobLines(std::string_view text);

// Largest job file read, in bytes; a bigger one fails to read.
inline constexpr std::size_t kMaxJobFileSize = std::size_t{256} << 20;

// The file's bytes, without a leading UTF-8 byte-order mark. Raises
// EFileError when it cannot be opened, EReadError when reading fails or the
// file is larger than kMaxJobFileSize.
std::string ReadJobFile(const std::string& path);

}  // namespace lapora
