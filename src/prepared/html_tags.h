// Inline tags of memo text: <b>, <i>, <u>, <strike>, <sub>, <sup>, <nowrap>
// and <font color=...> with their closing forms. The parser removes the tags
// it recognises from a paragraph and leaves one attribute record per visible
// character; anything that is not a tag stays visible text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics.h"

namespace lapora {

enum class TfrxScriptPosition : std::uint8_t { spNormal, spSubscript, spSuperscript };

// Attributes of one visible character.
struct TfrxHTMLTag {
  // 1-based index of the character in the memo text with tags, every line
  // ending counted as two characters.
  std::int32_t Position = 0;
  TColor Color = clBlack;
  std::int32_t Size = 0;   // points
  std::uint8_t Style = 0;  // kFontBold | kFontItalic | kFontUnderline | kFontStrikeOut
  std::uint8_t AddY = 0;   // 1 for subscript: drawn lower
  bool Default = true;     // same attributes as the previous character
  bool Small = false;      // size differs from the memo font's: measured narrower
  bool DontWRAP = false;   // inside <nowrap>: spaces are no break points
  TfrxScriptPosition SubType = TfrxScriptPosition::spNormal;

  // Same size, style, colour, shift and no-wrap.
  bool SameAttributes(const TfrxHTMLTag& o) const {
    return Size == o.Size && Style == o.Style && Color == o.Color && AddY == o.AddY && DontWRAP == o.DontWRAP;
  }
};

// The tags of one laid-out line, one per character.
using TfrxHTMLTags = std::span<const TfrxHTMLTag>;

// The tags of all laid-out lines and the parser's state. Storage is one
// flat array reused from one layout to the next.
class TfrxHTMLTagsList {
 public:
  // Attributes of the memo font; resets the current attributes and the
  // position counter.
  void SetDefaults(TColor color, int size, std::uint8_t style);
  void Clear();

  bool AllowTags = true;
  TColor DefColor = clBlack, CurColor = clBlack;
  int DefSize = 10, CurSize = 10;
  std::uint8_t DefStyle = 0, CurStyle = 0;
  std::uint8_t CurAddY = 0;
  bool CurDontWRAP = false;
  TfrxScriptPosition CurSubType = TfrxScriptPosition::spNormal;
  std::int32_t Position = 1;
  bool OnlyTags = false;  // the last paragraph had no visible character

  // Parses one paragraph: `text` receives the paragraph without its tags and
  // `tags` one record per remaining character (both are overwritten). An
  // empty result becomes one space. Adds the paragraph's length to Position
  // (not the line ending).
  void ExpandHTMLTags(std::u16string_view paragraph, std::u16string& text, std::vector<TfrxHTMLTag>& tags);

  // Lines: each is a range of the flat tag array.
  int Count() const { return static_cast<int>(lineStart_.size()); }
  TfrxHTMLTags Items(int i) const;
  void AddLine(std::span<const TfrxHTMLTag> tags);
  // Appends one more record to the last line (the hyphen of a broken word).
  void AppendToLast(const TfrxHTMLTag& tag);
  void Truncate(int lineCount);

 private:
  std::vector<TfrxHTMLTag> all_;
  std::vector<std::int32_t> lineStart_;  // index in all_ of each line's first tag
};

// The colour of a name as used after "cl" (red, Navy, ...); false when unknown.
bool HTMLColorByName(std::u16string_view name, TColor& color);

// The text with every recognised tag removed (lines kept as they are).
std::u16string StripHTMLTags(std::u16string_view text);

}  // namespace lapora
