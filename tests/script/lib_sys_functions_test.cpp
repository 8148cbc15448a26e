// The system functions seen from scripts: one table per category, each row
// an expression evaluated by a real script (or a run-time error message),
// under the Indonesian regional settings the runner applies at start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/format_settings.h"
#include "script/lib_library.h"
#include "script/script.h"

using namespace lapora;

namespace {

// One table entry. A result of "COMPILE " plus text means Evaluate flagged a compile problem
// instead of throwing.
struct Row {
  const char* expr;
  const char* result;  // the value's text, or "ERR " and the error message
};

// gtest builds a new fixture object for each TEST_F, so each test starts with its own script s.
// The regional settings and the standard library are applied again in every SetUp.
class SysFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts assume these settings: a comma as the decimal separator, a period for
    // thousands, dd/mm/yyyy dates and Indonesian month and day names, e.g. "1234,5" and "17
    // Agustus 2024".
    ApplyRegionalSettings();
    // The library is registered before AddRTTI on s. DeclarationsAndCategories finds the same
    // functions through TfsScript::Global().
    fsRegisterStandardLibrary();
    s.AddRTTI();
  }
  // Maps the three ways an evaluation can end to one string. A normal value gives its text. A
  // compile problem is signalled by EvaluationRaisedError, with the message returned as the value.
  // A run-time fault arrives as an Exception. For example, "FloatToStr('x')" yields "COMPILE
  // Incompatible types: 'Extended', 'String'", while "StrToInt('4x')" throws and yields "ERR '4x'
  // is not a valid integer value".
  std::string Eval(const std::string& expr) {
    try {
      const Variant v = s.Evaluate(expr);
      // Evaluate does not throw for compile problems, so the flag must be checked before the
      // value's text is trusted as a result.
      if (s.EvaluationRaisedError) return "COMPILE " + v.ToString();
      return v.ToString();
    } catch (const Exception& e) {
      return std::string("ERR ") + e.Message();
    }
  }
  void Check(const std::vector<Row>& rows) {
    // EXPECT rather than ASSERT keeps checking the later rows after a mismatch. The streamed
    // expression identifies which row failed.
    for (const Row& r : rows) EXPECT_EQ(Eval(r.expr), r.result) << r.expr;
  }
  // Runs a program and answers its variable R as text.
  std::string Run(const std::string& text) {
    // A separate script, not the fixture's s, so each program's variables start fresh. It needs
    // its own AddRTTI to see the system functions.
    TfsScript p;
    p.AddRTTI();
    p.SetText(text);
    // ErrorPosition is "line:column", e.g. "COMPILE 1:36 Incompatible types: 'Integer',
    // 'Extended'". Across these tests it points just past the offending name or token.
    if (!p.Compile()) return "COMPILE " + p.ErrorPosition + " " + p.ErrorMessage;
    try {
      p.Execute();
    } catch (const Exception& e) {
      return std::string("ERR ") + e.Message();
    }
    // Reached only if execution ended without an exception. R is read after the program has
    // finished running.
    return p.GetVariable("R").ToString();
  }
  TfsScript s;
};

}  // namespace

