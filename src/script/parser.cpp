/*
 * Reads the script text one token at a time. Positions are 1-based, and the text keeps a trailing
 * NUL so that Ch(size_ + 1) reads '\0' instead of running past the end. SetText also builds the
 * table of line starts that PosToLineCol and LineColToPos use. ReadWord, ReadNumber and ReadString
 * skip blanks and comments first; ReadPunct and ReadFRString read from the exact position. The
 * comment openers and the keyword order are used as they stood at the last SetText or SortKeywords
 * call.
 */
#include "script/parser.h"

#include <algorithm>

#include "base/strings.h"

namespace lapora {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects c to already be a hex digit, so letters map through their lower-case form: 'C' gives 'c'
// - 'a' + 10 = 12.
int HexValue(char c) {
  return IsDigit(c) ? c - '0' : (AsciiLower(c) - 'a' + 10);
}

// Codes below 128 become one byte, codes up to 0x10FFFF are encoded as UTF-8 (0xE9 becomes two
// bytes), and larger codes become '?'.
void AppendCode(std::string& out, std::uint64_t code) {
  if (code < 128) {
    out += static_cast<char>(code);
  } else if (code <= 0x10FFFF) {
    AppendUtf8(out, static_cast<char32_t>(code));
  } else {
    out += '?';
  }
}

}  // namespace

TfsParser::TfsParser() {
  Clear();
}

// Ends with SetText("") so that comment_start_ is rebuilt from the restored openers. casesensitive
// and commentline2 keep their values.
void TfsParser::Clear() {
  commentline1 = "//";
  SetCommentBlock1("{,}");
  SetCommentBlock2("(*,*)");
  stringquotes = "'";
  hexsequence = "$";
  skipchar.clear();
  skipeol = true;
  specstrchar = false;
  SetIdentChars("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz");
  keywords_.clear();
  SetText("");
}

// "{,}" gives open "{" and close "}" after trimming spaces. A missing comma or an empty side
// clears both halves.
void TfsParser::SplitPair(std::string_view s, std::string& open, std::string& close) {
  const auto comma = s.find(',');
  if (comma == std::string_view::npos) {
    // Without a closer the pair cannot end a comment: it is switched off.
    open.clear();
    close.clear();
    return;
  }
  open.assign(TrimView(s.substr(0, comma)));
  close.assign(TrimView(s.substr(comma + 1)));
  if (open.empty() || close.empty()) open.clear(), close.clear();
}

void TfsParser::SetIdentChars(std::string_view s) {
  ident_.reset();
  for (unsigned char c : s) ident_.set(c);
}

void TfsParser::AddKeyword(std::string_view w) {
  keywords_.emplace_back(w);
}

