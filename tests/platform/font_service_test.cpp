/*
 * Checks the process-wide TFontService: how requested face names map to installed families, text
 * and outline metrics, per-character extents, shaping, bidirectional ordering and the bytes of a
 * font file. Each test builds a TFontDesc with Desc and asks Instance() for a font. A negative
 * Height asks for that em size in pixels and a positive one asks for the cell height. The expected
 * numbers are the metrics of the three common faces at the sizes given.
 */
#include "platform/font_service.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lapora {
namespace {

// Style is a bit set such as kFontBold or kFontItalic, and 0 means regular.
TFontDesc Desc(const char* name, int height, std::uint8_t style = 0) {
  TFontDesc d;
  d.Name = name;
  d.Height = height;
  d.Style = style;
  return d;
}

TEST(FontService, MapsTheCommonFacesToLiberation) {
  auto& fs = TFontService::Instance();
  EXPECT_EQ(fs.ResolveFamily("Arial"), "Liberation Sans");
  EXPECT_EQ(fs.ResolveFamily("arial", kFontBold), "Liberation Sans");
  EXPECT_EQ(fs.ResolveFamily("Times New Roman"), "Liberation Serif");
  EXPECT_EQ(fs.ResolveFamily("Courier New", kFontItalic), "Liberation Mono");
  // Bold Arial must resolve to the bold file of the mapped family, with weight 700.
  auto bold = fs.Get(Desc("Arial", -100, kFontBold));
  EXPECT_NE(bold->FileName().find("Bold"), std::string::npos);
  EXPECT_EQ(bold->Metrics().tmWeight, 700);
}

TEST(FontService, UnknownFaceFallsBackAndIsReportedOnce) {
  // Stderr is captured around three uses of the same unknown name; a fallback family must come
  // back, and the warning must appear exactly once.
  testing::internal::CaptureStderr();
  auto& fs = TFontService::Instance();
  std::string fam = fs.ResolveFamily("No Such Face Xyzzy");
  fs.ResolveFamily("No Such Face Xyzzy");
  fs.Get(Desc("No Such Face Xyzzy", -20));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fam.empty());
  std::size_t first = err.find("No Such Face Xyzzy");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(err.find("No Such Face Xyzzy", first + 1), std::string::npos);
}

// Text metrics at an em of 100 pixels, the values of the metric-compatible
// Windows faces.
TEST(FontService, TextMetricsOfTheThreeFaces) {
  const struct {
    const char* name;
    int height, ascent, descent, internal, external, ave, max;
  } cases[] = {
      {"Arial", 112, 91, 21, 12, 3, 58, 134},
      {"Times New Roman", 111, 89, 22, 11, 4, 55, 133},
      {"Courier New", 113, 83, 30, 13, 0, 60, 60},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto f = TFontService::Instance().Get(Desc(k.name, -100));
    const TTextMetric& tm = f->Metrics();
    // Height is ascent plus descent (91 + 21 = 112), and at an em of 100 the internal leading is
    // height - 100, which is 12 for Arial.
    EXPECT_EQ(tm.tmHeight, k.height);
    EXPECT_EQ(tm.tmAscent, k.ascent);
    EXPECT_EQ(tm.tmDescent, k.descent);
    EXPECT_EQ(tm.tmInternalLeading, k.internal);
    EXPECT_EQ(tm.tmExternalLeading, k.external);
    EXPECT_EQ(tm.tmAveCharWidth, k.ave);
    EXPECT_EQ(tm.tmMaxCharWidth, k.max);
    // A positive height asks for the cell height.
    auto cell = TFontService::Instance().Get(Desc(k.name, k.height));
    EXPECT_EQ(cell->Metrics().tmHeight, k.height);
  }
}

TEST(FontService, OutlineMetricsAtThousandEm) {
  auto f = TFontService::Instance().Get(Desc("Arial", -1000));
  TOutlineTextMetric om = f->OutlineMetrics();
  EXPECT_EQ(om.otmEMSquare, 2048u);
  EXPECT_EQ(om.otmAscent, 728);  // typographic ascender 1491 of 2048
  EXPECT_EQ(om.otmDescent, -210);
  EXPECT_EQ(om.otmsCapEmHeight, 688);
  EXPECT_EQ(om.otmItalicAngle, 0);
  EXPECT_EQ(om.FaceName, "Liberation Sans");
  EXPECT_LT(om.otmrcFontBox.Left, 0);
  EXPECT_GT(om.otmrcFontBox.Top, 900);
  EXPECT_LT(om.otmrcFontBox.Bottom, 0);
  auto it = TFontService::Instance().Get(Desc("Times New Roman", -1000, kFontItalic));
  EXPECT_LT(it->OutlineMetrics().otmItalicAngle, 0);
}

