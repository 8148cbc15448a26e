// The fixed text forms of the PDF object layer and the digest under the
// file identifier and image sharing.
#include "export/pdf/pdf_output.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/md5.h"
#include "export/pdf/pdf_font.h"

namespace lapora {
namespace {

TEST(PdfText, Numbers) {
  const std::pair<double, const char*> cases[] = {
      {595.2755905, "595.28"}, {841.889764, "841.89"},     {0, "0.00"},     {-0.001, "0.00"},
      {-3.5, "-3.50"},         {1e15, "1000000000000.00"}, {0.005, "0.01"}, {12, "12.00"},
  };
  // Traced: 595.2755905 is 59527.56 hundredths, which rounds to 59528 and prints "595.28"; -0.001
  // rounds to 0 hundredths and prints with no minus; 1e15 prints as 1e12.
  for (auto [v, text] : cases) EXPECT_EQ(PdfNum(v), text) << v;
  EXPECT_EQ(PdfNum(std::nan("")), "0.00");
}

// The number writer against the plain definition (hundredths rounded half
// away from zero, then printed), over halves, values just beside them and a
// spread of magnitudes and signs.
TEST(PdfText, NumbersMatchTheirDefinition) {
  // Non-finite values become 0, values are clamped to plus or minus 1e12, and llround rounds half
  // away from zero; for example, -3.5 gives h = -350, u = 350 and "-3.50".
  auto reference = [](double v) {
    if (!std::isfinite(v)) v = 0;
    v = std::clamp(v, -1e12, 1e12);
    const long long h = std::llround(v * 100);
    // The magnitude is negated in unsigned arithmetic, then split into whole units (u / 100) and
    // two cent digits (u % 100).
    const unsigned long long u = h < 0 ? 0ull - static_cast<unsigned long long>(h) : h;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%llu.%02llu", h < 0 ? "-" : "", u / 100, u % 100);
    return std::string(buf);
  };
  std::vector<double> values = {
      0.125,         -0.125,    2.675,      -2.675, 99.995,  0.004999999, 0.005,
      1e12,          -1e12,     1e12 + 0.5, -1e13,  5e-324,  -0.0,        4503599627370.495,
      123456789.125, HUGE_VAL,  -HUGE_VAL,  9.995,  999.995, -999.994,    9999.994,
      9999.995,      -9999.995, 10000,      100.5,  1000.05};
  // A fixed-seed xorshift generator gives the same 200000 values on every run.
  std::uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    const double unit = double(x >> 11) / double(1ull << 53);  // [0, 1)
    // x % 15 - 3 spans -3 to 11, so values range over about plus or minus half of 10^-3 to 10^11.
    const double scale = std::pow(10.0, int(x % 15) - 3);
    double v = (unit - 0.5) * scale;
    if (i % 3 == 0) v = std::round(v * 200) / 200;  // on a half-hundredth
    // Every second case in three steps one ulp off a half-hundredth, upward or downward by the low
    // bit of x, to probe the rounding edge.
    if (i % 3 == 1) v = std::nextafter(std::round(v * 200) / 200, x & 1 ? 1e300 : -1e300);
    values.push_back(v);
  }
  // ASSERT stops at the first mismatch, and hexfloat prints the exact bits of the failing value.
  for (double v : values) ASSERT_EQ(PdfNum(v), reference(v)) << std::hexfloat << v;
}

// One compressor serves stream after stream: each result inflates to its
// own input, whatever the size of the one before.
TEST(PdfText, DeflaterReusedAcrossStreams) {
  TPdfDeflater d;
  std::string_view out;
  std::string big;
  for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7919 % 10007) + " 0 0 RG\r\n";
  // The inputs run large, tiny, empty and then a 70001-byte prefix, so each size follows a
  // different one.
  for (const std::string& in : {big, std::string("q\r\nQ\r\n"), std::string(), big.substr(0, 70001)}) {
    out = d.Deflate(in);
    // The buffer is one byte longer than the input and never zero-sized, so an over-long result
    // cannot pass as an exact fit.
    std::string back(in.size() + 1, '\0');
    uLongf n = back.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &n,
                         reinterpret_cast<const Bytef*>(out.data()), out.size()),
              Z_OK);
    back.resize(n);
    EXPECT_EQ(back, in);
  }
}

