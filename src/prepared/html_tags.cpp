/*
 * Parses inline formatting tags out of memo paragraphs. ExpandHTMLTags walks one paragraph from
 * left to right. Each tag it recognises changes the list's current attributes (the Cur fields),
 * and each visible character gets one attribute record taken from them; a "<" that starts no known
 * tag stays as text. Position and the current attributes carry over from one call to the next, so
 * paragraphs must be parsed in memo order after SetDefaults. Laid-out lines keep their tags in one
 * flat array with a start offset per line, and StripHTMLTags reuses the parser line by line to
 * keep only the visible characters.
 */
#include "prepared/html_tags.h"

#include <algorithm>
#include <cmath>

#include "platform/font_service.h"

namespace lapora {

namespace {

// Only ASCII a to z are folded, so keywords match without regard to case only over ASCII letters.
char16_t Upper(char16_t c) {
  return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

// Case-insensitive comparison of text[at ...] with an upper-case ASCII keyword.
bool MatchAt(std::u16string_view text, std::size_t at, std::string_view keyword) {
  // A keyword that would run past the end of the text never matches, so the loop below never reads
  // out of range.
  if (at + keyword.size() > text.size()) return false;
  for (std::size_t k = 0; k < keyword.size(); ++k)
    if (Upper(text[at + k]) != char16_t(keyword[k])) return false;
  return true;
}

// Returns -1 for any other character; the FONT COLOR parser uses this to reject the value.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Rounded to the nearest integer, halves to the even neighbour.
int RoundHalfEven(double v) {
  // Used for the sub/sup size: with DefSize 10, 10 / 1.5 = 6.67 gives 7 points, and with 15 it
  // gives exactly 10.
  return static_cast<int>(std::nearbyint(v));
}

// Position of the next character `ch` at or after a point. The parser asks
// with growing points, so the search only moves forward and a paragraph costs
// one pass however many "<" it holds.
class NextChar {
 public:
  NextChar(std::u16string_view text, char16_t ch) : text_(text), ch_(ch) {}
  // The cached position is reused while it is still at or after `from`, and find runs again only
  // on the first call or once the request passes it. For "<a>b>" asked from 0, 1 and 3 it answers
  // 2, 2 (no search) and 4. A cached npos is never below `from`, so it stays npos, which holds
  // because nothing lies further on.
  std::size_t At(std::size_t from) {
    if (!known_ || pos_ < from) {
      pos_ = text_.find(ch_, from);
      known_ = true;
    }
    return pos_;
  }

 private:
  std::u16string_view text_;
  char16_t ch_;
  std::size_t pos_ = 0;
  bool known_ = false;
};

struct NamedColor {
  const char* name;  // without "cl"
  TColor color;
};
constexpr NamedColor kColors[] = {
    {"BLACK", 0x000000},      {"MAROON", 0x000080},      {"GREEN", 0x008000},
    {"OLIVE", 0x008080},      {"NAVY", 0x800000},        {"PURPLE", 0x800080},
    {"TEAL", 0x808000},       {"GRAY", 0x808080},        {"SILVER", 0xC0C0C0},
    {"RED", 0x0000FF},        {"LIME", 0x00FF00},        {"YELLOW", 0x00FFFF},
    {"BLUE", 0xFF0000},       {"FUCHSIA", 0xFF00FF},     {"AQUA", 0xFFFF00},
    {"WHITE", 0xFFFFFF},      {"MONEYGREEN", 0xC0DCC0},  {"SKYBLUE", 0xF0CAA6},
    {"CREAM", 0xF0FBFF},      {"MEDGRAY", 0xA4A0A0},     {"LTGRAY", 0xC0C0C0},
    {"DKGRAY", 0x808080},     {"WINDOW", 0x80000005},    {"WINDOWTEXT", 0x80000008},
    {"BTNFACE", 0x8000000F},  {"HIGHLIGHT", 0x8000000D}, {"HIGHLIGHTTEXT", 0x8000000E},
    {"GRAYTEXT", 0x80000011}, {"INFOBK", 0x80000018},    {"INFOTEXT", 0x80000017},
};

}  // namespace

// Lengths are compared first, so a name must match a whole entry and not just a prefix of one; the
// first equal entry wins.
bool HTMLColorByName(std::u16string_view name, TColor& color) {
  for (const NamedColor& c : kColors) {
    const std::string_view n = c.name;
    if (n.size() == name.size() && MatchAt(name, 0, n)) {
      color = c.color;
      return true;
    }
  }
  return false;
}

// Default and current attributes both start as the memo font's, and Position restarts at 1 for the
// memo text's first character.
void TfrxHTMLTagsList::SetDefaults(TColor color, int size, std::uint8_t style) {
  DefColor = CurColor = color;
  DefSize = CurSize = size;
  DefStyle = CurStyle = style;
  CurAddY = 0;
  CurDontWRAP = false;
  CurSubType = TfrxScriptPosition::spNormal;
  Position = 1;
}

void TfrxHTMLTagsList::Clear() {
  all_.clear();
  lineStart_.clear();
}

// Line i runs to the next line's start, or to the end of the flat array for the last line, so a
// record added by AppendToLast falls into the last line.
TfrxHTMLTags TfrxHTMLTagsList::Items(int i) const {
  const std::size_t b = lineStart_[i];
  const std::size_t e = i + 1 < Count() ? static_cast<std::size_t>(lineStart_[i + 1]) : all_.size();
  return TfrxHTMLTags(all_.data() + b, e - b);
}

// The offset is taken before the insert, so it points at this line's first tag.
void TfrxHTMLTagsList::AddLine(std::span<const TfrxHTMLTag> tags) {
  lineStart_.push_back(static_cast<std::int32_t>(all_.size()));
  all_.insert(all_.end(), tags.begin(), tags.end());
}

void TfrxHTMLTagsList::AppendToLast(const TfrxHTMLTag& tag) {
  all_.push_back(tag);
}

// Drops the tags of lines lineCount and after; the call does nothing when the list has that many
// lines or fewer.
void TfrxHTMLTagsList::Truncate(int lineCount) {
  if (lineCount >= Count()) return;
  all_.resize(lineStart_[lineCount]);
  lineStart_.resize(lineCount);
}

void TfrxHTMLTagsList::ExpandHTMLTags(std::u16string_view s, std::u16string& text,
                                      std::vector<TfrxHTMLTag>& tags) {
  text.clear();
  tags.clear();
  const std::size_t n = s.size();
  NextChar nextGt(s, u'>'), nextEq(s, u'=');
  // prev starts with the memo font's attributes, so the first character is marked Default only
  // when it carries them.
  TfrxHTMLTag prev;
  prev.Size = DefSize;
  prev.Style = DefStyle;
  prev.Color = DefColor;
  auto append = [&](char16_t c) {
    TfrxHTMLTag t;
    t.Position = Position;
    t.Size = CurSize;
    t.Style = CurStyle;
    t.Color = CurColor;
    t.AddY = CurAddY;
    t.DontWRAP = CurDontWRAP;
    t.SubType = CurSubType;
    // Any size other than the default counts, so every <sub> and <sup> character is Small.
    t.Small = CurSize != DefSize;
    t.Default = t.SameAttributes(prev);
    prev = t;
    tags.push_back(t);
    text.push_back(c);
  };
  // Lookahead past the end yields 0, which never equals ">" or a keyword letter, so short tails
  // fall through as text.
  auto at = [&](std::size_t i) -> char16_t { return i < n ? s[i] : char16_t(0); };
  auto styleBit = [](char16_t c) -> std::uint8_t {
    switch (Upper(c)) {
      case u'B':
        return kFontBold;
      case u'I':
        return kFontItalic;
      case u'U':
        return kFontUnderline;
      default:
        return 0;
    }
  };

  std::size_t i = 0;
  while (i < n) {
    const char16_t c = s[i];
    if (c != u'<' || !AllowTags) {
      append(c);
      ++i;
      ++Position;
      continue;
    }
    // Length of the recognised tag, 0 when "<" is an ordinary character.
    std::size_t len = 0;
    // The branch is chosen by where the first ">" falls: three characters for <b>, <i> and <u>,
    // five for <sub>/<sup>, six for </sub>/</sup>. A "<x>" that takes the first branch but has no
    // style letter stays as text.
    if (at(i + 2) == u'>') {
      if (std::uint8_t b = styleBit(at(i + 1))) {
        CurStyle |= b;
        len = 3;
      }
    } else if (at(i + 4) == u'>') {
      if (MatchAt(s, i + 1, "SUB>") || MatchAt(s, i + 1, "SUP>")) {
        // The third letter tells them apart: B for SUB, P for SUP.
        const bool sub = Upper(at(i + 3)) == u'B';
        // Only subscript gets AddY 1; superscript is only made smaller.
        CurSize = RoundHalfEven(DefSize / 1.5);
        CurAddY = sub ? 1 : 0;
        CurSubType = sub ? TfrxScriptPosition::spSubscript : TfrxScriptPosition::spSuperscript;
        len = 5;
      }
    } else if (at(i + 5) == u'>') {
      if (MatchAt(s, i + 1, "/SUB>") || MatchAt(s, i + 1, "/SUP>")) {
        CurSize = DefSize;
        CurAddY = 0;
        CurSubType = TfrxScriptPosition::spNormal;
        len = 6;
      }
    } else if (Upper(at(i + 1)) == u'N') {
      if (MatchAt(s, i + 1, "NOWRAP>")) {
        CurDontWRAP = true;
        len = 8;
      }
    } else if (Upper(at(i + 1)) == u'S') {
      if (MatchAt(s, i + 1, "STRIKE>")) {
        CurStyle |= kFontStrikeOut;
        len = 8;
      }
    } else if (at(i + 1) == u'/') {
      if (at(i + 3) == u'>') {
        if (std::uint8_t b = styleBit(at(i + 2))) {
          CurStyle &= ~b;
          len = 4;
        }
      } else if (MatchAt(s, i + 2, "STRIKE>")) {
        CurStyle &= ~kFontStrikeOut;
        len = 9;
      } else if (MatchAt(s, i + 2, "NOWRAP>")) {
        CurDontWRAP = false;
        len = 9;
      } else if (MatchAt(s, i + 2, "FONT>")) {
        CurColor = DefColor;
        len = 7;
      } else if (MatchAt(s, i + 2, "SUB>") || MatchAt(s, i + 2, "SUP>")) {
        CurSize = DefSize;
        CurAddY = 0;
        len = 6;
      }
    } else if (MatchAt(s, i + 1, "FONT COLOR")) {
      // The value runs from after "=" and any spaces up to the next ">".
      const std::size_t gt = nextGt.At(i + 11);
      const std::size_t eq = nextEq.At(i + 11);
      // The "=" must come before the closing ">", or the tag is left as text.
      if (gt != std::u16string_view::npos && eq != std::u16string_view::npos && eq < gt) {
        std::size_t v = eq + 1;
        while (v < gt && s[v] == u' ') ++v;
        const std::u16string_view value = s.substr(v, gt - v);
        TColor color = 0;
        bool ok = false;
        // The quoted "#" form needs at least one character between "# and the closing quote. For
        // example "#FF0000" gives rgb 0xFF0000, split as RGB(0xFF, 0, 0). A shorter value such as
        // "#FF" reads as 0x0000FF and fills only the last byte.
        if (value.size() > 3 && value[0] == u'"' && value[1] == u'#' && value.back() == u'"') {
          // "#RRGGBB": six hexadecimal digits at most; stored with red low.
          const std::u16string_view hex = value.substr(2, value.size() - 3);
          ok = !hex.empty() && hex.size() <= 6;
          std::uint32_t rgb = 0;
          for (char16_t h : hex) {
            const int d = HexDigit(h);
            if (d < 0) ok = false;
            // A bad digit adds 0 so the loop finishes; ok is already false and the colour goes
            // unused.
            rgb = rgb * 16 + static_cast<std::uint32_t>(std::max(d, 0));
          }
          color = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
        } else {
          ok = HTMLColorByName(value, color);
        }
        if (ok) {
          CurColor = color;
          // The length runs through the ">", so the whole tag, value included, is removed.
          len = gt - i + 1;
        }
      }
    }
    // An unrecognised "<" becomes one visible character and parsing goes on right after it, so the
    // rest of a malformed tag is also visible text.
    if (len == 0) {
      append(c);
      ++i;
      ++Position;
    } else {
      i += len;
      // Position counts the tag's characters even though they get no record, so each record's
      // Position still indexes the text with tags.
      Position += static_cast<std::int32_t>(len);
    }
  }
  OnlyTags = text.empty();
  // A paragraph made only of tags gets one space record, so it still yields a laid-out line.
  if (OnlyTags) append(u' ');
}

// Splits at LF, drops a CR just before it, strips the tags of each line and joins the lines again
// with the ending each had. For example u"<b>a</b>\r\nb" becomes u"a\r\nb".
std::u16string StripHTMLTags(std::u16string_view text) {
  TfrxHTMLTagsList list;
  std::u16string out, para;
  std::vector<TfrxHTMLTag> tags;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(u'\n', start);
    const bool last = end == std::u16string_view::npos;
    std::size_t stop = last ? text.size() : end;
    const bool cr = stop > start && text[stop - 1] == u'\r';
    if (cr) --stop;
    std::u16string_view line = text.substr(start, stop - start);
    list.ExpandHTMLTags(line, para, tags);
    // A paragraph that is only tags leaves nothing (not the layout's space).
    if (!list.OnlyTags) out += para;
    if (last) break;
    out += cr ? u"\r\n" : u"\n";
    start = end + 1;
  }
  return out;
}

}  // namespace lapora
