#include "prepared/word_break.h"

#include <vector>

namespace lapora {

namespace {

// Upper-case Russian letters compared as characters (the text is Unicode).
char16_t UpperRu(char16_t c) {
  if (c >= u'а' && c <= u'я') return char16_t(c - 0x20);
  if (c == u'ё') return u'Ё';
  return c;
}

bool IsVowel(char16_t c) {
  switch (c) {
    case u'А':
    case u'Е':
    case u'Ё':
    case u'И':
    case u'О':
    case u'У':
    case u'Ы':
    case u'Э':
    case u'Ю':
    case u'Я':
      return true;
    default:
      return false;
  }
}

bool IsSign(char16_t c) {
  return c == u'Ь' || c == u'Ъ';
}

bool IsConsonant(char16_t c) {
  switch (c) {
    case u'Б':
    case u'В':
    case u'Г':
    case u'Д':
    case u'Ж':
    case u'З':
    case u'Й':
    case u'К':
    case u'Л':
    case u'М':
    case u'Н':
    case u'П':
    case u'Р':
    case u'С':
    case u'Т':
    case u'Ф':
    case u'Х':
    case u'Ц':
    case u'Ч':
    case u'Ш':
    case u'Щ':
    case u'Ь':
    case u'Ъ':
      return true;
    default:
      return false;
  }
}

bool IsWordEnd(char16_t c) {
  return c == u' ' || c == u'.' || c == u',' || c == u'-' || c == u';';
}

}  // namespace

int BreakWord(std::u16string_view text, int fit) {
  int len = 0;
  while (len < static_cast<int>(text.size()) && !IsWordEnd(text[len])) ++len;
  if (len <= 3 || fit <= 1) return 0;
  // Only the part that can matter is looked at: marks at or beyond `fit`
  // are never chosen, but the vowel test of the rest needs the whole word.
  auto up = [&](int k) { return k < len ? UpperRu(text[k]) : char16_t(0); };
  // Vowels counted up to each point, for the test that both parts hold one.
  int vowelsTotal = 0;
  for (int k = 0; k < len; ++k) vowelsTotal += IsVowel(up(k));
  int vowelsBefore = 0;  // vowels among the first k characters
  int best = 0;
  for (int k = 1; k < len && k < fit; ++k) {
    vowelsBefore += IsVowel(up(k - 1));
    const char16_t c = up(k - 1), next = up(k);
    bool mark = false;
    if (IsConsonant(c)) {
      mark = !IsVowel(next) && !IsSign(next);
    } else if (IsVowel(c)) {
      mark = next != u'Й' && !(IsConsonant(next) && up(k + 1) == next && IsVowel(up(k + 2)));
    }
    if (!mark) continue;
    // Each part at least two characters long and holding a vowel.
    if (k < 2 || len - k < 2) continue;
    if (vowelsBefore == 0 || vowelsTotal - vowelsBefore == 0) continue;
    best = k;
  }
  return best;
}

}  // namespace lapora
