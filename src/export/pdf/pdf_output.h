// The object layer under the PDF writer: the file as a byte sink that knows
// its offset, the cross-reference list of object offsets, and the fixed text
// forms of numbers, colours and strings the writer puts into content streams
// and dictionaries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/md5.h"
#include "platform/graphics.h"

namespace lapora {

// Appends a real number in fixed notation with exactly two decimals and a
// point ("595.28", "0.00", "-3.50"); halves round away from zero.
void PdfNum(std::string& out, double v);
std::string PdfNum(double v);
// Writes the same characters at `p` (room for kPdfNumSize) and answers the
// end.
constexpr int kPdfNumSize = 24;
char* PdfNumTo(char* p, double v);

struct TPdfNumText;

// Content put together on the stack and appended to `out` in pieces of a
// few lines: numbers each followed by a space, and fixed texts. Flush hands
// on what is left; nothing is appended without it.
class TPdfLine {
 public:
  explicit TPdfLine(std::string& out) : out_(out) {}
  TPdfLine(const TPdfLine&) = delete;
  TPdfLine& operator=(const TPdfLine&) = delete;
  TPdfLine& Num(double v) {
    Room(kPdfNumSize + 1);
    p_ = PdfNumTo(p_, v);
    *p_++ = ' ';
    return *this;
  }
  template <std::size_t N>
  TPdfLine& Text(const char (&s)[N]) {
    static_assert(N - 1 <= kSize / 2, "a text of its own");
    Room(N - 1);
    std::memcpy(p_, s, N - 1);
    p_ += N - 1;
    return *this;
  }
  // A number written beforehand (TPdfNumText), with its space.
  TPdfLine& Num(const TPdfNumText& t);
  void Flush() {
    out_.append(buf_, std::size_t(p_ - buf_));
    p_ = buf_;
  }

 private:
  static constexpr std::size_t kSize = 256;
  void Room(std::size_t n) {
    if (std::size_t(buf_ + kSize - p_) < n) Flush();
  }
  std::string& out_;
  char buf_[kSize];
  char* p_ = buf_;
};
// A number written once and put into several lines, followed by a space.
struct TPdfNumText {
  explicit TPdfNumText(double v) {
    char* e = PdfNumTo(text, v);
    *e++ = ' ';
    size = std::size_t(e - text);
  }
  char text[kPdfNumSize + 1];
  std::size_t size;
};

inline TPdfLine& TPdfLine::Num(const TPdfNumText& t) {
  Room(t.size);
  std::memcpy(p_, t.text, t.size);
  p_ += t.size;
  return *this;
}

// Appends an integer in decimal.
void PdfInt(std::string& out, std::int64_t v);
// A colour's red, green and blue as fractions of 255 ("0 0 0" for black,
// "1 1 1" for white, "0.50 0.25 1" otherwise).
std::string PdfColor(TColor c);
// A text string as "<FEFF...>" (four upper-case hexadecimal digits per
// UTF-16 unit).
// Appends the low 16 bits of v as four upper-case hex digits.
void PdfHex4(std::string& out, unsigned v);
std::string PdfHexTextString(std::u16string_view s);
// A link target: "(text)" when it holds only characters 32 to 126 with
// balanced parentheses, otherwise the hexadecimal UTF-16 form.
std::string PdfLinkString(std::u16string_view s);
// A name with the characters that may not appear in names written as "#XX".
std::string PdfEscapeName(std::string_view s);
// zlib-format deflate at the fastest level.
std::string PdfDeflate(std::string_view data);

// Deflates one stream after another with the same compressor state and
// output buffer, so that a document's many pages do not set up a compressor
// each.
class TPdfDeflater {
 public:
  TPdfDeflater();
  ~TPdfDeflater();
  TPdfDeflater(const TPdfDeflater&) = delete;
  TPdfDeflater& operator=(const TPdfDeflater&) = delete;
  // The zlib-format data of `data`, valid until the next call. The buffer
  // behind it is kept and only grows.
  std::string_view Deflate(std::string_view data);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::unique_ptr<char[]> buf_;
  std::size_t size_ = 0;
};

// The output file (or a memory buffer for tests) with the cross-reference
// list. Object numbers are 1-based; reserving a number records the current
// offset, which is replaced when the object is actually written.
class TPdfOutput {
 public:
  TPdfOutput() = default;
  ~TPdfOutput();
  TPdfOutput(const TPdfOutput&) = delete;
  TPdfOutput& operator=(const TPdfOutput&) = delete;

  // Writes to a new file (replacing one); raises EFileError when it cannot.
  void OpenFile(const std::string& path);
  // Writes to memory; Data() gives the bytes.
  void OpenMemory();
  // Flushes and closes; raises EFileError when the data cannot be written.
  void Close();
  // Closes and deletes a file that was not finished.
  void Abandon();
  const std::string& Data() const { return buf_; }

  std::uint64_t Offset() const { return flushed_ + buf_.size(); }
  void Write(std::string_view s) {
    buf_.append(s);
    if (file_ && buf_.size() >= kFlushSize) Flush();
  }
  // Appends s followed by CR LF.
  void Line(std::string_view s) {
    buf_.append(s);
    buf_.append("\r\n", 2);
    if (file_ && buf_.size() >= kFlushSize) Flush();
  }

  int ReserveObject();               // a new number at the current offset
  void SetObjectOffset(int number);  // the object starts here
  int ObjectCount() const { return int(xref_.size()); }
  // Writes "N 0 obj" for a new object (or for a reserved one) and returns N.
  int BeginObject(int reserved = 0);
  void EndObject() { Line("endobj"); }
  // Writes the cross-reference table and returns its offset.
  std::uint64_t WriteXRef();
  // MD5 of everything written so far; only kept when asked for at the start.
  bool KeepDigest = false;
  TMD5Digest ContentDigest();

 private:
  static constexpr std::size_t kFlushSize = 1 << 20;
  void Flush();
  std::FILE* file_ = nullptr;
  std::string path_;
  std::string buf_;
  std::uint64_t flushed_ = 0;
  TMD5 digest_;
  std::size_t digested_ = 0;  // bytes of buf_ already in digest_
  std::vector<std::uint64_t> xref_;
};

}  // namespace lapora