// Sorting happens only in case-insensitive mode, because IsKeyword then binary-searches the list.
// Call this after the last AddKeyword and before any IsKeyword.
void TfsParser::SortKeywords() {
  if (!casesensitive) {
    std::stable_sort(keywords_.begin(), keywords_.end(),
                     [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  }
}

// comment_start_ is computed here, so comment openers changed later are missed by SkipSpaces until
// the next SetText. lines_ holds the offset before each line's first position: for "ab\ncd" it is
// {0, 3}.
void TfsParser::SetText(std::string_view s) {
  comment_start_.reset();
  for (const std::string* o : {&commentline1, &commentline2, &block1_open_, &block2_open_})
    if (!o->empty()) comment_start_.set(static_cast<unsigned char>((*o)[0]));
  text_.assign(s);
  text_ += '\0';
  size_ = static_cast<int>(s.size());
  pos_ = last_pos_ = 1;
  lines_.clear();
  lines_.push_back(0);
  for (int i = 0; i < size_; ++i)
    if (s[static_cast<std::size_t>(i)] == '\n') lines_.push_back(i + 1);
}

// Returns false for an empty s, for p < 1, and when s would reach past the text (the trailing NUL
// never matches).
bool TfsParser::At(int p, std::string_view s) const {
  if (s.empty() || p < 1) return false;
  if (static_cast<std::size_t>(p - 1) + s.size() > static_cast<std::size_t>(size_)) return false;
  return std::string_view(text_).substr(static_cast<std::size_t>(p - 1), s.size()) == s;
}

// Characters up to 32 count as blank, except CR when skipeol is off. The comment test needs pos_ <
// size_, so a lone last character is never taken as a comment start.
void TfsParser::SkipSpaces() {
  // Iterative form of "skip, then skip again after a comment or continuation".
  for (;;) {
    while (pos_ <= size_ && IsBlank(static_cast<unsigned char>(Ch(pos_)))) ++pos_;
    // The continuation character skips the line end that follows it. SkipLineBreaks calls
    // SkipSpaces again, so blanks after the break go too.
    if (pos_ <= size_ && !skipchar.empty() && Ch(pos_) == skipchar[0]) {
      ++pos_;
      SkipLineBreaks();
      continue;
    }
    if (pos_ < size_ && comment_start_.test(static_cast<unsigned char>(Ch(pos_)))) {
      if (At(pos_, commentline1) || At(pos_, commentline2)) {
        // With skipeol off and the comment not at a line start, a CR also ends the comment,
        // leaving the line end for the caller. An LF is left in place and the blank loop then
        // consumes it.
        const bool keep_cr = !skipeol && pos_ >= 2 && Ch(pos_ - 1) != '\n';
        while (pos_ <= size_ && Ch(pos_) != '\n' && !(keep_cr && Ch(pos_) == '\r')) ++pos_;
        continue;
      }
      const std::string* close = nullptr;
      std::size_t open_len = 0;
      if (At(pos_, block1_open_)) {
        close = &block1_close_;
        open_len = block1_open_.size();
      } else if (At(pos_, block2_open_)) {
        close = &block2_close_;
        open_len = block2_open_.size();
      }
      if (close) {
        pos_ += static_cast<int>(open_len);
        while (pos_ <= size_ && !At(pos_, *close)) ++pos_;
        // An unterminated block comment runs to the end of the text, and the clamp keeps pos_ at
        // size_ + 1.
        if (pos_ <= size_) pos_ += static_cast<int>(close->size());
        if (pos_ > size_ + 1) pos_ = size_ + 1;
        continue;
      }
    }
    break;
  }
  // last_pos_ marks where the next token starts.
  last_pos_ = pos_;
}

// SkipSpaces already consumes LF, so this answers true only when skipeol is off and a CR is next.
// It then consumes the whole run of CR and LF characters.
bool TfsParser::SkipLineBreaks() {
  SkipSpaces();
  if (pos_ <= size_ && (Ch(pos_) == '\r' || Ch(pos_) == '\n')) {
    while (pos_ <= size_ && (Ch(pos_) == '\r' || Ch(pos_) == '\n')) ++pos_;
    return true;
  }
  return false;
}

std::string_view TfsParser::ReadWord() {
  SkipSpaces();
  const int start = pos_;
  const char c = Ch(pos_);
  // A word cannot start with a digit. Otherwise the view is empty and only the blanks have been
  // skipped. The view points into text_ until the next SetText.
  if (pos_ <= size_ && ident_.test(static_cast<unsigned char>(c)) && !IsDigit(c)) {
    while (pos_ <= size_ && ident_.test(static_cast<unsigned char>(Ch(pos_)))) ++pos_;
  }
  return std::string_view(text_).substr(static_cast<std::size_t>(start - 1),
                                        static_cast<std::size_t>(pos_ - start));
}

std::string_view TfsParser::ReadIdent() {
  const std::string_view w = ReadWord();
  // For a keyword the position has already moved past the word, so a caller that retries must
  // restore Position().
  if (!w.empty() && IsKeyword(w)) return {};
  return w;
}

// The case-insensitive search is correct only after SortKeywords.
bool TfsParser::IsKeyword(std::string_view word) const {
  if (casesensitive) return std::find(keywords_.begin(), keywords_.end(), word) != keywords_.end();
  auto it = std::lower_bound(keywords_.begin(), keywords_.end(), word,
                             [](const std::string& a, std::string_view b) { return CompareText(a, b) < 0; });
  return it != keywords_.end() && SameText(*it, word);
}

std::string_view TfsParser::ReadPunct() {
  if (pos_ > size_) return {};
  const unsigned char c = static_cast<unsigned char>(Ch(pos_));
  // Takes one ASCII punctuation character, from ranges 33-47, 58-64, 91-96 and 123-126.
  if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126)) {
    ++pos_;
    return std::string_view(text_).substr(static_cast<std::size_t>(pos_ - 2), 1);
  }
  return {};
}

