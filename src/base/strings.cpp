/*
 * Converts between UTF-8 and UTF-16, checks and repairs UTF-8, maps letter case, and compares,
 * hashes and trims names. DecodeUtf8 is the one decoder behind every UTF-8 reader here, so all of
 * them agree on what is invalid: each bad byte is consumed alone and yields U+FFFD. AppendUtf8 is
 * the one encoder. ASCII-only folding through AsciiUpper backs CompareText, SameText and TextHash,
 * while the Ansi and Wide case mappings use ICU.
 */
#include "base/strings.h"

#include <unicode/uchar.h>

namespace lapora {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; advances i. Overlong forms, surrogates
// and values above U+10FFFF are invalid and consume one byte.
char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t cp;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return kReplacement;
  }
  // A sequence cut off by the end of the text yields one replacement and resumes at the next byte,
  // whose continuation bytes then each fail alone.
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    // For E2 82 AC the payload grows 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The smallest value each length may encode; anything below is an overlong form, so C0 80, which
  // gives 0, is rejected.
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  AssignUtf8ToUtf16(out, s);
  return out;
}

void AssignUtf8ToUtf16(std::u16string& out, std::string_view s) {
  // A UTF-8 text never has more UTF-16 units than bytes: size once, write
  // through a pointer, cut to what was written.
  out.resize(s.size());
  char16_t* d = out.data();
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      *d++ = b;
      ++i;
      continue;
    }
    // Each decoded value consumes at least as many bytes as the units it writes, so the pointer
    // never passes the size set above. For example, U+1F600 becomes 0xF600 after the subtraction,
    // which gives the pair D83D DE00.
    char32_t cp = DecodeUtf8(s, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *d++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *d++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *d++ = static_cast<char16_t>(cp);
    }
  }
  out.resize(static_cast<std::size_t>(d - out.data()));
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // A high surrogate followed by a low one joins into one code point, the reverse of the split
    // above: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;  // lone surrogate
    }
    AppendUtf8(out, c);
  }
  return out;
}

bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t cp = DecodeUtf8(s, i);
    // Only a replacement that consumed a single byte marks an error; a correctly encoded U+FFFD
    // consumes three bytes and still counts as valid.
    if (cp == kReplacement && i == start + 1) return false;
  }
  return true;
}

std::string SanitizeUtf8(std::string_view s) {
  // Otherwise every sequence is decoded and re-encoded, and each bad byte grows to the three bytes
  // of U+FFFD.
  if (IsValidUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) AppendUtf8(out, DecodeUtf8(s, i));
  return out;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiUpper(c);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

namespace {
template <bool kUpper>
std::string MapUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // Each code point is mapped alone, so the byte length can change and invalid bytes come out as
    // U+FFFD.
    const char32_t cp = DecodeUtf8(s, i);
    AppendUtf8(out, static_cast<char32_t>(kUpper ? u_toupper(static_cast<UChar32>(cp))
                                                 : u_tolower(static_cast<UChar32>(cp))));
  }
  return out;
}
template <bool kUpper>
std::u16string MapUtf16(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // astral letters keep their case
    const UChar32 m = kUpper ? u_toupper(c) : u_tolower(c);
    // A mapping outside the basic plane cannot fit one unit and is dropped, so the result always
    // has the input's length.
    if (m < 0x10000) c = static_cast<char16_t>(m);
  }
  return out;
}
}  // namespace

std::string AnsiUpperCase(std::string_view s) { return MapUtf8<true>(s); }
std::string AnsiLowerCase(std::string_view s) { return MapUtf8<false>(s); }
std::u16string WideUpperCase(std::u16string_view s) { return MapUtf16<true>(s); }
std::u16string WideLowerCase(std::u16string_view s) { return MapUtf16<false>(s); }

// Bytes compare as unsigned after folding, so non-ASCII bytes sort after all ASCII. When one text
// is a prefix of the other, the shorter sorts first: "ab" comes before "ABC".
int CompareText(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(AsciiUpper(a[i]));
    const auto cb = static_cast<unsigned char>(AsciiUpper(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

std::size_t TextHash(std::string_view s) {
  // Folding each byte before mixing makes names that SameText calls equal hash alike, which
  // unordered name tables need.
  std::size_t h = 14695981039346656037ull;  // FNV-1a over upper-cased bytes
  for (char c : s) {
    h ^= static_cast<unsigned char>(AsciiUpper(c));
    h *= 1099511628211ull;
  }
  return h;
}

std::string_view TrimView(std::string_view s) {
  // Every byte up to and including the space is trimmed; bytes of 128 and above stay, because the
  // unsigned cast keeps them above ' '.
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::string Trim(std::string_view s) {
  return std::string(TrimView(s));
}

}  // namespace lapora
