/*
 * Text output helpers for the package writers: TfrxWriter sends raw, sanitized or printf-formatted
 * text to a stream it may own, and TfrxFileWriter creates the file it owns and reports failures on
 * Close. TfrxStrList keeps one index per distinct string through a hash multimap, and the free
 * functions escape XML and format colours and numbers for the writers' output.
 */
#include "export/text_writer.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>

#include "base/error.h"
#include "base/strings.h"

namespace lapora {

namespace {

// The hash only narrows the search; equal hashes are settled by comparing the strings themselves.
std::size_t HashOf(std::string_view s) {
  return std::hash<std::string_view>()(s);
}

}  // namespace

// ---- TfrxStrList -----------------------------------------------------------

int TfrxStrList::Add(std::string s) {
  // Each entry with the same hash is compared in full, and a match answers the old index and drops
  // `s`, so Add("a"), Add("b"), Add("a") answer 0, 1, 0.
  std::size_t h = HashOf(s);
  auto [b, e] = index_.equal_range(h);
  for (auto it = b; it != e; ++it)
    if (items_[std::size_t(it->second)] == s) return it->second;
  int i = int(items_.size());
  items_.push_back(std::move(s));
  index_.emplace(h, i);
  return i;
}

int TfrxStrList::IndexOf(std::string_view s) const {
  auto [b, e] = index_.equal_range(HashOf(s));
  for (auto it = b; it != e; ++it)
    if (items_[std::size_t(it->second)] == s) return it->second;
  return -1;
}

void TfrxStrList::Clear() {
  items_.clear();
  index_.clear();
}

// ---- TfrxWriter ------------------------------------------------------------

TfrxWriter::TfrxWriter(std::ostream* stream, bool owns) : stream_(stream), owns_(owns) {}

TfrxWriter::~TfrxWriter() {
  ReleaseStream();
}

// Clearing both the pointer and `owns_` makes a second release, such as Close followed by the
// destructor, do nothing.
void TfrxWriter::ReleaseStream() {
  if (owns_) delete stream_;
  stream_ = nullptr;
  owns_ = false;
}

void TfrxWriter::Write(std::string_view s, bool utf8) {
  // Valid text is written without a copy; only text with broken sequences pays for the sanitized
  // copy.
  if (utf8 && !IsValidUtf8(s)) {
    std::string fixed = SanitizeUtf8(s);
    stream_->write(fixed.data(), std::streamsize(fixed.size()));
  } else {
    stream_->write(s.data(), std::streamsize(s.size()));
  }
}

void TfrxWriter::Write(std::initializer_list<std::string_view> parts) {
  for (std::string_view p : parts) stream_->write(p.data(), std::streamsize(p.size()));
}

void TfrxWriter::WriteFmt(const char* fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // vsnprintf consumes `ap`, so the copy is kept for a second formatting pass.
  va_copy(ap2, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(ap2);
    throw EConvertError("Format error");
  }
  // `n` excludes the terminator: n = 511 fits in `small`, while n = 512 was cut short and is
  // formatted again into an n + 1 buffer.
  if (std::size_t(n) < sizeof small) {
    stream_->write(small, n);
  } else {
    std::string big(std::size_t(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, ap2);
    stream_->write(big.data(), n);
  }
  va_end(ap2);
}

void TfrxWriter::WriteTable(std::string_view name, const std::vector<std::string>& items) {
  // A string_view need not end in a terminator, so its length is passed to %.*s.
  WriteFmt("<%.*s count=\"%zu\">", int(name.size()), name.data(), items.size());
  for (const std::string& s : items) {
    stream_->write(s.data(), std::streamsize(s.size()));
    stream_->write("\r\n", 2);
  }
  Write({"</", name, ">"});
}

void TfrxWriter::WriteTable(std::string_view name, const TfrxStrList& items) {
  WriteTable(name, items.Items());
}

void TfrxWriter::Check() {
  // A released (null) stream passes the check.
  if (stream_ && !*stream_) throw EFileError("Stream write error");
}

// ---- TfrxFileWriter --------------------------------------------------------

namespace {

std::ofstream* CreateFile(const std::string& path) {
  auto* f = new std::ofstream(path, std::ios::binary | std::ios::trunc);
  if (!*f) {
    delete f;
    throw EFileError("Cannot create file \"" + path + "\"");
  }
  return f;
}

}  // namespace

TfrxFileWriter::TfrxFileWriter(const std::string& path)
    : TfrxWriter(CreateFile(path), true), file_(static_cast<std::ofstream*>(&Stream())), path_(path) {}

TfrxFileWriter::~TfrxFileWriter() = default;

void TfrxFileWriter::Close() {
  if (!file_) return;
  file_->flush();
  // The flush result is taken before closing, because close alone would not reveal a failed flush.
  bool ok = bool(*file_);
  file_->close();
  ok = ok && !file_->fail();
  // The stream is released before raising, so a failed Close leaves nothing open and a second
  // Close returns early.
  file_ = nullptr;
  ReleaseStream();
  if (!ok) throw EFileError("Cannot write file \"" + path_ + "\"");
}

// ---- escaping and colours --------------------------------------------------

void AppendXmlEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
}

std::string XmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendXmlEscaped(out, s);
  return out;
}

std::uint32_t ColorToRRGGBB(TColor c) {
  // Red sits in the low byte, so a TColor of 0x0000FF becomes 0xFF0000.
  return (std::uint32_t(GetRValue(c)) << 16) | (std::uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

std::string ColorToHexText(TColor c) {
  char buf[8];
  // Zero-padded to six digits, so 0x00FF00 gives "00FF00"; the buffer holds six digits and the
  // terminator.
  std::snprintf(buf, sizeof buf, "%06X", unsigned(ColorToRRGGBB(c)));
  return buf;
}

std::string ColorToArgbText(TColor c) {
  return "FF" + ColorToHexText(c);
}

std::string FloatText(double v) {
  // NaN and infinities are written as 0.00.
  if (!std::isfinite(v)) v = 0;
  char buf[64];
  // to_chars ignores the locale; 3.14159 gives "3.14".
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  if (r.ec != std::errc()) return "0.00";
  std::string s(buf, r.ptr);
  // Small negatives such as -0.001 round to "-0.00" and are written as "0.00".
  if (s == "-0.00") s = "0.00";
  return s;
}

}  // namespace lapora
