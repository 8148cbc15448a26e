// Hyphenation of Russian words for word break: break points follow the
// vowel and consonant rules of the language; words in other scripts have none.
#pragma once

#include <string_view>

namespace lapora {

// The number of leading characters of the word at the start of `text` (up to
// a space, full stop, comma, hyphen or semicolon) that may stand before a
// hyphen, when `fit` characters fit the line; 0 when the word cannot be broken.
int BreakWord(std::u16string_view text, int fit);

}  // namespace lapora
