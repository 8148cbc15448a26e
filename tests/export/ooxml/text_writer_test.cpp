// The shared text helpers: de-duplicating lists, named tables, escaping,
// colours and number texts.
#include "export/text_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/error.h"

namespace lapora {
namespace {

// Add returns the index of an equal entry that is already present, comparing case and the full
// length, so strings with embedded NULs such as "a\0b" and "a\0c" stay distinct. The 1000 adds
// bring in only 100 new strings, taking the count from 5 to 105, with "s0" at index 5.
TEST(TextWriterTest, StrListAnswersTheExistingIndex) {
  TfrxStrList l;
  EXPECT_EQ(l.Add("abc"), 0);
  EXPECT_EQ(l.Add("ABC"), 1);  // case matters
  EXPECT_EQ(l.Add("abc"), 0);
  EXPECT_EQ(l.Add(""), 2);
  EXPECT_EQ(l.Add(std::string("a\0b", 3)), 3);
  EXPECT_EQ(l.Add(std::string("a\0c", 3)), 4);
  EXPECT_EQ(l.Count(), 5);
  EXPECT_EQ(l.IndexOf("ABC"), 1);
  EXPECT_EQ(l.IndexOf("x"), -1);
  for (int i = 0; i < 1000; ++i) l.Add("s" + std::to_string(i % 100));
  EXPECT_EQ(l.Count(), 105);
  EXPECT_EQ(l[5], "s0");
}

TEST(TextWriterTest, WriterPiecesAndNamedTables) {
  std::ostringstream out;
  {
    // The writer lives in its own block so it is destroyed before the output is compared.
    TfrxWriter w(&out, false);
    TfrxStrList fonts;
    fonts.Add("<font/>");
    fonts.Add("<font><b/></font>");
    w.Write("<a>");
    w.Write({"<b ", "x=\"1\"", "/>"});
    w.WriteFmt("<c n=\"%d\" s=\"%s\"/>", 42, "t");
    // A named table becomes an element with a count attribute and each item followed by CRLF; an
    // empty list gives an empty element with count 0.
    w.WriteTable("fonts", fonts);
    w.WriteTable("none", TfrxStrList());
    // With the flag set, the stray lead byte C3 is replaced by U+FFFD (EF BF BD) and the following
    // "(" is kept.
    w.Write(std::string("\xC3(", 2), true);            // broken UTF-8 is mended
    w.WriteFmt("%s", std::string(2000, 'z').c_str());  // longer than the formatting buffer
  }
  EXPECT_EQ(out.str(),
            "<a><b x=\"1\"/><c n=\"42\" s=\"t\"/><fonts count=\"2\"><font/>\r\n<font><b/></font>\r\n</fonts>"
            "<none count=\"0\"></none>\xEF\xBF\xBD(" +
                std::string(2000, 'z'));
}

TEST(TextWriterTest, FileWriterCreatesAndReportsFailures) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("tw_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    TfrxFileWriter f((dir / "a.xml").string());
    f.Write("hello");
    f.Close();
  }
  std::ifstream in(dir / "a.xml");
  std::string s;
  in >> s;
  EXPECT_EQ(s, "hello");
  // A path inside a missing folder fails as soon as the writer is constructed, but a full device
  // fails only at Close, once the buffered megabyte is written out.
  EXPECT_THROW(TfrxFileWriter((dir / "missing" / "b.xml").string()), EFileError);
  if (std::filesystem::exists("/dev/full")) {
    TfrxFileWriter full("/dev/full");
    full.Write(std::string(1 << 20, 'x'));
    EXPECT_THROW(full.Close(), EFileError);
  }
  std::filesystem::remove_all(dir);
}

TEST(TextWriterTest, EscapingColoursAndNumbers) {
  // Ampersand, double quote, less-than and greater-than are escaped; the apostrophe and the
  // control byte pass through. Escaping is applied again to text that is already escaped.
  EXPECT_EQ(XmlEscape("a&b\"c<d>e'f\x01"), "a&amp;b&quot;c&lt;d&gt;e'f\x01");
  EXPECT_EQ(XmlEscape("&amp;"), "&amp;amp;");
  struct {
    TColor color;
    std::uint32_t rgb;
    const char* argb;
  } colors[] = {
      {clBlack, 0x000000, "FF000000"},    {clRed, 0xFF0000, "FFFF0000"},  {clBlue, 0x0000FF, "FF0000FF"},
      {0x00123456, 0x563412, "FF563412"}, {clNone, 0xFFFFFF, "FFFFFFFF"}, {0x80000005, 0x050000, "FF050000"},
  };
  // RRGGBB reverses the byte order of the TColor, so 0x00123456 gives 0x563412; clNone maps to
  // white, and the ARGB text adds an opaque FF prefix.
  for (const auto& c : colors) {
    EXPECT_EQ(ColorToRRGGBB(c.color), c.rgb) << std::hex << c.color;
    EXPECT_EQ(ColorToArgbText(c.color), c.argb);
  }
  // Decimal separator and digits do not follow the locale.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(FloatText(12.346), "12.35");
  EXPECT_EQ(FloatText(0), "0.00");
  EXPECT_EQ(FloatText(-0.001), "0.00");
  EXPECT_EQ(FloatText(1e9), "1000000000.00");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace lapora