TEST_F(SysFunctions, Conversions) {
  // StrToInt rejects text that overflows 32 bits ('3000000000') with the same message as malformed
  // text. StrToInt64 accepts it. StrToBool accepts any case of 'true' and any number, treating
  // only zero as false.
  Check({
      {"IntToStr(Length('abc'))", "3"},
      {"IntToStr(-2147483647 - 1)", "-2147483648"},
      {"IntToStr(StrToInt64('9000000000'))", "9000000000"},
      {"FloatToStr(1234.5)", "1234,5"},
      {"FloatToStr(1 / 3)", "0,333333333333333"},
      {"DateToStr(EncodeDate(2024, 8, 17))", "17/08/2024"},
      {"TimeToStr(EncodeTime(13, 5, 9, 0))", "13:05:09"},
      {"BoolToStr(True)", "-1"},
      {"BoolToStr(1 > 2)", "0"},
      {"VarToStr(Null)", ""},
      {"VarToStr(12) + 'x'", "12x"},
      {"StrToInt(' 42') + 1", "43"},
      {"StrToFloat('3,25') * 2", "6,5"},
      {"StrToDate('17/08/2024') = EncodeDate(2024, 8, 17)", "True"},
      {"StrToTime('13:05:09') = EncodeTime(13, 5, 9, 0)", "True"},
      {"StrToDateTime('17/08/2024 13:05') = EncodeDate(2024, 8, 17) + EncodeTime(13, 5, 0, 0)", "True"},
      {"StrToBool('tRUe')", "True"},
      {"StrToBool('0')", "False"},
      {"StrToBool('2')", "True"},
      // Bad input: clear conversion errors.
      {"StrToInt('4x')", "ERR '4x' is not a valid integer value"},
      {"StrToInt('')", "ERR '' is not a valid integer value"},
      {"StrToInt('3000000000')", "ERR '3000000000' is not a valid integer value"},
      {"StrToFloat('abc')", "ERR 'abc' is not a valid floating point value"},
      {"StrToDate('31/02/2024')", "ERR '31/02/2024' is not a valid date"},
      {"StrToBool('yes')", "ERR 'yes' is not a valid boolean value"},
      {"IntToStr(Null)", "ERR Could not convert variant of type (Null) into type (Int64)"},
      {"FloatToStr('x')", "COMPILE Incompatible types: 'Extended', 'String'"},
      {"FloatToStr(VarArrayCreate([0, 0], 12)[0] + 'x')",
       "ERR Could not convert variant of type (String) into type (Double)"},
  });
}

TEST_F(SysFunctions, Formats) {
  // Null works as an empty argument list. '100%%' therefore formats, but '%d' with Null reports
  // "No argument". Missing arguments and unknown or mismatched specifiers give two different
  // messages. In the FormatMaskText rows, the mask's third field fills positions with no input:
  // '55512' gives "(555) 12_-____".
  Check({
      {"Format('%d-%s', [1, 'a'])", "1-a"},
      {"Format('%5.2f|%-4d|%x|%s', [3.14159, 7, 255, 'z'])", " 3,14|7   |FF|z"},
      {"Format('%s', [True])", "ERR Format '%s' invalid or incompatible with argument"},
      {"Format('%.3d %n', [7, 1234567.891])", "007 1.234.567,89"},
      {"Format('%s', 'alone')", "COMPILE Incompatible types: 'Array', 'String'"},
      {"Format('100%%', Null)", "100%"},
      {"Format('%d %d', [1])", "ERR No argument for format '%d %d'"},
      {"Format('%d', Null)", "ERR No argument for format '%d'"},
      {"Format('%q', [1])", "ERR Format '%q' invalid or incompatible with argument"},
      {"Format('%d', ['x'])", "ERR Format '%d' invalid or incompatible with argument"},
      {"Format('%', [1])", "ERR Format '%' invalid or incompatible with argument"},
      {"FormatFloat('#,##0.00', 1234.5)", "1.234,50"},
      {"FormatFloat('0.00;(0.00)', -2.5)", "(2,50)"},
      {"FormatFloat('#,##0', 0)", "0"},
      {"FormatDateTime('dd mmmm yyyy', EncodeDate(2024, 8, 17))", "17 Agustus 2024"},
      {"FormatDateTime('dddd, d/m/yy hh:nn', EncodeDate(2024, 8, 17) + EncodeTime(9, 7, 0, 0))",
       "Sabtu, 17/8/24 09:07"},
      {"FormatMaskText('(000) 000-0000;0;_', '5551234567')", "(555) 123-4567"},
      {"FormatMaskText('(000) 000-0000;0;_', '55512')", "(555) 12_-____"},
      {"FormatMaskText('!(999) 000;0;*', '12345')", "(*12) 345"},
      {"FormatMaskText('>LL-0000;1;_', 'ab-1234')", "AB-1234"},
      {"FormatMaskText('00\\-00;0', '1234')", "12-34"},
      {"FormatMaskText('', 'abc')", "abc"},
      {"FormatFloat('0.00', Null)", "ERR Could not convert variant of type (Null) into type (Double)"},
  });
}

