// TrueType font files as the PDF writer embeds them: a file (one font or a
// "ttcf" collection) is read into its tables, the face wanted is chosen by
// its full name, and the font is reduced to the glyphs a document uses while
// keeping the original glyph numbering (glyph indices are written directly
// as character identifiers, so they must not move).
//
// Font bytes are untrusted: every read is bounds-checked and bad data ends in
// ETrueTypeError with one of the messages below, never in a crash.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace lapora {

LAPORA_DECLARE_ERROR(ETrueTypeError, Exception);

// Big-endian reading and writing of the sfnt's integer fields. Reads past
// the end raise "TrueType font format error".
namespace TTF_Helpers {
std::uint16_t U16(std::span<const std::uint8_t> d, std::size_t at);
std::int16_t S16(std::span<const std::uint8_t> d, std::size_t at);
std::uint32_t U32(std::span<const std::uint8_t> d, std::size_t at);
void PutU16(std::vector<std::uint8_t>& d, std::size_t at, std::uint16_t v);
void PutU32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v);
// The sfnt checksum: the sum of the data as big-endian 32-bit words, the
// last word padded with zero bytes.
std::uint32_t CheckSum(std::span<const std::uint8_t> d);
std::uint32_t Tag(const char (&s)[5]);
std::string TagText(std::uint32_t tag);
}  // namespace TTF_Helpers

// One table of a font: its directory entry and its bytes.
struct TrueTypeTable {
  std::uint32_t Tag = 0;
  std::uint32_t CheckSum = 0;  // as stored in the directory
  std::uint32_t Offset = 0;    // in the source file
  std::uint32_t Length = 0;
  std::vector<std::uint8_t> Data;
};

// Receives the message of a table whose checksum does not match; loading
// goes on either way.
using TrueTypeWarning = std::function<void(const std::string& caption, const std::string& message)>;

class TrueTypeFont {
 public:
  // Reads the font whose offset table starts at `offset` in `file`.
  static TrueTypeFont Load(std::span<const std::uint8_t> file, std::size_t offset,
                           const TrueTypeWarning& warn);

  // Name table entry 4 (the full name, e.g. "Liberation Sans Bold"); empty
  // when the font has none that can be read.
  std::string FullName() const;
  int NumGlyphs() const;
  const TrueTypeTable* Find(std::uint32_t tag) const;

  // The font reduced to `glyphs` (plus glyph 0 and the components of every
  // kept composite glyph): kept glyphs keep their outlines and numbers, all
  // others become empty. Returns the complete font file.
  std::vector<std::uint8_t> Subset(std::vector<std::uint32_t> glyphs) const;

  std::uint32_t SfntVersion = 0;
  std::vector<TrueTypeTable> Tables;  // in the order of their data in the source file

 private:
  TrueTypeTable* FindMutable(std::uint32_t tag);
};

class TrueTypeCollection {
 public:
  // A single font or a "ttcf" collection.
  static TrueTypeCollection Load(std::span<const std::uint8_t> file, const TrueTypeWarning& warn = {});

  // The first font whose full name is `faceName`, or the last font when none
  // is called so.
  const TrueTypeFont& Choose(const std::string& faceName) const;

  std::vector<TrueTypeFont> Fonts;
};

// The name to look for in the font file for a report font's name and style:
// a few localised names are translated to the names the files carry, and
// " Bold" and " Italic" are appended for the style.
std::string TrueTypeFaceName(const std::string& fontName, bool bold, bool italic);

}  // namespace lapora
