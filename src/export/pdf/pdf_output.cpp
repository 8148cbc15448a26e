/*
 * Formats numbers, colours, names and strings as PDF text, and writes the document through
 * TPdfOutput. TPdfOutput buffers bytes, hands them to the file once a megabyte has built up, and
 * keeps the absolute offset so each object's start can go into the cross-reference list. Object
 * numbers come from the size of that list, so a number must exist through ReserveObject or
 * BeginObject before SetObjectOffset uses it. TPdfDeflater reuses one zlib stream and one growing
 * output buffer across calls. The MD5 digest follows the buffered bytes through Flush and
 * ContentDigest.
 */
#include "export/pdf/pdf_output.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "base/error.h"

namespace lapora {

// Takes the magnitude in unsigned arithmetic, so the most negative value negates without overflow.
// Digits go backwards from the end of a buffer with room for twenty digits and a sign.
void PdfInt(std::string& out, std::int64_t v) {
  char buf[24];
  char* e = buf + sizeof buf;
  char* p = e;
  const bool neg = v < 0;
  std::uint64_t u = neg ? std::uint64_t(0) - std::uint64_t(v) : std::uint64_t(v);
  do {
    *--p = char('0' + u % 10);
    u /= 10;
  } while (u);
  if (neg) *--p = '-';
  out.append(p, e);
}

namespace {

// "00" to "99", two characters each.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

}  // namespace

// Example: 595.276 gives x 59527.6, h 59528, w 595 and c 56, which is written as "595.28". A
// negative value under half a hundredth, such as -0.004, rounds to h 0 and gets no sign: "0.00".
char* PdfNumTo(char* p, double v) {
  // Values beyond what a reader accepts are clamped rather than written in
  // exponent form. Not-a-number and the infinities become 0.
  if (!(v >= -1e12 && v <= 1e12)) v = std::isfinite(v) ? (v > 0 ? 1e12 : -1e12) : 0;
  // Rounded to hundredths, halves away from zero: the fraction left by
  // truncation is exact for these magnitudes, so this equals llround.
  const double x = v * 100;
  std::int64_t h = static_cast<std::int64_t>(x);
  const double f = x - static_cast<double>(h);
  if (f >= 0.5)
    ++h;
  else if (f <= -0.5)
    --h;
  if (h < 0) *p++ = '-';
  const std::uint64_t u = h < 0 ? std::uint64_t(-h) : std::uint64_t(h);
  // h under 1,000,000 means a whole part w under 10,000, so one of the four branches below covers
  // every digit count.
  if (u < 1000000) {
    // Below 10,000, the coordinates and sizes of a page: in 32 bits, each
    // digit count written directly.
    const std::uint32_t u32 = std::uint32_t(u);
    const std::uint32_t w = u32 / 100;
    const std::uint32_t c = (u32 - w * 100) * 2;
    if (w < 10) {
      *p++ = char('0' + w);
    } else if (w < 100) {
      std::memcpy(p, kDigitPairs + w * 2, 2);
      p += 2;
    } else if (w < 1000) {
      *p++ = char('0' + w / 100);
      std::memcpy(p, kDigitPairs + (w % 100) * 2, 2);
      p += 2;
    } else {
      std::memcpy(p, kDigitPairs + (w / 100) * 2, 2);
      std::memcpy(p + 2, kDigitPairs + (w % 100) * 2, 2);
      p += 4;
    }
    p[0] = '.';
    p[1] = kDigitPairs[c];
    p[2] = kDigitPairs[c + 1];
    return p + 3;
  }
  // Example for larger values: 12345.678 gives h 1234568, whole 12345, cents index 136 and 5
  // digits. The pairs "45" and "23" go in from the right, then "1", which is written as
  // "12345.68". The digit count is found first so that q can start at the end of the whole part.
  std::uint64_t whole = u / 100;
  const unsigned cents = unsigned(u % 100) * 2;
  int digits = 1;
  for (std::uint64_t limit = 10; digits < 20 && whole >= limit; limit *= 10) ++digits;
  // The whole part back to front, two digits at a time; then the point and
  // the two decimals.
  char* q = p + digits;
  while (whole >= 100) {
    const unsigned d = unsigned(whole % 100) * 2;
    whole /= 100;
    *--q = kDigitPairs[d + 1];
    *--q = kDigitPairs[d];
  }
  if (whole >= 10) {
    *--q = kDigitPairs[whole * 2 + 1];
    *--q = kDigitPairs[whole * 2];
  } else {
    *--q = char('0' + whole);
  }
  p += digits;
  *p++ = '.';
  *p++ = kDigitPairs[cents];
  *p++ = kDigitPairs[cents + 1];
  return p;
}

void PdfNum(std::string& out, double v) {
  char buf[kPdfNumSize];
  out.append(buf, std::size_t(PdfNumTo(buf, v) - buf));
}

std::string PdfNum(double v) {
  std::string s;
  PdfNum(s, v);
  return s;
}

// Full-off and full-on channels are written as "0" and "1" instead of "0.00" and "1.00". Other
// values are fractions, for example 128 becomes 128/255 and is written as "0.50".
std::string PdfColor(TColor c) {
  c = ColorToRGB(c);
  std::string s;
  const std::uint8_t parts[3] = {GetRValue(c), GetGValue(c), GetBValue(c)};
  for (int i = 0; i < 3; ++i) {
    if (i) s += ' ';
    if (parts[i] == 0)
      s += '0';
    else if (parts[i] == 255)
      s += '1';
    else
      PdfNum(s, parts[i] / 255.0);
  }
  return s;
}

void PdfHex4(std::string& out, unsigned v) {
  static const char* hex = "0123456789ABCDEF";
  out += hex[(v >> 12) & 15];
  out += hex[(v >> 8) & 15];
  out += hex[(v >> 4) & 15];
  out += hex[v & 15];
}

std::string PdfHexTextString(std::u16string_view s) {
  std::string out = "<FEFF";
  for (char16_t c : s) PdfHex4(out, c);
  out += '>';
  return out;
}

// depth counts open parentheses. A ')' with no '(' before it, an unclosed '(', a backslash or any
// character outside 32 to 126 switches to the hexadecimal form. For example, "a(b)" stays literal
// and ")(" becomes hex.
std::string PdfLinkString(std::u16string_view s) {
  int depth = 0;
  bool plain = true;
  for (char16_t c : s) {
    if (c < 32 || c > 126 || c == '\\') {
      plain = false;
      break;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth < 0) {
      plain = false;
      break;
    }
  }
  if (plain && depth == 0) {
    std::string out = "(";
    for (char16_t c : s) out += char(c);
    out += ')';
    return out;
  }
  std::string out = "<";
  for (char16_t c : s) PdfHex4(out, c);
  out += '>';
  return out;
}

std::string PdfEscapeName(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // The c < 33 test runs first, so a zero byte never reaches strchr, which would otherwise match
    // the set's terminator. Example: a space becomes "#20".
    if (c < 33 || c > 126 || std::strchr("()%<>[]{}/#", c)) {
      out += '#';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string PdfDeflate(std::string_view data) {
  return std::string(TPdfDeflater().Deflate(data));
}

struct TPdfDeflater::State {
  z_stream z{};
  bool ready = false;
  ~State() {
    if (ready) deflateEnd(&z);
  }
};

TPdfDeflater::TPdfDeflater() : state_(std::make_unique<State>()) {}
TPdfDeflater::~TPdfDeflater() = default;

// The first call sets up the compressor. Later calls reset it, so each result is a complete,
// separate zlib stream and total_out counts only this stream. Any zlib failure raises
// EStreamError.
std::string_view TPdfDeflater::Deflate(std::string_view data) {
  z_stream& z = state_->z;
  if (!state_->ready) {
    if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) throw EStreamError("Compression error");
    state_->ready = true;
  } else if (deflateReset(&z) != Z_OK) {
    throw EStreamError("Compression error");
  }
  // Room for the worst case, so that one call finishes the stream. The
  // buffer is not cleared: only the bytes deflate writes are read.
  const std::size_t bound = deflateBound(&z, uLong(data.size()));
  if (size_ < bound) {
    buf_ = std::make_unique_for_overwrite<char[]>(bound);
    size_ = bound;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(buf_.get());
  z.avail_out = uInt(size_);
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw EStreamError("Compression error");
  return std::string_view(buf_.get(), z.total_out);
}

// Only closes the file. Bytes still in buf_ are written only by Close.
TPdfOutput::~TPdfOutput() {
  if (file_) std::fclose(file_);
}

void TPdfOutput::OpenFile(const std::string& path) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) throw EFileError("Cannot create file \"" + path + "\"");
  path_ = path;
  buf_.clear();
  buf_.reserve(kFlushSize + 65536);
  flushed_ = 0;
  digest_ = TMD5();
  digested_ = 0;
  xref_.clear();
}

void TPdfOutput::OpenMemory() {
  buf_.clear();
  digest_ = TMD5();
  digested_ = 0;
  flushed_ = 0;
  xref_.clear();
}

// Does nothing in memory mode, where buf_ holds the whole document. The digest receives only the
// part of buf_ that ContentDigest has not already fed it. digested_ then returns to 0 because buf_
// is emptied.
void TPdfOutput::Flush() {
  if (!file_ || buf_.empty()) return;
  if (KeepDigest) digest_.Update(std::string_view(buf_).substr(digested_));
  digested_ = 0;
  if (std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size())
    throw EFileError("Cannot write file \"" + path_ + "\"");
  flushed_ += buf_.size();
  buf_.clear();
}

void TPdfOutput::Close() {
  if (!file_) return;
  Flush();
  // fclose can report a failed buffered write. file_ is cleared before throwing so the destructor
  // does not close the file again.
  const bool bad = std::fclose(file_) != 0;
  file_ = nullptr;
  if (bad) throw EFileError("Cannot write file \"" + path_ + "\"");
}

void TPdfOutput::Abandon() {
  if (!file_) return;
  std::fclose(file_);
  file_ = nullptr;
  // Deletes the partly written file after closing it.
  std::remove(path_.c_str());
}

// The number is the list size after the push, so the first object is 1. The recorded offset stands
// until SetObjectOffset or BeginObject replaces it.
int TPdfOutput::ReserveObject() {
  xref_.push_back(Offset());
  return int(xref_.size());
}

void TPdfOutput::SetObjectOffset(int number) {
  xref_[std::size_t(number - 1)] = Offset();
}

int TPdfOutput::BeginObject(int reserved) {
  int n = reserved;
  if (n)
    SetObjectOffset(n);
  else
    n = ReserveObject();
  std::string h;
  PdfInt(h, n);
  h += " 0 obj";
  Line(h);
  return n;
}

// Works on a copy so that Final leaves the running digest able to take more bytes.
TMD5Digest TPdfOutput::ContentDigest() {
  digest_.Update(std::string_view(buf_).substr(digested_));
  digested_ = buf_.size();
  TMD5 copy = digest_;
  return copy.Final();
}

// The count is one more than the object list because of the free entry for object 0. Each entry,
// with its CR LF, is the fixed 20 bytes the cross-reference format requires.
std::uint64_t TPdfOutput::WriteXRef() {
  const std::uint64_t at = Offset();
  Line("xref");
  std::string s = "0 ";
  PdfInt(s, std::int64_t(xref_.size()) + 1);
  Line(s);
  Line("0000000000 65535 f");
  char buf[32];
  for (std::uint64_t off : xref_) {
    std::snprintf(buf, sizeof buf, "%010llu 00000 n", static_cast<unsigned long long>(off));
    Line(buf);
  }
  return at;
}

}  // namespace lapora