TEST_F(SysFunctions, Dates) {
  // DayOfWeek counts Sunday as 1, so Saturday 17 August 2024 gives 7 and the next day gives 1.
  // DaysInMonth answers 0 for month 13, where EncodeDate raises instead.
  Check({
      {"EncodeDate(2024, 2, 29)", "29/02/2024"},
      {"EncodeDate(2023, 2, 29)", "ERR Invalid argument to date encode"},
      {"EncodeDate(2024, 13, 1)", "ERR Invalid argument to date encode"},
      {"EncodeDate(-1, 1, 1)", "ERR Invalid argument to date encode"},
      {"EncodeTime(25, 0, 0, 0)", "ERR Invalid argument to time encode"},
      {"DayOfWeek(EncodeDate(2024, 8, 17))", "7"},
      {"DayOfWeek(EncodeDate(2024, 8, 18))", "1"},
      {"IsLeapYear(1900)", "False"},
      {"IsLeapYear(2000)", "True"},
      {"DaysInMonth(2024, 2)", "29"},
      {"DaysInMonth(1900, 2)", "28"},
      {"DaysInMonth(2024, 13)", "0"},
      {"Date = Trunc(Now)", "True"},
      {"(Time >= 0) and (Time < 1)", "True"},
      {"DayOfWeek(Null)", "ERR Could not convert variant of type (Null) into type (Double)"},
  });
  // DecodeDate and DecodeTime return their parts through Word var parameters. The 250 ms survives
  // the round trip through the date-time value. Format's %d prints without padding, hence
  // "13:5:9".
  EXPECT_EQ(Run("var R: String; y, m, d, h, n, s, ms: Word; begin\n"
                "DecodeDate(EncodeDate(2024, 8, 17) + EncodeTime(13, 5, 9, 250), y, m, d);\n"
                "DecodeTime(EncodeDate(2024, 8, 17) + EncodeTime(13, 5, 9, 250), h, n, s, ms);\n"
                "R := Format('%d-%d-%d %d:%d:%d.%d', [y, m, d, h, n, s, ms]) end."),
            "2024-8-17 13:5:9.250");
}