bool TfsParser::ReadDigits(bool hex) {
  const int start = pos_;
  while (pos_ <= size_ && (hex ? IsHexDigit(Ch(pos_)) : IsDigit(Ch(pos_)))) ++pos_;
  return pos_ > start;
}

bool TfsParser::ReadInteger() {
  const int start = pos_;
  if (At(pos_, hexsequence)) {
    pos_ += static_cast<int>(hexsequence.size());
    // A hex prefix with no digits after it restores the position and fails.
    if (ReadDigits(true)) return true;
    pos_ = start;
    return false;
  }
  return ReadDigits(false);
}

std::string TfsParser::ReadNumber() {
  SkipSpaces();
  const int start = pos_;
  bool ok = ReadInteger();
  // "1..5" and "1.x" give "1", and "2e" gives "2", since a dot or exponent without digits is put
  // back. "1.5e-3" is read whole.
  if (ok && pos_ <= size_ && Ch(pos_) == '.') {
    const int dot = pos_;
    ++pos_;
    if (!ReadDigits(false)) {
      // "1..5" or "1.x": the floating reading fails, only the integer part stays.
      pos_ = dot;
    }
  }
  if (ok && pos_ <= size_ && (Ch(pos_) == 'e' || Ch(pos_) == 'E')) {
    const int e = pos_;
    ++pos_;
    if (pos_ <= size_ && (Ch(pos_) == '+' || Ch(pos_) == '-')) ++pos_;
    if (!ReadDigits(false)) pos_ = e;
  }
  if (!ok) {
    pos_ = start;
    return {};
  }
  std::string tok = text_.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(pos_ - start));
  // Any other hex prefix is rewritten to "$", so callers see one form: with "0x", the token "0xFF"
  // becomes "$FF".
  if (hexsequence != "$" && !hexsequence.empty()) {
    std::size_t p = 0;
    while ((p = tok.find(hexsequence, p)) != std::string::npos) {
      tok.replace(p, hexsequence.size(), "$");
      ++p;
    }
  }
  return tok;
}

