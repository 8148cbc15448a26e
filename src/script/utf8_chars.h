// Character positions in UTF-8 text, as the script's string routines count
// them: Length, Copy, Pos, Delete, Insert, SetLength, s[i], Chr and Ord see
// characters, not bytes, so that a position never falls inside a character.
//
// A character is one well-formed UTF-8 sequence; a byte that starts no
// well-formed sequence counts as one character on its own, so every text has
// a definite length and cutting it never produces new malformed sequences.
// Texts made only of ASCII bytes take a fast path: a word-at-a-time scan for
// high bits (AllAscii), after which positions are byte offsets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/strings.h"

namespace lapora::utf8 {

// Bytes of the character that starts at p (1 to 4; 1 for a stray byte).
std::size_t CharSize(const char* p, const char* end);

// Number of characters of s.
std::size_t Length(std::string_view s);

// Byte offset of the character at the 0-based character index n, counted
// from the byte offset `from`; s.size() when the text ends first.
std::size_t Offset(std::string_view s, std::int64_t n, std::size_t from = 0);

// Number of characters in the first `bytes` bytes of s.
std::size_t CharsBefore(std::string_view s, std::size_t bytes);

// Code point of the first character (the byte's value for a stray byte);
// 0 for an empty text.
std::uint32_t FirstCode(std::string_view s);

// The UTF-8 form of a code point. Values that are no character (negative,
// above 10FFFF hexadecimal, surrogates) are taken modulo 256.
std::string FromCode(std::int64_t code);

}  // namespace lapora::utf8