TEST_F(SysFunctions, Strings) {
  // Copy moves a start below 1 up to 1, so (-5, 2) gives "ab". A start past the end or a negative
  // count gives an empty string. Counts and positions are in UTF-8 characters: "\xC3\xA9" is one
  // character, while a stray "\xFF" or a lone "\xC3" counts as one each. 'a\xFF\xC3b' is therefore
  // 4 long.
  Check({
      {"Copy('abc', 2, 10)", "bc"},
      {"Copy('abc', 0, 2)", "ab"},
      {"Copy('abc', -5, 2)", "ab"},
      {"Copy('abc', 4, 1)", ""},
      {"Copy('abc', 2, -1)", ""},
      {"Copy('abc', 2, 2147483647)", "bc"},
      {"Copy(Null, 1, 2)", ""},
      {"Pos('z', 'abc')", "0"},
      {"Pos('bc', 'abcbc')", "2"},
      {"Pos('', 'abc')", "0"},
      // Positions and lengths count characters of the UTF-8 text.
      {"Length('h\xC3\xA9llo')", "5"},
      {"Length('\xF0\x9F\x98\x80!')", "2"},
      {"Length('a\xFF\xC3"
       "b')",
       "4"},  // stray bytes count one each
      {"Copy('\xC3\x87"
       "elik', 1, 1)",
       "\xC3\x87"},
      {"Copy('h\xC3\xA9llo', 2, 3)", "\xC3\xA9ll"},
      {"Copy('a\xE2\x82\xAC\xE2\x82\xAC"
       "b', 3, 9)",
       "\xE2\x82\xAC"
       "b"},
      {"Copy('a\xFF\xC3"
       "b', 3, 1)",
       "\xC3"},
      {"Pos('l', 'h\xC3\xA9llo')", "3"},
      {"Pos('\xC3\xA9', 'caf\xC3\xA9')", "4"},
      {"Ord('\xC3\xA9')", "233"},
      {"Ord('\xE2\x82\xAC')", "8364"},
      {"Chr(233)", "\xC3\xA9"},
      {"Length(Chr(233))", "1"},
      {"Length(VarArrayCreate([2, 6], 12))", "5"},
      {"Length(Null)", "0"},
      {"Length(12345)", "5"},
      {"Uppercase('\xC3\xA0"
       "bc')",
       "\xC3\x80"
       "BC"},
      {"Lowercase('ABC\xC3\x80')", "abc\xC3\xA0"},
      {"Trim('  a b \t')", "a b"},
      {"NameCase('jOHN smith')", "John Smith"},
      {"NameCase('  \xC3\xA9mile  zola')", "  \xC3\x89mile  Zola"},
      {"CompareText('abc', 'ABD') < 0", "True"},
      {"CompareText('b', 'A') > 0", "True"},
      {"CompareText('\xC3\x84x', '\xC3\xA4X')", "0"},
      {"Chr(65)", "A"},
      {"Chr(321)", "A"},
      {"Ord('A')", "65"},
      {"Ord('')", "0"},
      {"Ord(Chr(200))", "200"},
  });
  // Delete and DeleteStr change R in place. A count running past the end removes only up to the
  // end: 'abcdef' from 5 gives "abcd".
  EXPECT_EQ(Run("var R: String; begin R := 'abcdef'; Delete(R, 2, 3) end."), "aef");
  EXPECT_EQ(Run("var R: String; begin R := 'abcdef'; DeleteStr(R, 5, 100) end."), "abcd");
  // A start of 0, a start past the end, or a negative count each leaves the text unchanged.
  EXPECT_EQ(Run("var R: String; begin R := 'abc'; Delete(R, 0, 2); Delete(R, 9, 1); Delete(R, 1, -3) end."),
            "abc");
  // Insert at a position below 1 prepends, and at a position past the end appends. The result is
  // '<' + 'abcd' + '>'.
  EXPECT_EQ(
      Run("var R: String; begin R := 'ad'; Insert('bc', R, 2); Insert('<', R, -4); Insert('>', R, 99) end."),
      "<abcd>");
  // Growing a string with SetLength pads with spaces: "abc|" grown to 6 becomes "abc|" plus two
  // spaces.
  EXPECT_EQ(Run("var R: Variant; begin R := 'abcdef'; SetLength(R, 3); R := R + '|'; SetLength(R, 6) end."),
            "abc|  ");
  // On a variant array, SetLength changes the element count. The 2-element array becomes 4 long,
  // and index 3 can then be assigned.
  EXPECT_EQ(Run("var R: Variant; a: Variant; begin a := VarArrayCreate([0, 1], 12); SetLength(a, 4);\n"
                "a[3] := 'x'; R := IntToStr(Length(a)) + a[3] end."),
            "4x");
  // SetLength accepts only strings and arrays. An integer raises this error.
  EXPECT_EQ(Run("var R: Variant; begin R := 5; SetLength(R, 2) end."), "ERR Variant is not an array");
  // An oversized length is refused with an error, not attempted.
  EXPECT_EQ(Run("var R: Variant; begin R := 'a'; SetLength(R, 2000000000) end."),
            "ERR SetLength: length 2000000000 is too large");
  // A negative length empties the string rather than raising.
  EXPECT_EQ(Run("var R: Variant; begin R := 'abc'; SetLength(R, -5); R := '[' + R + ']' end."), "[]");
  // The same routines on characters beyond ASCII: no character is ever cut.
  struct {
    const char* program;
    const char* result;
  } chars[] = {
      {"R := 'h\xC3\xA9llo'; Delete(R, 2, 1)", "hllo"},
      {"R := 'h\xC3\xA9llo'; Delete(R, 3, 99)", "h\xC3\xA9"},
      {"R := '\xC3\xA9t\xC3\xA9'; Insert('-', R, 2); Insert('\xC3\x87', R, 99)",
       "\xC3\xA9-t\xC3\xA9\xC3\x87"},
      {"R := 'h\xC3\xA9llo'; SetLength(R, 2); R := R + '|'", "h\xC3\xA9|"},
      {"R := '\xC3\xA9'; SetLength(R, 3); R := R + '|'", "\xC3\xA9  |"},
      {"R := 'h\xC3\xA9llo'; R := R[2] + R[5]", "\xC3\xA9o"},
      {"R := 'h\xC3\xA9llo'; R[2] := 'e'", "hello"},
      {"R := 'hello'; R[1] := '\xC3\x87'; R[5] := '\xE2\x82\xAC'",
       "\xC3\x87"
       "ell\xE2\x82\xAC"},
      {"R := 'h\xC3\xA9llo'; R := R[6]", "ERR String index out of bounds"},
      {"R := Chr(Ord('\xC3\xBF'))", "\xC3\xBF"},
      // A text known to be plain ASCII that grows by other characters
      // counts characters again (the ASCII answer is kept with the value).
      {"R := 'abc'; if Length(R) = 3 then R := R + '\xC3\xA9'; "
       "R := IntToStr(Length(R)) + Copy(R, 4, 1) + IntToStr(Pos('c', R)) + R[4]",
       "4\xC3\xA9"
       "3\xC3\xA9"},
      {"R := Copy('abcdef', 2, 2); R := R + '\xC3\xA9x'; R := IntToStr(Length(R)) + R[3] + Copy(R, 3, 2)",
       "4\xC3\xA9\xC3\xA9x"},
      {"R := 'ab'; R := R + 'cd'; R := R + IntToStr(Length(R)) + R[4] + Copy(R, 2, 3)", "abcd4dbcd"},
      {"R := 'abc'; R := R[0]", "ERR String index out of bounds"},
      {"R := 'abc'; R := R[4]", "ERR String index out of bounds"},
  };
  // Each fragment is wrapped as the body of a program declaring R as a String. Run then reports
  // R's text or the error.
  for (const auto& c : chars)
    EXPECT_EQ(Run(std::string("var R: String; begin ") + c.program + " end."), c.result) << c.program;
}

