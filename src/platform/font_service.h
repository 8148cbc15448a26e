// Fonts and text services: finding faces, metrics at any resolution,
// per-character extents, glyph indices and advances for PDF text, bidi
// ordering, glyph rasters for the canvas and the raw font file bytes.
// Nothing here exposes the font libraries' own types.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/graphics.h"

namespace lapora {

LAPORA_DECLARE_ERROR(EFontError, Exception);

// Font style bits.
enum : std::uint8_t { kFontBold = 1, kFontItalic = 2, kFontUnderline = 4, kFontStrikeOut = 8 };

constexpr int DEFAULT_CHARSET = 1;
constexpr int ANSI_CHARSET = 0;
// Resolution of the private measuring surface on which text is laid out.
constexpr int kMeasuringDpi = 600;

// A logical font as a canvas selects it.
struct TFontDesc {
  std::string Name = "Arial";
  // Pixels. Negative: the em (character) height; positive: the cell height
  // (ascent + descent); 0: a default of 16 pixels em.
  int Height = -16;
  std::uint8_t Style = 0;
  int Charset = DEFAULT_CHARSET;
  int Escapement = 0;  // tenths of a degree, counter-clockwise
  bool operator==(const TFontDesc&) const = default;
};

// The text-metric fields, in pixels of the font's size.
struct TTextMetric {
  int tmHeight = 0;
  int tmAscent = 0;
  int tmDescent = 0;
  int tmInternalLeading = 0;
  int tmExternalLeading = 0;
  int tmAveCharWidth = 0;
  int tmMaxCharWidth = 0;
  int tmWeight = 400;
  int tmOverhang = 0;
  char16_t tmFirstChar = 0;
  char16_t tmLastChar = 0;
  char16_t tmDefaultChar = 0;
  char16_t tmBreakChar = 32;
  bool tmItalic = false;
  bool tmUnderlined = false;
  bool tmStruckOut = false;
  std::uint8_t tmPitchAndFamily = 0;
  std::uint8_t tmCharSet = 0;
};

// Outline metrics, scaled to the font's size in pixels (otmEMSquare is in
// font units). The font box is left, top (highest point), right, bottom.
struct TOutlineTextMetric {
  TTextMetric otmTextMetrics;
  unsigned otmEMSquare = 0;
  int otmAscent = 0;
  int otmDescent = 0;  // negative below the baseline
  int otmLineGap = 0;
  int otmItalicAngle = 0;  // tenths of a degree, negative leaning right
  TRect otmrcFontBox;
  int otmMacAscent = 0;
  int otmMacDescent = 0;
  int otmMacLineGap = 0;
  int otmsCapEmHeight = 0;
  int otmsXHeight = 0;
  int otmsUnderscoreSize = 0;
  int otmsUnderscorePosition = 0;
  int otmsStrikeoutSize = 0;
  int otmsStrikeoutPosition = 0;
  unsigned usWeightClass = 400;
  unsigned fsType = 0;
  std::string FamilyName;
  std::string FaceName;  // full name, e.g. "Liberation Sans Bold"
  std::string StyleName;
};

// One glyph of shaped text: the glyph index in the font file, its advance in
// thousandths of an em and the index of the first UTF-16 unit it stands for.
struct TShapedGlyph {
  std::uint32_t Glyph = 0;
  int Advance = 0;
  int Cluster = 0;
};

// A run of text with one bidi level; runs are returned in visual order.
struct TBidiRun {
  int Start = 0;
  int Length = 0;
  int Level = 0;  // odd: right to left
};

// Coverage raster of one glyph (0 = none, 255 = full), placed relative to the
// pen position: the top-left pixel is at (pen.x + Left, pen.y - Top).
struct TGlyphRaster {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Coverage;
};

class TFontFace;  // one face of a font file (opaque)

// A face at one pixel size. Created and cached by TFontService; shared and
// safe to use from several threads.
class TFontInstance {
 public:
  TFontInstance(std::shared_ptr<TFontFace> face, const TFontDesc& desc);
  ~TFontInstance();
  TFontInstance(const TFontInstance&) = delete;
  TFontInstance& operator=(const TFontInstance&) = delete;

  const TFontDesc& Desc() const { return desc_; }
  const TTextMetric& Metrics() const { return tm_; }
  TOutlineTextMetric OutlineMetrics() const;
  double EmPixels() const { return em_; }

  // Advance of one character in whole pixels (unknown characters use the
  // font's missing glyph).
  int CharWidth(char32_t c) const;
  // Running extents: extents[i] = width of text[0..i] (one entry per UTF-16
  // unit; the second unit of a surrogate pair adds nothing). Returns the total.
  int GetCharExtents(std::u16string_view text, int* extents) const;
  int TextWidth(std::u16string_view text) const;

  // Glyph indices and advances (thousandths of an em), shaped run by run in
  // visual order; `rtl` gives the paragraph direction.
  std::vector<TShapedGlyph> Shape(std::u16string_view text, bool rtl) const;
  std::uint32_t GlyphIndex(char32_t c) const;

  // Renders one character rotated by `angle` degrees counter-clockwise;
  // null when the face has nothing to draw. Upright glyphs are cached.
  std::shared_ptr<const TGlyphRaster> RenderChar(char32_t c, double angle) const;

  // The file the face comes from and its index in a collection.
  const std::string& FileName() const;
  int FaceIndex() const;

 private:
  const std::int16_t* WidthBlock(unsigned block) const;

  std::shared_ptr<TFontFace> face_;
  TFontDesc desc_;
  TTextMetric tm_;
  double em_ = 16;
  struct Cache;
  std::unique_ptr<Cache> cache_;
};

// The raw bytes of a font file; a collection file ("ttcf") is returned whole.
struct TFontFileData {
  std::vector<std::uint8_t> Bytes;
  bool IsCollection = false;
  int FaceIndex = 0;
};

// Finds faces through the system's font configuration and keeps them open.
class TFontService {
 public:
  static TFontService& Instance();

  // The face for a font: Arial, Times New Roman and Courier New map to the
  // metric-compatible Liberation families; other names take the best match,
  // and a name that is replaced by another family is reported once on stderr.
  std::shared_ptr<const TFontInstance> Get(const TFontDesc& desc);
  // Family name actually used for `name` with `style`.
  std::string ResolveFamily(const std::string& name, std::uint8_t style = 0);
  TFontFileData FontFile(const TFontDesc& desc);

  // Checks that bytes form a usable font (for fonts coming from templates);
  // returns the family name or raises EFontError.
  static std::string ProbeFontData(const std::uint8_t* data, std::size_t size);

 private:
  TFontService();
  ~TFontService();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Bidi analysis of a paragraph: runs of equal level in visual order.
std::vector<TBidiRun> BidiRuns(std::u16string_view text, bool rtl);
// Logical index of each visual position of a paragraph.
std::vector<int> VisualOrder(std::u16string_view text, bool rtl);
// Mirrored form of a bracket-like character (itself when none).
char32_t MirrorChar(char32_t c);

}  // namespace lapora