TEST(PdfText, ColoursAndStrings) {
  // Each channel is divided by 255, so 128 gives 0.50196 and prints "0.50", while whole values
  // such as 0 and 1 print without decimals.
  EXPECT_EQ(PdfColor(clBlack), "0 0 0");
  EXPECT_EQ(PdfColor(clWhite), "1 1 1");
  EXPECT_EQ(PdfColor(RGB(128, 0, 255)), "0.50 0 1");
  // The text is written as UTF-16BE after a FEFF mark, with four hex digits for each unit.
  EXPECT_EQ(PdfHexTextString(u"Lapora"), "<FEFF004C00610070006F00720061>");
  // Balanced parentheses stay in literal form.
  EXPECT_EQ(PdfLinkString(u"http://x.org/a(b)"), "(http://x.org/a(b))");
  // Unbalanced parentheses, a backslash and non-ASCII text go hexadecimal.
  EXPECT_EQ(PdfLinkString(u"a)b("), "<0061002900620028>");
  EXPECT_EQ(PdfLinkString(u"a\\b"), "<0061005C0062>");
  EXPECT_EQ(PdfLinkString(u"\u00E9"), "<00E9>");
}

TEST(PdfText, FontNames) {
  EXPECT_EQ(PdfFontName("Times New Roman", kFontBold | kFontItalic, false), "Times#20New#20Roman,BoldItalic");
  // Spaces, delimiters and # itself become # followed by two hex digits, and each UTF-8 byte is
  // escaped on its own.
  EXPECT_EQ(PdfFontName("A(b)%<>[]{}/#", 0, false), "A#28b#29#25#3C#3E#5B#5D#7B#7D#2F#23");
  EXPECT_EQ(PdfFontName("Caf\xC3\xA9", kFontItalic, false), "Caf#C3#A9,Italic");
  // When the last argument is true, the style suffix is dropped.
  EXPECT_EQ(PdfFontName("MS UI Gothic", kFontBold, true), "MS#20UI#20Gothic");
  EXPECT_TRUE(IsSimulatedStyleFont("MS UI Gothic"));
  EXPECT_FALSE(IsSimulatedStyleFont("Arial"));
}

TEST(PdfText, CrossReferenceLayout) {
  TPdfOutput out;
  out.OpenMemory();
  out.Line("%PDF-1.5");
  // ReserveObject takes number 1 without writing anything, so BeginObject hands out 2.
  const int root = out.ReserveObject();
  const int a = out.BeginObject();
  out.Line("<< >>");
  out.EndObject();
  // The header is 10 bytes, so object 2 starts at offset 10; its 24 bytes put object 1 at offset
  // 34, and the xref still lists entries in number order.
  out.BeginObject(root);
  out.EndObject();
  const auto at = out.WriteXRef();
  EXPECT_EQ(out.Data().substr(at),
            "xref\r\n0 3\r\n0000000000 65535 f\r\n0000000034 00000 n\r\n"
            "0000000010 00000 n\r\n");
  EXPECT_EQ(a, 2);
  EXPECT_EQ(out.Data().substr(10, 24), "2 0 obj\r\n<< >>\r\nendobj\r\n");
}

TEST(MD5, KnownDigests) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto [in, hex] : cases) EXPECT_EQ(MD5Hex(MD5(std::string_view(in))), hex) << in;
  // Pieces of 7 bytes straddle the 64-byte block edges: 142 full pieces, then a final 6-byte piece
  // from substr.
  TMD5 m;  // fed in pieces across block boundaries
  const std::string s(1000, 'x');
  for (std::size_t i = 0; i < s.size(); i += 7) m.Update(std::string_view(s).substr(i, 7));
  EXPECT_EQ(MD5Hex(m.Final()), MD5Hex(MD5(s)));
}

}  // namespace
}  // namespace lapora