TEST_F(SysFunctions, Math) {
  // Round halves to the even neighbour (2.5 → 2, 3.5 → 4, -2.5 → -2) after cutting the value to
  // four decimals. So 2.50001 becomes 2.5000 and gives 2, while 2.50006 becomes 2.5001 and gives
  // 3. Frac shows the same four-decimal step: 1.23456 gives "0,2346". Round(1e15) overflows,
  // though 3000000000.4 still fits.
  Check({
      {"Round(2.5)", "2"},
      {"Round(3.5)", "4"},
      {"Round(-2.5)", "-2"},
      {"Round(-3.5)", "-4"},
      {"Round(2.50001)", "2"},  // taken to four decimals first: 2.5000
      {"Round(2.50006)", "3"},
      {"Round(3000000000.4)", "3000000000"},
      {"Trunc(-2.7)", "-2"},
      {"Int(-2.7)", "-2"},
      {"Frac(1.23456)", "0,2346"},
      {"Frac(-1.5)", "-0,5"},
      {"Sqrt(16)", "4"},
      {"Abs(-3.25)", "3,25"},
      {"Exp(1)", "2,71828182845905"},
      {"Ln(1)", "0"},
      {"Ln(Exp(2))", "2,00000594134601"},  // Exp(2) is taken as 7,3891 first
      {"Sin(0) + Cos(0) + Tan(0) + ArcTan(0)", "1"},
      {"Pi", "3,14159265358979"},
      {"Sqrt(-1)", "ERR Invalid floating point operation"},
      {"Ln(0)", "ERR Floating point division by zero"},
      {"Ln(-1)", "ERR Invalid floating point operation"},
      {"Exp(100000)", "ERR Floating point overflow"},
      {"Round(1e15)", "ERR Floating point overflow"},
      {"Round('x')", "COMPILE Incompatible types: 'Extended', 'String'"},
      {"Round(Null)", "ERR Could not convert variant of type (Null) into type (Double)"},
  });
}