// Joins adjacent quoted parts and #codes, so 'a'#65'b' yields 'aAb'. The result is always wrapped
// in single quotes and is empty when no part was read. A part that fails restores its own start
// and keeps the parts read before it.
std::string TfsParser::ReadString() {
  SkipSpaces();
  std::string out;
  bool any = false;
  const char quote = stringquotes.empty() ? '\'' : stringquotes[0];
  for (;;) {
    const int part = pos_;
    if (pos_ <= size_ && Ch(pos_) == quote) {
      std::string buf;
      ++pos_;
      bool closed = false;
      while (pos_ <= size_) {
        const unsigned char c = static_cast<unsigned char>(Ch(pos_));
        // A control character other than tab inside quotes leaves the part unclosed.
        if (c < 32 && c != 9) break;
        if (c == static_cast<unsigned char>(quote)) {
          // Without specstrchar a doubled quote stands for one quote character.
          if (!specstrchar && pos_ + 1 <= size_ && Ch(pos_ + 1) == quote) {
            buf += quote;
            pos_ += 2;
            continue;
          }
          ++pos_;
          closed = true;
          break;
        }
        // Handles \n, \r and \xHH; any other escaped character stands for itself. A backslash
        // before a control character leaves the part unclosed.
        if (specstrchar && c == '\\' && pos_ + 1 <= size_) {
          const char n = Ch(pos_ + 1);
          const unsigned char nl = static_cast<unsigned char>(n);
          if (nl < 32 && nl != 9) {
            ++pos_;
            break;
          }
          pos_ += 2;
          switch (AsciiLower(n)) {
            case 'n':
              buf += '\n';
              break;
            case 'r':
              buf += '\r';
              break;
            case 'x': {
              if (pos_ <= size_ && IsHexDigit(Ch(pos_))) {
                std::uint64_t code = 0;
                while (pos_ <= size_ && IsHexDigit(Ch(pos_))) {
                  // Digits beyond the cap are consumed but no longer change the value, so the code
                  // cannot overflow and later becomes '?'.
                  if (code < 0x1000000) code = code * 16 + static_cast<std::uint64_t>(HexValue(Ch(pos_)));
                  ++pos_;
                }
                AppendCode(buf, code);
              } else {
                buf += n;
              }
              break;
            }
            default:
              buf += n;
          }
          continue;
        }
        buf += static_cast<char>(c);
        ++pos_;
      }
      if (!closed) {
        pos_ = part;
        break;
      }
      out += buf;
      any = true;
      continue;
    }
    // #65 appends 'A'. A prefixed form such as #$41 is read in hex.
    if (pos_ <= size_ && Ch(pos_) == '#') {
      ++pos_;
      const int num = pos_;
      if (!ReadInteger()) {
        pos_ = part;
        break;
      }
      std::uint64_t code = 0;
      std::string_view digits = std::string_view(text_).substr(static_cast<std::size_t>(num - 1),
                                                               static_cast<std::size_t>(pos_ - num));
      if (At(num, hexsequence)) {
        for (char c : digits.substr(hexsequence.size()))
          if (code < 0x1000000) code = code * 16 + static_cast<std::uint64_t>(HexValue(c));
      } else {
        for (char c : digits)
          if (code < 0x1000000) code = code * 10 + static_cast<std::uint64_t>(c - '0');
      }
      AppendCode(out, code);
      any = true;
      continue;
    }
    break;
  }
  if (!any) return {};
  return "'" + out + "'";
}

// Reads up to the '>' or ']' that closes a bracket already open, leaving that closer unconsumed.
// Brackets inside double or single quotes are ignored. "a[1]>x" yields "a[1]".
std::string_view TfsParser::ReadFRString() {
  const int start = pos_;
  int level = 1;
  bool dq = false, sq = false;
  while (pos_ <= size_) {
    const char c = Ch(pos_);
    if (!dq && !sq) {
      if (c == '<' || c == '[') {
        ++level;
      } else if (c == '>' || c == ']') {
        if (--level == 0) break;
      }
    }
    if (c == '"' && !sq)
      dq = !dq;
    else if (c == '\'' && !dq)
      sq = !sq;
    ++pos_;
  }
  return std::string_view(text_).substr(static_cast<std::size_t>(start - 1),
                                        static_cast<std::size_t>(pos_ - start));
}

void TfsParser::PosToLineCol(int pos, int& line, int& col) const {
  auto it = std::lower_bound(lines_.begin(), lines_.end(), pos);
  const auto i = static_cast<int>(it - lines_.begin());
  line = i < 1 ? 1 : i;
  col = pos - lines_[static_cast<std::size_t>(line - 1)];
}

std::string TfsParser::PosToLineCol(int pos) const {
  int line, col;
  PosToLineCol(pos, line, col);
  return std::to_string(line) + ":" + std::to_string(col);
}

// Inverse of PosToLineCol. Answers -1 only for a line out of range; col is not checked.
int TfsParser::LineColToPos(int col, int line) const {
  if (line < 1 || line > static_cast<int>(lines_.size())) return -1;
  return col + lines_[static_cast<std::size_t>(line - 1)];
}

}  // namespace lapora
