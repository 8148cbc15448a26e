// The fonts of a PDF document. Every distinct report font becomes a composite
// font (Type 0 over a TrueType-based CID font, Identity-H encoding), so text
// in content streams is a sequence of glyph indices of the face the text was
// measured with. The font remembers the glyphs used with their advances and
// the text they stand for, and writes its objects at the end of the
// document: the embedded subset when wanted, the descriptor, the widths, and
// the ToUnicode map that lets readers extract the text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/font_service.h"

namespace lapora {

class TPdfOutput;

// The font name as written after "/BaseFont /": special characters escaped,
// ",Bold", ",Italic" or ",BoldItalic" appended (not for fonts whose styles
// are simulated), bytes from 128 up as "#XX".
std::string PdfFontName(const std::string& name, std::uint8_t style, bool simulatedStyles);

// Fonts whose bold and italic the writer simulates; one font object serves
// all their styles.
bool IsSimulatedStyleFont(const std::string& name);

class TfrxPDFFont {
 public:
  TfrxPDFFont(const std::string& name, std::uint8_t style, int index);

  const std::string& Name() const { return name_; }
  std::uint8_t Style() const { return style_; }
  bool Simulated() const { return simulated_; }
  const std::string& ResourceName() const { return resource_; }
  // The face used is not the one the name promises (a substitute family):
  // its glyph indices mean nothing in the named font, so it must be embedded.
  bool IsSubstitute() const { return substitute_; }
  int ObjectNumber = 0;

  // Appends the glyph codes of one line of text (four upper-case hexadecimal
  // digits per glyph, in visual order) and records glyphs not seen before.
  void AppendGlyphCodes(std::u16string_view text, bool rtl, std::string& out);
  // Width of the shaped text in thousandths of an em.
  int TextAdvance(std::u16string_view text, bool rtl);

  // Writes the font's objects; the Type 0 font goes under ObjectNumber.
  void WriteObjects(TPdfOutput& out, bool embed, bool compress);

  struct UsedGlyph {
    std::uint32_t Glyph;
    int Advance;
    std::u16string Text;
  };
  const std::vector<UsedGlyph>& UsedGlyphs() const { return used_; }

 private:
  const std::vector<TShapedGlyph>& ShapeCached(std::u16string_view text, bool rtl);
  // Left-to-right text whose characters each map to their own glyph with no
  // neighbour changing it (checked per font for each pair of printable
  // Latin-1 characters the first time the pair occurs) needs no shaping.
  void PrepareSimple();
  // Shapes the pair, records whether it shapes as its two characters' own
  // glyphs and answers that.
  bool CheckPair(char16_t a, char16_t b);
  void Record(std::uint32_t gid, int advance, std::u16string_view text);
  void WriteStream(TPdfOutput& out, const std::string& data, bool compress, bool fontFile);

  std::string name_;
  std::uint8_t style_;
  bool simulated_;
  bool substitute_ = false;
  std::string resource_;
  std::string pdfName_;
  TFontDesc desc_;  // em of 1000 pixels: metrics come out in thousandths of an em
  std::shared_ptr<const TFontInstance> inst_;
  std::vector<UsedGlyph> used_;
  std::vector<std::int32_t> glyphSlot_;  // glyph index -> position in used_ (-1 none)
  std::unordered_map<std::u16string, std::vector<TShapedGlyph>> cache_;
  std::u16string cacheKey_;
  bool simpleReady_ = false;
  std::uint16_t simpleGlyph_[256] = {};  // 0: the character needs shaping
  std::int16_t simpleAdvance_[256] = {};
  char simpleHex_[256][4] = {};  // the glyph code as written
  bool simpleSeen_[256] = {};    // the character's glyph is recorded
  // 256 × 256: whether the two characters side by side shape as themselves.
  enum : std::uint8_t { kPairUnknown, kPairSimple, kPairShaped };
  std::vector<std::uint8_t> simplePair_;
};

// The document's font list: find or create by name and style (by name only
// for simulated-style fonts); resource names follow the creation order.
class TPdfFontList {
 public:
  TfrxPDFFont& Get(const std::string& name, std::uint8_t style);
  std::vector<std::unique_ptr<TfrxPDFFont>>& Fonts() { return fonts_; }
  void Clear() {
    fonts_.clear();
    last_ = nullptr;
  }

 private:
  std::vector<std::unique_ptr<TfrxPDFFont>> fonts_;
  TfrxPDFFont* last_ = nullptr;
};

}  // namespace lapora