TEST_F(SysFunctions, Other) {
  // VarArrayCreate takes bounds as low/high pairs, and the element count is their product. [0,
  // 70000, 0, 70000] gives 70001 × 70001 = 4900140001, which is refused as too large. [1, 2, 0, 2]
  // makes a 2×3 array indexed [2][1].
  Check({
      {"VarType(Null)", "1"},
      {"VarType(1)", "3"},
      {"VarType(1.5)", "5"},
      {"VarType(True)", "11"},
      {"VarType('a')", "256"},
      {"VarType(EncodeDate(2000, 1, 1))", "7"},
      {"VarType(VarArrayCreate([0, 1], 12))", "8204"},
      {"VarArrayCreate([1, 2, 0, 2], 3)[2][1]", "0"},
      {"VarArrayCreate([0], 12)", "ERR VarArrayCreate expects the bounds as pairs of low and high bounds"},
      {"VarArrayCreate([5, 1], 12)", "ERR Variant array bounds 5..1 are out of range"},
      {"VarArrayCreate([0, 2000000000], 12)", "ERR VarArrayCreate: length 2000000001 is too large"},
      {"VarArrayCreate([0, 70000, 0, 70000], 12)", "ERR VarArrayCreate: length 4900140001 is too large"},
      {"VarArrayCreate([0, 1], 999)", "ERR Variant array of element type 999 is not supported"},
      {"ValidInt('12')", "True"},
      {"ValidInt('1,5')", "False"},
      {"ValidInt('99999999999')", "False"},
      {"ValidFloat('1,5')", "True"},
      {"ValidFloat('x')", "False"},
      {"ValidDate('31/12/2024')", "True"},
      {"ValidDate('31/13/2024')", "False"},
      {"ValidDate(Null)", "False"},
      {"ExtractFilePath('/tmp/a/b.txt')", "/tmp/a/"},
      {"ExtractFilePath('C:\\dir\\f.fr3')", "C:\\dir\\"},
      {"ExtractFilePath('f.txt')", ""},
      {"(Random >= 0) and (Random < 1)", "True"},
      {"CreateOleObject('Excel.Application')",
       "ERR OLE automation is not available: cannot create 'Excel.Application'"},
      {"RaiseException('boom')", "ERR boom"},
  });
  // Inc's increment defaults to 1: 5 + 1 + 3 − 10 − 1 = −2.
  EXPECT_EQ(Run("var R: Integer; begin R := 5; Inc(R); Inc(R, 3); Dec(R, 10); Dec(R) end."), "-2");
  // On a Variant holding a Double, Inc keeps the fraction: 1.5 becomes 2.5.
  EXPECT_EQ(Run("var R: Variant; begin R := 1.5; Inc(R) end."), "2,5");
  EXPECT_EQ(Run("var R: Variant; begin R := Null; Inc(R) end."), "");  // Null + 1 is Null
  EXPECT_EQ(Run("var R: Boolean; d: Variant; begin d := EncodeDate(2024, 1, 5); R := ValidDate(d) end."),
            "True");
  // Inc's var parameter is declared Integer, so passing a Double variable is refused at compile
  // time rather than converted.
  EXPECT_EQ(Run("var R: Double; begin R := 1.5; Inc(R) end."),
            "COMPILE 1:36 Incompatible types: 'Integer', 'Extended'");
  // Inside an except block, ExceptionMessage gives the text passed to RaiseException.
  EXPECT_EQ(Run("var R: String; begin try RaiseException('stop here') except R := ExceptionMessage end end."),
            "stop here");

  std::vector<std::string> boxes;
  // The sink lambda captures boxes by reference. It is reset to nullptr before boxes goes out of
  // scope, so no later ShowMessage writes through a dangling reference.
  fsSetMessageSink([&](const std::string& t) { boxes.push_back(t); });
  EXPECT_EQ(Run("var R: Integer; begin ShowMessage('one'); ShowMessage(2); R := 3 end."), "3");
  fsSetMessageSink(nullptr);
  // Each ShowMessage call reaches the sink once, in order. The number 2 arrives as its text "2".
  EXPECT_EQ(boxes, (std::vector<std::string>{"one", "2"}));
}

TEST_F(SysFunctions, DeclarationsAndCategories) {
  // The declaration decides kinds and defaults: Inc's second parameter is optional,
  // Delete's first is a var parameter, and every function carries its category.
  TfsScript& g = TfsScript::Global();
  struct {
    const char* name;
    const char* category;
  } rows[] = {{"IntToStr", "ctConv"},   {"VarToStr", "ctConv"}, {"Format", "ctFormat"},
              {"DecodeDate", "ctDate"}, {"Copy", "ctString"},   {"Pi", "ctMath"},
              {"Inc", "ctOther"},       {"VarType", "ctOther"}};
  for (const auto& r : rows) {
    // FindLocal's result is cast to the method helper type for these names. The ASSERT below stops
    // the loop before a missing name is dereferenced.
    auto* m = static_cast<TfsMethodHelper*>(g.FindLocal(r.name));
    ASSERT_NE(m, nullptr) << r.name;
    EXPECT_EQ(m->category, r.category) << r.name;
  }
  auto* inc = static_cast<TfsMethodHelper*>(g.FindLocal("Inc"));
  EXPECT_EQ(inc->declaration, "procedure Inc(var i: Integer; incr: Integer = 1)");
  EXPECT_TRUE(inc->Param(0)->is_var);
  EXPECT_TRUE(inc->Param(1)->is_optional);
  // Copy's count is not optional, unlike Inc's increment. Omitting it fails at compile time, with
  // the position just past "Copy".
  EXPECT_EQ(Run("var R: String; begin R := Copy('abc') end."), "COMPILE 1:31 Not enough actual parameters");
}
