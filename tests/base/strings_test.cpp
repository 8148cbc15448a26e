/*
 * Checks UTF-8/UTF-16 conversion, where malformed input becomes U+FFFD and embedded NUL survives,
 * plus the case-blind comparison, hashing and upper-casing helpers.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace lapora {
namespace {

// Overlong, truncated and surrogate-encoding sequences give one replacement per byte; converting
// back and forth must keep the result.
TEST(Utf, RoundTripsAndReplacesInvalidInput) {
  struct Case {
    std::string in;
    std::u16string wide;
  } cases[] = {
      {"abc", u"abc"},
      {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\xFF" "b", u"a\uFFFDb"},          // stray byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},       // overlong slash
      {"\xE2\x82", u"\uFFFD\uFFFD"},       // truncated sequence
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.in), c.wide) << c.in;
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(c.wide)), c.wide);
  }
  // A lone surrogate has no UTF-8 form and becomes the replacement character's bytes.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(SanitizeUtf8("ok\xFF"), "ok\xEF\xBF\xBD");
}

TEST(Names, CompareWithoutCase) {
  EXPECT_TRUE(SameText("MasterData1", "masterdata1"));
  EXPECT_FALSE(SameText("Memo1", "Memo10"));
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_EQ(TextHash("Page1"), TextHash("PAGE1"));
  // Upper-casing reaches non-ASCII letters: é becomes É.
  EXPECT_EQ(AnsiUpperCase("jalan \xC3\xA9"), "JALAN \xC3\x89");
}

}  // namespace
}  // namespace lapora
