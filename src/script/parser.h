// TfsParser: the character-level reader under every script language. It knows
// no syntax; the grammar reader configures it (comments, quotes, keywords, the
// hexadecimal prefix, line-end handling) and asks for one token at a time. A
// request that does not match answers an empty token and leaves the position
// where it was, so callers backtrack by saving and restoring Position().
#pragma once

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

namespace lapora {

class TfsParser {
 public:
  TfsParser();

  void Clear();
  void SetText(std::string_view s);
  const std::string& Text() const { return text_; }
  int Size() const { return size_; }

  int Position() const { return pos_; }
  void SetPosition(int p) { pos_ = last_pos_ = p; }
  int LastPosition() const { return last_pos_; }
  // True when the character at the current position is c.
  bool NextIs(char c) const { return pos_ <= size_ && Ch(pos_) == c; }

  void SkipSpaces();
  bool SkipLineBreaks();
  std::string_view ReadWord();
  std::string_view ReadIdent();
  bool IsKeyword(std::string_view word) const;
  std::string_view ReadPunct();
  std::string ReadNumber();
  // The literal enclosed in single quotes; empty when no literal starts here.
  std::string ReadString();
  std::string_view ReadFRString();

  std::string PosToLineCol() const { return PosToLineCol(pos_); }
  std::string PosToLineCol(int pos) const;
  void PosToLineCol(int pos, int& line, int& col) const;
  int LineColToPos(int col, int line) const;

  // Settings.
  void SetCommentBlock1(std::string_view s) { SplitPair(s, block1_open_, block1_close_); }
  void SetCommentBlock2(std::string_view s) { SplitPair(s, block2_open_, block2_close_); }
  void SetIdentChars(std::string_view s);
  void AddIdentChar(unsigned char c) { ident_.set(c); }
  void AddKeyword(std::string_view w);
  void SortKeywords();

  std::string commentline1 = "//";
  std::string commentline2;
  std::string stringquotes = "'";
  std::string hexsequence = "$";
  std::string skipchar;
  bool skipeol = true;
  bool specstrchar = false;
  bool casesensitive = false;

 private:
  static void SplitPair(std::string_view s, std::string& open, std::string& close);
  char Ch(int p) const { return text_[static_cast<std::size_t>(p - 1)]; }
  bool At(int p, std::string_view s) const;
  bool IsBlank(unsigned char c) const { return c <= 32 && !(c == 13 && !skipeol); }
  bool ReadDigits(bool hex);
  bool ReadInteger();

  std::string text_ = std::string(1, '\0');
  int size_ = 0;
  int pos_ = 1;
  int last_pos_ = 1;
  std::vector<int> lines_{0};
  std::string block1_open_, block1_close_, block2_open_, block2_close_;
  std::bitset<256> ident_;
  std::bitset<256> comment_start_;  // first characters of the comment openers, set by SetText
  std::vector<std::string> keywords_;
};

}  // namespace lapora
