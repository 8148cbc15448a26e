// Set constructors as values (the empty set, set arithmetic, membership in a
// set held as bits), class casts and constructors called on descendants, as
// programs written against the standard library use them.
#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "script/lib_library.h"
#include "script/script.h"

using namespace lapora;

namespace {

// Runs a program and answers its variable R as text, or the error.
std::string Run(const std::string& text) {
  fsRegisterStandardLibrary();
  TfsScript p;
  p.AddRTTI();
  p.SetText(text);
  if (!p.Compile()) return "COMPILE " + p.ErrorPosition + " " + p.ErrorMessage;
  try {
    p.Execute();
  } catch (const Exception& e) {
    return std::string("ERR ") + e.ClassName() + ": " + e.Message();
  }
  return p.GetVariable("R").ToString();
}

struct Case {
  const char* program;
  const char* result;
};

void CheckAll(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(Run(c.program), c.result) << c.program;
}

}  // namespace

TEST(SetValues, EmptySetArithmeticAndMembership) {
  CheckAll({
      {"var R: Boolean; begin R := 1 in [] end.", "False"},
      {"var R: Integer; begin R := Length([]) end.", "0"},
      {"var R: Variant; x: Variant; begin x := []; R := VarToStr(x = Null) + IntToStr(Length(x)) end.",
       "False0"},
      {"var R: Integer; begin R := [1, 2] + [3] end.", "14"},
      {"var R: Integer; begin R := [0..3] - [1] end.", "13"},
      // ".." after an identifier is the range, not a member access.
      {"var R: Integer; begin R := [fsBold..fsUnderline] + [] end.", "7"},
      {"var R: Integer; a, b: Integer; begin a := 1; b := 3; R := [a..b, 5] + [] end.", "46"},
      {"var R: Integer; begin R := [fsItalic..fsItalic] - [] end.", "2"},
      {"var R: Integer; a: Integer; begin a := 2; R := [0..a] + [] end.", "7"},
      {"var R: Integer; begin R := [0, 1, 2] * [1, 2, 5] end.", "6"},
      {"var R: Integer; s: Integer; begin s := 5; R := s + [1] - [0] end.", "6"},
      {"var R: Integer; begin R := [] + [] end.", "0"},
      // A set held as an integer of bits answers membership bit by bit.
      {"var R: String; s: Integer; begin s := 5; R := VarToStr(0 in s) + VarToStr(1 in s) + VarToStr(2 in s) "
       "end.",
       "TrueFalseTrue"},
      {"var R: Boolean; begin R := fsItalic in ([fsBold] + [fsItalic]) end.", "True"},
      {"var R: Integer; begin R := [64] + [] end.", "ERR ERangeError: Set member 64 is out of range (0..63)"},
      // A set of one set type refuses the identifiers of another.
      {"var R: Integer; f: TFont; begin f := TFont.Create; f.Style := [fsBold, dupAccept] end.",
       "COMPILE 1:52 Incompatible types: 'TFontStyles', 'TDuplicates'"},
      {"var R: String; f: TFont; begin f := TFont.Create; f.Style := [fsBold, fsUnderline]; f.Style := []; "
       "R := IntToStr(Length(f.Style)) end.",
       "0"},
  });
}

TEST(ClassCasts, ObjectsOfTheClassPassOthersRaise) {
  CheckAll({
      {"var R: Integer; o: TObject; begin o := TStringList.Create; TStringList(o).Add('a'); "
       "R := TStrings(o).Count end.",
       "1"},
      {"var R: Boolean; o: TObject; begin o := nil; R := TStringList(o) = nil end.", "True"},
      {"var R: Integer; o: TObject; begin o := TStringList.Create; R := TFont(o).Size end.",
       "ERR EInvalidCast: Invalid class typecast: TStringList is not a TFont"},
      {"var R: Integer; v: Variant; begin v := 7; R := TFont(v).Size end.",
       "ERR EInvalidCast: Invalid class typecast: Integer value to TFont"},
      {"var R: Integer; begin R := TFont('x').Size end.",
       "COMPILE 1:33 Incompatible types: 'TFont', 'String'"},
      {"var R: Integer; o: TObject; begin R := TFont(o, o).Size end.",
       "COMPILE 1:45 Too many actual parameters"},
      // A constructor inherited from an ancestor answers the class it was called on.
      {"var R: String; l: TStringList; begin l := TStringList.Create; R := l.ClassName end.", "TStringList"},
  });
}
