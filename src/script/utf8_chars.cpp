/*
 * Counts and walks UTF-8 text by characters instead of bytes. CharSize decides how many bytes the
 * character at a position takes: it accepts only well-formed sequences and treats any other lead
 * byte as a one-byte character. Length, Offset and CharsBefore count or skip characters with it,
 * taking an all-ASCII shortcut where they can. FirstCode decodes one code point and FromCode
 * encodes one.
 */
#include "script/utf8_chars.h"

namespace lapora::utf8 {

namespace {

// True only when p is still inside the text and its byte lies in lo..hi. The default range is any
// continuation byte; callers narrow it for the second byte to shut out overlong, surrogate and
// above-10FFFF forms.
inline bool Cont(const char* p, const char* end, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
  if (p >= end) return false;
  const auto b = static_cast<unsigned char>(*p);
  return b >= lo && b <= hi;
}

}  // namespace

std::size_t CharSize(const char* p, const char* end) {
  const auto b = static_cast<unsigned char>(*p);
  if (b < 0x80) return 1;
  // Leads C0 and C1 could only spell ASCII in overlong form, so two-byte leads start at C2. A
  // missing or bad continuation makes the lead a stray byte of size 1.
  if (b >= 0xC2 && b <= 0xDF) return Cont(p + 1, end) ? 2 : 1;
  if (b >= 0xE0 && b <= 0xEF) {
    // No overlong forms (E0 80..9F) and no surrogates (ED A0..BF).
    const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return Cont(p + 1, end, lo, hi) && Cont(p + 2, end) ? 3 : 1;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    // F0 needs a second byte of 90 or more, so there is no overlong form. F4 allows at most 8F, so
    // nothing passes 10FFFF. Leads F5 and above fall through to 1.
    const unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return Cont(p + 1, end, lo, hi) && Cont(p + 2, end) && Cont(p + 3, end) ? 4 : 1;
  }
  return 1;
}

std::size_t Length(std::string_view s) {
  if (AllAscii(s)) return s.size();
  const char* p = s.data();
  const char* end = p + s.size();
  std::size_t n = 0;
  while (p < end) {
    // ASCII runs inside mixed text go a byte at a time without decoding.
    if (!(static_cast<unsigned char>(*p) & 0x80))
      ++p;
    else
      p += CharSize(p, end);
    ++n;
  }
  return n;
}

std::size_t Offset(std::string_view s, std::int64_t n, std::size_t from) {
  // A non-positive count, or a start at or past the end, leaves the position where it is, clamped
  // to s.size().
  if (n <= 0 || from >= s.size()) return from < s.size() ? from : s.size();
  const std::size_t rest = s.size() - from;
  // Only this many bytes need the ASCII check: n, but never more than what remains after from.
  const std::size_t want = static_cast<std::uint64_t>(n) < rest ? static_cast<std::size_t>(n) : rest;
  // The first n bytes all ASCII: the offset is plain arithmetic.
  if (AllAscii(s.data() + from, want)) return want == rest ? s.size() : from + want;
  const char* p = s.data() + from;
  const char* end = s.data() + s.size();
  // Otherwise step n characters, stopping at the end. For example, in C3 A9 followed by 'a', n = 1
  // from 0 gives 2.
  for (std::int64_t k = 0; k < n && p < end; ++k) p += CharSize(p, end);
  return static_cast<std::size_t>(p - s.data());
}

std::size_t CharsBefore(std::string_view s, std::size_t bytes) {
  return Length(s.substr(0, bytes));
}

std::uint32_t FirstCode(std::string_view s) {
  if (s.empty()) return 0;
  const char* p = s.data();
  const auto b = static_cast<unsigned char>(*p);
  const std::size_t n = CharSize(p, p + s.size());
  if (n == 1) return b;
  // Keep the payload bits of the lead byte: 5, 4 or 3 by length. CharSize has already checked the
  // continuation bytes. For C3 A9: (0x03 << 6) | 0x29 = 0xE9.
  std::uint32_t c = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
  return c;
}

std::string FromCode(std::int64_t code) {
  if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code &= 0xFF;
  const auto c = static_cast<std::uint32_t>(code);
  std::string out;
  // The code point's range picks one to four bytes. For example, 0xE9 is below 0x800 and encodes
  // as C3 A9. An out-of-range -1 first becomes 0xFF.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

}  // namespace lapora::utf8
