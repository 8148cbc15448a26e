// Tokenizer requests: numbers, strings, words, comments and positions.
#include "script/parser.h"

#include <gtest/gtest.h>

using namespace lapora;

TEST(TfsParser, Numbers) {
  struct Case {
    const char* text;
    const char* hex;
    const char* token;
    int next;  // position after the token
  } cases[] = {
      {"1..10", "$", "1", 2}, {"1.5e", "$", "1.5", 4},      {"$FF", "$", "$FF", 4}, {"0x1F", "0x", "$1F", 5},
      {"1.x", "$", "1", 2},   {"2.5E+3", "$", "2.5E+3", 7}, {"7e-", "$", "7", 2},   {"abc", "$", "", 1},
      {"$", "$", "", 1},      {"  42 ", "$", "42", 5},
  };
  for (const auto& c : cases) {
    TfsParser p;
    p.hexsequence = c.hex;
    p.SetText(c.text);
    EXPECT_EQ(p.ReadNumber(), c.token) << c.text;
    EXPECT_EQ(p.Position(), c.next) << c.text;
  }
}

TEST(TfsParser, Strings) {
  struct Case {
    const char* text;
    bool spec;
    char quote;
    const char* token;
    int next;
  } cases[] = {
      {"'It''s'", false, '\'', "'It's'", 8},
      {"'a'#13#10'b'", false, '\'', "'a\r\nb'", 13},
      {"#$41#66", false, '\'', "'AB'", 8},
      {"'abc\r\n'", false, '\'', "", 1},  // a part may not hold a line break
      {"\"a\" \"b\"", true, '"', "'a'", 4},
      {"\"a\"\"b\"", true, '"', "'ab'", 7},
      {"\"x\\n\\\"\\\\\\x41\"", true, '"', "'x\n\"\\A'", 14},
      {"#", false, '\'', "", 1},
      {"'tab\there'", false, '\'', "'tab\there'", 11},
  };
  for (const auto& c : cases) {
    TfsParser p;
    p.specstrchar = c.spec;
    p.stringquotes = std::string(1, c.quote);
    p.SetText(c.text);
    EXPECT_EQ(p.ReadString(), c.token) << c.text;
    EXPECT_EQ(p.Position(), c.next) << c.text;
  }
}

TEST(TfsParser, WordsKeywordsAndCase) {
  TfsParser p;
  p.AddKeyword("if");
  p.AddKeyword("begin");
  p.SortKeywords();
  p.SetText("If if x_1 9a");
  EXPECT_EQ(p.ReadIdent(), "");  // keyword regardless of case
  p.SetPosition(3);
  EXPECT_EQ(p.ReadIdent(), "");
  EXPECT_EQ(p.ReadIdent(), "x_1");
  EXPECT_EQ(p.ReadWord(), "");  // a digit may not start a word

  TfsParser cs;
  cs.casesensitive = true;
  cs.AddKeyword("if");
  cs.SetText("If if");
  EXPECT_EQ(cs.ReadIdent(), "If");
  EXPECT_EQ(cs.ReadIdent(), "");
  EXPECT_TRUE(cs.IsKeyword("if"));
  EXPECT_FALSE(cs.IsKeyword("IF"));
}

TEST(TfsParser, CommentsAndLineEnds) {
  TfsParser p;
  p.SetText("{ a } (* b *) // c\r\n  x");
  EXPECT_EQ(p.ReadWord(), "x");
  EXPECT_EQ(p.PosToLineCol(p.LastPosition()), "2:3");

  // Significant line ends: a comment after code keeps the line's CR, a
  // comment that fills a line goes with its CR.
  TfsParser b;
  b.skipeol = false;
  b.commentline1 = "'";
  b.SetText("x 'note\r\ny");
  b.ReadWord();
  b.SkipSpaces();
  EXPECT_EQ(b.Position(), 8);  // on the CR
  EXPECT_TRUE(b.SkipLineBreaks());
  b.SetText("'whole line\r\ny");
  b.SkipSpaces();
  EXPECT_EQ(b.Position(), 14);  // at y: the LF and the CR are blanks here
  EXPECT_EQ(b.ReadWord(), "y");

  TfsParser cont;
  cont.skipeol = false;
  cont.skipchar = "_";
  cont.SetText("a _\r\n b");
  cont.ReadWord();
  EXPECT_EQ(cont.ReadWord(), "b");

  TfsParser open;
  open.SetText("{ never closed");
  open.SkipSpaces();
  EXPECT_EQ(open.Position(), 15);
}

TEST(TfsParser, PunctAndReference) {
  TfsParser p;
  p.SetText("<DS.\"a>b\"> + [x]>rest");
  EXPECT_EQ(p.ReadPunct(), "<");
  EXPECT_EQ(p.ReadFRString(), "DS.\"a>b\"");
  EXPECT_EQ(p.ReadPunct(), ">");
  p.SetText("a");
  EXPECT_EQ(p.ReadPunct(), "");
}

TEST(TfsParser, Positions) {
  TfsParser p;
  p.SetText("ab\r\ncd\nef");
  EXPECT_EQ(p.PosToLineCol(1), "1:1");
  EXPECT_EQ(p.PosToLineCol(3), "1:3");  // the CR counts as a column
  EXPECT_EQ(p.PosToLineCol(4), "1:4");  // the LF belongs to the line it ends
  EXPECT_EQ(p.PosToLineCol(5), "2:1");
  EXPECT_EQ(p.PosToLineCol(8), "3:1");
  EXPECT_EQ(p.LineColToPos(1, 2), 5);
  EXPECT_EQ(p.LineColToPos(1, 4), -1);
  EXPECT_EQ(p.LineColToPos(1, 0), -1);
}
