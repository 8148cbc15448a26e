// Text helpers. Narrow text is UTF-8 in std::string (the system code page);
// wide text (memo text) is UTF-16 in std::u16string. Conversions never fail:
// an invalid sequence becomes U+FFFD.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace lapora {

std::u16string Utf8ToUtf16(std::string_view s);
// The same into a string the caller keeps, whose memory is reused.
void AssignUtf8ToUtf16(std::u16string& out, std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// Appends one code point as UTF-8 (invalid code points become U+FFFD).
void AppendUtf8(std::string& out, char32_t cp);
// Replaces invalid UTF-8 sequences by U+FFFD; returns s unchanged when valid.
std::string SanitizeUtf8(std::string_view s);
bool IsValidUtf8(std::string_view s);

// True when no byte of the text has its high bit set. Scans a word at a
// time: texts and script strings ask this on hot paths.
inline bool AllAscii(const char* p, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) & 0x80) return false;
  return true;
}
inline bool AllAscii(std::string_view s) noexcept {
  return AllAscii(s.data(), s.size());
}

// ASCII-only case mapping, as used for names and keywords.
char AsciiUpper(char c);
char AsciiLower(char c);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// Full Unicode case mapping of UTF-8 / UTF-16 text.
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
std::u16string WideUpperCase(std::u16string_view s);
std::u16string WideLowerCase(std::u16string_view s);

// Case-insensitive comparison of names (ASCII letters fold; other bytes compare as they are).
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
// Hash consistent with SameText, for name tables.
std::size_t TextHash(std::string_view s);

// Hash and equality for unordered containers keyed by names, looked up with
// any string type without building a key.
struct TextHasher {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return TextHash(s); }
};
struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return SameText(a, b); }
};

std::string_view TrimView(std::string_view s);  // blanks and control characters at both ends
std::string Trim(std::string_view s);

}  // namespace lapora
