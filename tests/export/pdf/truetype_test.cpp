// Font files read and reduced to the glyphs a document uses: the subset must
// be a valid font (checksums, directory, glyph numbering kept) that FreeType
// loads, and bad files end in the writer's messages.
#include "export/pdf/truetype.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/font_service.h"

namespace lapora {
namespace {

using namespace TTF_Helpers;

// Pairs the raw file bytes, which the parser reads, with a font service instance of the same font,
// which the tests use to turn characters into glyph numbers.
struct FontFile {
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<const TFontInstance> inst;
};

FontFile Liberation(std::uint8_t style = 0) {
  TFontDesc d;
  d.Name = "Liberation Sans";
  d.Style = style;
  d.Height = -1000;
  FontFile f;
  f.bytes = TFontService::Instance().FontFile(d).Bytes;
  // The instance comes from the same description as the bytes, so its glyph numbers index this
  // file's loca table.
  f.inst = TFontService::Instance().Get(d);
  return f;
}

// Glyph g's byte range in a font file's glyf table.
std::size_t GlyphLength(const TrueTypeFont& font, std::uint32_t g) {
  // A head value of 0 at offset 50 selects short loca entries, which store halved offsets and need
  // doubling. For example, short entries 10 and 14 give 2 × (14 − 10) = 8 bytes. An empty glyph
  // gets two equal entries and a length of 0.
  const bool shortLoca = S16(font.Find(Tag("head"))->Data, 50) == 0;
  const auto& loca = font.Find(Tag("loca"))->Data;
  return shortLoca ? 2 * (std::size_t(U16(loca, 2 * g + 2)) - U16(loca, 2 * g))
                   : std::size_t(U32(loca, 4 * g + 4)) - U32(loca, 4 * g);
}

TEST(TrueType, SubsetKeepsUsedGlyphsAndNumbering) {
  const FontFile f = Liberation();
  const TrueTypeCollection coll = TrueTypeCollection::Load(f.bytes);
  ASSERT_EQ(coll.Fonts.size(), 1u);
  const TrueTypeFont& font = coll.Fonts[0];
  EXPECT_EQ(font.FullName(), "Liberation Sans");
  // A glyph number of 0 would mean the character is missing from the font.
  const std::uint32_t gA = f.inst->GlyphIndex(U'A'), gz = f.inst->GlyphIndex(U'z'),
                      gB = f.inst->GlyphIndex(U'B');
  ASSERT_TRUE(gA && gz && gB);

  // Only A and z are requested. B serves as a glyph that was left out.
  const std::vector<std::uint8_t> sub = font.Subset({gA, gz});
  EXPECT_LT(sub.size(), f.bytes.size() / 2);
  // The whole file sums to the magic value once checkSumAdjustment is set.
  EXPECT_EQ(CheckSum(sub), 0xB1B0AFBAu);

  // Any checksum report on the subset fails the test, so every table checksum and the directory
  // must have been rewritten.
  const TrueTypeFont back = TrueTypeCollection::Load(sub, [](const std::string&, const std::string& m) {
                              ADD_FAILURE() << "checksum warning on the subset: " << m;
                            }).Fonts[0];
  // The glyph count stays the same, so glyph numbers already written into the document stay valid.
  EXPECT_EQ(back.NumGlyphs(), font.NumGlyphs());
  // Glyph 0 is kept even though it was not requested.
  EXPECT_GT(GlyphLength(back, 0), 0u);
  EXPECT_GT(GlyphLength(back, gA), 0u);
  EXPECT_GT(GlyphLength(back, gz), 0u);
  // B's slot is still there but holds no outline.
  EXPECT_EQ(GlyphLength(back, gB), 0u);
  // These bitmap, device-metric and signature tables are dropped from the subset.
  for (std::uint32_t tag : {Tag("EBLC"), Tag("EBDT"), Tag("hdmx"), Tag("VDMX"), Tag("DSIG")})
    EXPECT_EQ(back.Find(tag), nullptr);
  // The directory is sorted by tag.
  const unsigned n = U16(sub, 4);
  // Each 16-byte directory record starts at 12 with its tag. A strict increase also rules out
  // duplicate tags.
  for (unsigned i = 1; i < n; ++i) EXPECT_LT(U32(sub, 12 + 16 * (i - 1)), U32(sub, 12 + 16 * i));

  // FreeType reads the subset and draws the kept glyphs.
  EXPECT_EQ(TFontService::ProbeFontData(sub.data(), sub.size()), "Liberation Sans");
}

TEST(TrueType, CompositeGlyphsBringTheirComponents) {
  const FontFile f = Liberation();
  const TrueTypeFont font = TrueTypeCollection::Load(f.bytes).Fonts[0];
  // Find a composite glyph among the accented letters.
  std::uint32_t composite = 0;
  for (char32_t c : {U'\u00C4', U'\u00E9', U'\u00C5', U'\u0139', U'\u01FA'}) {
    const std::uint32_t g = f.inst->GlyphIndex(c);
    // A glyph of at least 10 bytes has a full header. A negative contour count at its start marks
    // it as composite.
    if (g && GlyphLength(font, g) >= 10) {
      const auto& glyf = font.Find(Tag("glyf"))->Data;
      const bool shortLoca = S16(font.Find(Tag("head"))->Data, 50) == 0;
      const auto& loca = font.Find(Tag("loca"))->Data;
      const std::size_t off = shortLoca ? 2 * std::size_t(U16(loca, 2 * g)) : U32(loca, 4 * g);
      if (S16(glyf, off) < 0) {
        composite = g;
        break;
      }
    }
  }
  if (!composite) GTEST_SKIP() << "no composite glyph among the probes";
  const auto& glyf = font.Find(Tag("glyf"))->Data;
  const bool shortLoca = S16(font.Find(Tag("head"))->Data, 50) == 0;
  const auto& loca = font.Find(Tag("loca"))->Data;
  const std::size_t off = shortLoca ? 2 * std::size_t(U16(loca, 2 * composite)) : U32(loca, 4 * composite);
  // In a composite glyph, the first component's flags follow the 10-byte header, and its glyph
  // number comes after them at offset 12.
  const std::uint32_t component = U16(glyf, off + 12);

  const std::vector<std::uint8_t> sub = font.Subset({composite});
  const TrueTypeFont back = TrueTypeCollection::Load(sub).Fonts[0];
  EXPECT_GT(GlyphLength(back, composite), 0u);
  // Only the composite was requested, so the component's outline is there only because the subset
  // pulled it in.
  EXPECT_GT(GlyphLength(back, component), 0u) << "component " << component << " of " << composite;
}

TEST(TrueType, BadFilesEndInTheirMessages) {
  const FontFile f = Liberation();
  std::vector<std::uint8_t> noGlyf = f.bytes;
  // Rename the glyf table's directory entry.
  const unsigned n = U16(noGlyf, 4);
  for (unsigned i = 0; i < n; ++i)
    if (U32(noGlyf, 12 + 16 * i) == Tag("glyf")) PutU32(noGlyf, 12 + 16 * i, Tag("glyX"));
  std::vector<std::uint8_t> badLoc = f.bytes;
  for (unsigned i = 0; i < n; ++i)
    if (U32(badLoc, 12 + 16 * i) == Tag("head")) PutU16(badLoc, U32(badLoc, 12 + 16 * i + 8) + 50, 7);
  // The first 100 bytes cut the table directory short.
  std::vector<std::uint8_t> truncated(f.bytes.begin(), f.bytes.begin() + 100);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  const Case cases[] = {
      {"empty", {}, "TrueType font format error"},
      {"not a font", {'%', 'P', 'D', 'F', '-', '1'}, "TrueType font format error"},
      {"collection version",
       {'t', 't', 'c', 'f', 0, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16},
       "Unknown font collection version"},
      {"collection count beyond the file",
       {'t', 't', 'c', 'f', 0, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
       "TrueType font format error"},
      {"collection offset beyond the file",
       {'t', 't', 'c', 'f', 0, 2, 0, 0, 0, 0, 0, 1, 0x7F, 0, 0, 0},
       "TrueType font format error"},
      {"truncated directory", truncated, "TrueType font format error"},
      {"no glyph table", noGlyf, "Glyph table not found"},
      {"index to location format", badLoc, "Unknown IndexToLoc value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // Subset is called as well, so an error found only when the glyphs are read still ends
      // inside the try.
      const TrueTypeCollection coll = TrueTypeCollection::Load(c.bytes, {});
      coll.Fonts.at(0).Subset({1, 2, 3});
      ADD_FAILURE() << "no error";
    } catch (const ETrueTypeError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(TrueType, ChecksumMismatchIsReportedAndLoadingGoesOn) {
  FontFile f = Liberation();
  const unsigned n = U16(f.bytes, 4);
  std::uint32_t stored = 0;
  for (unsigned i = 0; i < n; ++i)
    if (U32(f.bytes, 12 + 16 * i) == Tag("post")) {
      stored = U32(f.bytes, 12 + 16 * i + 4);
      // Flipping the low bit of post's stored checksum leaves exactly one table mismatched.
      PutU32(f.bytes, 12 + 16 * i + 4, stored ^ 1);
    }
  std::vector<std::string> seen;
  const TrueTypeCollection coll = TrueTypeCollection::Load(
      f.bytes, [&](const std::string& caption, const std::string& m) { seen.push_back(caption + "|" + m); });
  ASSERT_EQ(seen.size(), 1u);
  // The message gives the original stored value and then the altered directory value, in decimal,
  // with no space after the period.
  EXPECT_EQ(seen[0], "Font table checksum error|Table ID \"post\" checksum error." + std::to_string(stored) +
                         " " + std::to_string(stored ^ 1));
  // A checksum mismatch is only reported: the font is still loaded and can be subset.
  EXPECT_FALSE(coll.Fonts[0].Subset({5}).empty());
}

TEST(TrueType, FaceNamesForLookup) {
  // Bold and then Italic are appended to the family name.
  EXPECT_EQ(TrueTypeFaceName("Arial", true, true), "Arial Bold Italic");
  // Names written in other scripts in UTF-8 map to the ASCII face name, and the style words are
  // still appended.
  EXPECT_EQ(TrueTypeFaceName("\xEF\xBC\xAD\xEF\xBC\xB3 \xE6\x98\x8E\xE6\x9C\x9D", false, false), "MS Mincho");
  EXPECT_EQ(TrueTypeFaceName("\xE3\x83\xA1\xE3\x82\xA4\xE3\x83\xAA\xE3\x82\xAA", true, false), "Meiryo Bold");
}

}  // namespace
}  // namespace lapora