TEST(FontService, PerCharacterExtentsOnTheMeasuringSurface) {
  // Arial 10 pt on the 600-dpi surface: em of 83 pixels.
  auto f = TFontService::Instance().Get(Desc("Arial", -83));
  std::u16string text = u"AW i\u00E9";
  std::vector<int> ext(text.size());
  int total = f->GetCharExtents(text, ext.data());
  // Advances in font units (of 2048): A 1366, W 1933, space 569, i 455, é 1139.
  const int widths[] = {55, 78, 23, 18, 46};
  int sum = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    sum += widths[i];
    EXPECT_EQ(ext[i], sum) << i;
  }
  EXPECT_EQ(total, sum);
  EXPECT_EQ(f->TextWidth(text), sum);
  // A surrogate pair counts once; its second unit repeats the running extent.
  std::u16string pair = u"a\U0001F600b";
  std::vector<int> pe(pair.size());
  f->GetCharExtents(pair, pe.data());
  // Indices 1 and 2 are the two units of the pair.
  EXPECT_EQ(pe[1], pe[2]);
}

TEST(FontService, ShapingGivesGlyphIndicesAndThousandthsOfEm) {
  auto f = TFontService::Instance().Get(Desc("Arial", -100));
  auto glyphs = f->Shape(u"a b", false);
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs[0].Glyph, f->GlyphIndex('a'));
  // Advances are in thousandths of the em, so Arial's a is 556 and the space 278; Cluster is the
  // glyph's index in the source text.
  EXPECT_EQ(glyphs[0].Advance, 556);
  EXPECT_EQ(glyphs[1].Advance, 278);
  EXPECT_EQ(glyphs[2].Cluster, 2);
  // Right-to-left text comes back in visual order.
  auto heb = TFontService::Instance().Get(Desc("DejaVu Sans", -100));
  auto hg = heb->Shape(u"\u05D0\u05D1", true);
  ASSERT_EQ(hg.size(), 2u);
  // In visual order the second letter comes first.
  EXPECT_EQ(hg[0].Cluster, 1);
  EXPECT_EQ(hg[1].Cluster, 0);
}

TEST(FontService, BidiRunsAndVisualOrder) {
  std::u16string text = u"ab \u05D0\u05D1 cd";
  auto runs = BidiRuns(text, false);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].Level, 1);
  EXPECT_EQ(runs[1].Start, 3);
  std::vector<int> order = VisualOrder(text, false);
  // Only the Hebrew pair at indices 3 and 4 swaps; the Latin text around it keeps its order.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 4, 3, 5, 6, 7}));
  auto rtl = BidiRuns(u"\u05D0 ab", true);
  // In a right-to-left paragraph, left-to-right text is embedded at the even level 2.
  EXPECT_EQ(rtl.front().Level, 2);  // the Latin run comes first visually
  EXPECT_EQ(MirrorChar('('), U')');
}

TEST(FontService, FontFileBytesForEmbedding) {
  TFontFileData data = TFontService::Instance().FontFile(Desc("Courier New", -10));
  ASSERT_GT(data.Bytes.size(), 1000u);
  EXPECT_FALSE(data.IsCollection);
  EXPECT_EQ(data.Bytes[0], 0);
  EXPECT_EQ(data.Bytes[1], 1);
  EXPECT_EQ(TFontService::ProbeFontData(data.Bytes.data(), data.Bytes.size()), "Liberation Mono");
}

TEST(FontService, UnparsableFontDataIsAnError) {
  std::vector<std::uint8_t> junk = {0, 1, 0, 0, 0, 9, 0, 0, 1, 2, 3, 4};
  EXPECT_THROW(TFontService::ProbeFontData(junk.data(), junk.size()), EFontError);
  EXPECT_THROW(TFontService::ProbeFontData(nullptr, 0), EFontError);
  // A real font cut in half.
  TFontFileData data = TFontService::Instance().FontFile(Desc("Arial", -10));
  // With half the bytes of a real font, ProbeFontData may raise EFontError or return; any other
  // exception fails the test.
  data.Bytes.resize(data.Bytes.size() / 2);
  try {
    TFontService::ProbeFontData(data.Bytes.data(), data.Bytes.size());
  } catch (const EFontError&) {
  }
}

}  // namespace
}  // namespace lapora
