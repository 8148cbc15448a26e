// Formula compiler: parsed-expression bytes for a table of formulas, written
// out from the published token layouts, and the errors of bad formulas.
#include "export/excel/biff_formula.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "base/strings.h"
#include "export/excel/cbff.h"
#include "external_reader.h"
#include "tiny_workbook.h"

namespace lapora {
namespace {

// Renders each byte as two uppercase hex digits, high nibble first, with one space between bytes
// and none at the ends, so {0x1E, 0x01, 0x00} gives "1E 01 00" and an empty vector gives an empty
// string.
std::string Hex(const std::vector<std::uint8_t>& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

// Each call gets a fresh link table, so sheet names are numbered from zero again; compiler
// exceptions are not caught here and reach the caller.
std::string Compile(const std::string& formula) {
  TBiffLinkTable links;
  return Hex(TBiffFormulaCompiler(&links).Compile(formula));
}

TEST(BiffFormula, TokenEncodings) {
  // tInt 1E, tNum 1F, tStr 17, tBool 1D; tRef 24/44, tArea 25/45, tRef3d 5A,
  // tArea3d 3B; operators 03..14, tParen 15; tFunc 41, tFuncVar 22/42.
  // Column fields carry "column relative" in bit 14 and "row relative" in
  // bit 15 (so a relative A reads 00 C0).
  const std::pair<const char*, const char*> cases[] = {
      {"1", "1E 01 00"},
      {"1E3", "1E E8 03"},
      {"65535", "1E FF FF"},
      {"1.5", "1F 00 00 00 00 00 00 F8 3F"},
      {"70000", "1F 00 00 00 00 00 17 F1 40"},
      {"-5", "1E 05 00 13"},
      {"+5", "1E 05 00 12"},
      {"10%", "1E 0A 00 14"},
      {"\"ab\"\"c\"", "17 04 00 61 62 22 63"},
      {"\"\"", "17 00 00"},
      {"\"\xE2\x82\xAC\"", "17 01 01 AC 20"},
      {"TRUE", "1D 01"},
      {"false", "1D 00"},
      {"A1", "44 00 00 00 C0"},
      {"$B$3", "44 02 00 01 00"},
      {"b$3", "44 02 00 01 40"},
      {"$IV65536", "44 FF FF FF 80"},
      {"A1:B2", "45 00 00 01 00 00 C0 01 C0"},
      {"B2:A1", "45 00 00 01 00 00 C0 01 C0"},
      {"1+2*3", "1E 01 00 1E 02 00 1E 03 00 05 03"},
      {"(1+2)*3", "1E 01 00 1E 02 00 03 15 1E 03 00 05"},
      {"-2^2", "1E 02 00 13 1E 02 00 07"},
      {"2^3^2", "1E 02 00 1E 03 00 07 1E 02 00 07"},
      {"8/4-1", "1E 08 00 1E 04 00 06 1E 01 00 04"},
      {"a1 + b1", "44 00 00 00 C0 44 00 00 01 C0 03"},
      {"A1&\"x\"", "44 00 00 00 C0 17 01 00 78 08"},
      {"1+2&3", "1E 01 00 1E 02 00 03 1E 03 00 08"},
      {"A1<>B1", "44 00 00 00 C0 44 00 00 01 C0 0E"},
      {"1<2", "1E 01 00 1E 02 00 09"},
      {"1<=2", "1E 01 00 1E 02 00 0A"},
      {"1=2", "1E 01 00 1E 02 00 0B"},
      {"1>=2", "1E 01 00 1E 02 00 0C"},
      {"1>2", "1E 01 00 1E 02 00 0D"},
      {"1&2=3", "1E 01 00 1E 02 00 08 1E 03 00 0B"},
      {"SUM(A1:A3)", "25 00 00 02 00 00 C0 00 C0 42 01 04 00"},
      {"sum(A1;B1)", "24 00 00 00 C0 24 00 00 01 C0 42 02 04 00"},
      {"ROUND(A1*2,1)", "44 00 00 00 C0 1E 02 00 05 1E 01 00 41 1B 00"},
      {"NOW()", "41 4A 00"},
      {"now ( )", "41 4A 00"},
      {"IF(A1>0,\"p\",\"n\")", "44 00 00 00 C0 1E 00 00 0D 17 01 00 70 17 01 00 6E 22 03 01 00"},
      {"DATEDIF(A1,B1,\"d\")", "44 00 00 00 C0 44 00 00 01 C0 17 01 00 64 41 5F 01"},
      {"VLOOKUP(1,A1:B9,2)", "1E 01 00 25 00 00 08 00 00 C0 01 C0 1E 02 00 42 03 66 00"},
      {"Sheet2!B2", "5A 00 00 01 00 01 C0"},
      {"SUM('My ''Sheet'!A1:B2)", "3B 00 00 00 00 01 00 00 C0 01 C0 42 01 04 00"},
      {"SUM(A1:B2:C3)", "25 00 00 01 00 00 C0 01 C0 24 02 00 02 C0 11 42 01 04 00"},
      {"SUM((A1):INDEX(B1:B3,2))",
       "24 00 00 00 C0 15 25 00 00 02 00 01 C0 01 C0 1E 02 00 22 02 1D 00 11 42 01 04 00"},
  };
  // A formula that throws is reported as a failure with its message, and the loop goes on to the
  // next case, so one bad entry does not hide the others.
  for (auto [formula, hex] : cases) {
    try {
      EXPECT_EQ(Compile(formula), hex) << formula;
    } catch (const Exception& e) {
      ADD_FAILURE() << formula << ": " << e.Message();
    }
  }
}

TEST(BiffFormula, Errors) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "Invalid formula"},
      {"   ", "Invalid formula"},
      {"1+", "Expression cannot end with an operator"},
      {"-", "Expression cannot end with an operator"},
      {"SUM(1,2", "Invalid formula"},
      {"(1", "Invalid formula"},
      {"1)", "Invalid formula"},
      {"()", "Invalid formula"},
      {"1 2", "Invalid formula"},
      {"A1 # 2", "Invalid formula"},
      {"Total", "Invalid formula"},
      {"A0", "Invalid formula"},
      {"\"open", "Invalid formula"},
      {"'Sheet!A1", "Invalid formula"},
      {"Sheet2!Total", "Invalid formula"},
      {"A1:5", "Invalid formula"},
      {"SUM(A1:B2:\"x\")", "Invalid formula"},
      {"(1+2):A1", "Invalid formula"},
      {"foo(1)", "Function FOO is not supported"},
      {"ROUND(1)", "Function ROUND cannot be called with 1 arguments"},
      {"NOW(1)", "Function NOW cannot be called with 1 arguments"},
      {"SUM(,1)", "Argument expected after \"(\""},
      {"SUM(1,)", "Argument expected after \",\""},
      {"SUM(1,,2)", "Argument expected after \",\""},
      {"IW1", "Column index is out of bounds"},
      {"ABCD1", "Column index is out of bounds"},
      {"A65537", "Row index is out of bounds"},
      {"A99999999999999999999", "Row index is out of bounds"},
      {"\"" + std::string(256, 'x') + "\"", "String is too long"},
      {std::string(100, '(') + "1" + std::string(100, ')'), "Cannot compile formula"},
      {std::string(100, '-') + "1", "Cannot compile formula"},
      {[] {
         // The chain has 5001 operands joined by 5000 additions.
         std::string s = "1";
         for (int i = 0; i < 5000; ++i) s += "+1";
         return s;
       }(),
       "Cannot compile formula"},
      {[] {
         // 700 additions give 701 integer tokens of 3 bytes and 700 one-byte add tokens: 2103 +
         // 700 = 2803.
         std::string s = "1";
         for (int i = 0; i < 700; ++i) s += "+1";  // 2,803 bytes of tokens
         return s;
       }(),
       "Cannot compile formula"},
  };
  // Each case gets its own link table. Compiling without a throw is a failure, and the message
  // must match exactly; only EBiffFormulaError is caught, so any other exception type fails the
  // whole test.
  for (const auto& [formula, message] : cases) {
    TBiffLinkTable links;
    try {
      TBiffFormulaCompiler(&links).Compile(formula);
      ADD_FAILURE() << formula.substr(0, 60) << " compiled";
    } catch (const EBiffFormulaError& e) {
      EXPECT_EQ(e.Message(), message) << formula.substr(0, 60);
    }
  }
  // A sheet reference needs the workbook's link table.
  try {
    // A default-constructed compiler has no link table, so the sheet reference must throw rather
    // than compile.
    TBiffFormulaCompiler().Compile("Sheet2!A1+1");
    ADD_FAILURE();
  } catch (const EBiffFormulaError& e) {
    EXPECT_EQ(e.Message(), "Link table is not assigned");
  }
  // Nesting within the limit compiles.
  EXPECT_EQ(
      Compile(std::string(30, '(') + "1" + std::string(30, ')')), "1E 01 00" + [] {
        std::string s;
        for (int i = 0; i < 30; ++i) s += " 15";
        return s;
      }());
}

// Every argument is "A1", a plain reference, so the compiler needs no link table.
TEST(BiffFormula, FunctionTableCallsCompile) {
  // Every function with its fewest and most arguments; the token is a fixed
  // call exactly when the count cannot vary.
  ASSERT_EQ(TBiffFormulaFuncList::Count(), 120u);
  std::set<std::string> names;
  for (std::size_t i = 0; i < TBiffFormulaFuncList::Count(); ++i) {
    const TBiffFormulaFunc& f = TBiffFormulaFuncList::At(i);
    // insert answers false for a name already seen, so a duplicate function name fails.
    EXPECT_TRUE(names.insert(f.Name).second) << f.Name;
    for (int n : {static_cast<int>(f.MinArgs), static_cast<int>(f.MaxArgs)}) {
      std::string text = std::string(f.Name) + "(";
      for (int a = 0; a < n; ++a) text += a ? ",A1" : "A1";
      text += ")";
      const std::vector<std::uint8_t> code = TBiffFormulaCompiler().Compile(text);
      ASSERT_GE(code.size(), 3u) << text;
      const bool fixed = f.MinArgs == f.MaxArgs;
      // The function token closes the code: 3 bytes for a fixed call (token and 2-byte number), 4
      // for a variable one (token, argument count, number), so at is its first byte.
      const std::size_t at = code.size() - (fixed ? 3 : 4);
      // The low five bits are the base token: 0x41 & 0x1F = 0x01, while 0x42 & 0x1F and 0x22 &
      // 0x1F both give 0x02.
      EXPECT_EQ(code[at] & 0x1F, fixed ? 0x01 : 0x02) << text;
      // Bits 5 and 6 carry the token class, which must equal the function's Result, e.g. 0x42 &
      // 0x60 = 0x40.
      EXPECT_EQ(code[at] & 0x60, static_cast<int>(f.Result)) << text;
      if (!fixed) {
        EXPECT_EQ(code[at + 1], n) << text;
      }
      // The last two bytes are the function number, little-endian: SUM ends "04 00", giving 4.
      EXPECT_EQ(code[code.size() - 2] | code[code.size() - 1] << 8, f.Number) << text;
      // Everything before the function token is n references of 5 bytes each, so a call without
      // arguments such as NOW() is the 3-byte token alone.
      EXPECT_EQ(code.size() - (fixed ? 3 : 4), 5u * n) << text;
    }
  }
}

// Sheet names get link-table indices in order of first use and match regardless of case: "sheet2"
// reuses index 0 of "Sheet2", so the third 3D token carries 00 00 again, with column 01.
TEST(BiffFormula, LinkTable) {
  TBiffLinkTable links;
  const TBiffFormulaCompiler c(&links);
  EXPECT_EQ(Hex(c.Compile("Sheet2!A1+'Page 1'!A1+sheet2!B1")),
            "5A 00 00 00 00 00 C0 5A 01 00 00 00 00 C0 03 5A 00 00 00 00 01 C0 03");
  // The table keeps the spelling of the first use and has no entry for the later "sheet2".
  EXPECT_EQ(links.Sheets(), (std::vector<std::u16string>{u"Sheet2", u"Page 1"}));
  // The sheet count leads as a little-endian 16-bit value: 3 gives "03 00". In the extern sheet
  // data below, the count 2 is followed by 6 bytes per entry, and the lookup's -1 for "Page 1"
  // becomes FF FF FF FF.
  EXPECT_EQ(Hex(TBiffLinkTable::SupBookData(3)), "03 00 01 04");
  // A name that no sheet has reads as a deleted sheet.
  EXPECT_EQ(Hex(links.ExternSheetData([](std::u16string_view n) { return n == u"Sheet2" ? 1 : -1; })),
            "02 00 00 00 01 00 01 00 00 00 FF FF FF FF");
}

// Formulas compiled here, written into a small workbook, read back by
// LibreOffice: the formula it shows and the value it calculates.
TEST(BiffFormula, LibreOfficeReadsCompiledFormulas) {
  using testing_excel::TinyCell;
  // Data holds 1, 2 and 3 in rows 0 to 2 of column A and Other Sheet holds 21 in A1, so e.g.
  // AVERAGE(A1:A3,Data!A1) = (1+2+3+1)/4 = 1.75 and ROUND(2*2.345,1) = 4.7.
  testing_excel::TempFolder tmp("biff_formula_lo");
  TBiffLinkTable links;
  const TBiffFormulaCompiler compiler(&links);
  testing_excel::TinySheet data{"Data", {}};
  testing_excel::TinySheet other{"Other Sheet", {}};
  for (int r = 0; r < 3; ++r) {
    TinyCell c;
    c.Row = static_cast<std::uint16_t>(r);
    c.Num = r + 1;
    data.Cells.push_back(c);
  }
  TinyCell o;
  o.Num = 21;
  other.Cells.push_back(o);
  // Formula in column B; LibreOffice's own text of it (it separates
  // arguments with ";"); its value.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"SUM(A1:A3)", "=SUM(A1:A3)", "6"},
      {"IF(A1>0,\"p\",\"n\")", "=IF(A1>0;\"p\";\"n\")", "p"},
      {"ROUND(A2*2.345,1)", "=ROUND(A2*2.345;1)", "4.7"},
      {"'Other Sheet'!A1*2", "=$'Other Sheet'.A1*2", "42"},
      {"CONCATENATE(\"a\";A1;\"\"\"\")", "=CONCATENATE(\"a\";A1;\"\"\"\")", "a1\""},
      {"-2^2", "=-2^2", "4"},
      {"(1+2)*3", "=(1+2)*3", "9"},
      {"50%+$A$1", "=50%+$A$1", "1.5"},
      {"VLOOKUP(2,A1:A3,1)", "=VLOOKUP(2;A1:A3;1)", "2"},
      {"AVERAGE(A1:A3,Data!A1)", "=AVERAGE(A1:A3;$Data.A1)", "1.75"},
      {"LEN(\"\xC3\xA9t\xC3\xA9\")&\"\xE2\x82\xAC\"", "=LEN(\"\xC3\xA9t\xC3\xA9\")&\"\xE2\x82\xAC\"",
       "3\xE2\x82\xAC"},
      {"MOD(7,3)<>1", "=MOD(7;3)<>1", "0"},
      {"INDEX(A1:A3,3)", "=INDEX(A1:A3;3)", "3"},
  };
  std::uint16_t row = 0;
  // Rows count from zero here and from 1 in LibreOffice's cell names, so the case at row 0 is
  // reported as B1.
  for (const auto& [formula, shown, value] : cases) {
    TinyCell c;
    c.Row = row++;
    c.Col = 1;
    c.Kind = TinyCell::kFormula;
    c.Tokens = compiler.Compile(std::string(formula));
    data.Cells.push_back(c);
  }
  // This must run after every formula is compiled, since compiling fills the link table; the
  // lookup gives each name's position in the sheet list passed to TinyWorkbook, Data first, and
  // SupBookData(2) counts those two sheets.
  const auto ext = links.ExternSheetData([](std::u16string_view n) {
    return n == u"Data" ? 0 : n == u"Other Sheet" ? 1 : -1;
  });
  TCbffDocument doc;
  doc.Root()
      .AddChild(u"Workbook")
      ->Data()
      .Write(testing_excel::TinyWorkbook({data, other}, {}, TBiffLinkTable::SupBookData(2), ext));
  testing_excel::WriteBytes(tmp / "f.xls", doc.WriteDocument());
  const std::string out = testing_excel::Shell(testing_excel::Python() +
                                               " " LAPORA_SOURCE_DIR "/tests/export/excel/lo_cells.py " +
                                               testing_excel::Quote(tmp / "f.xls"));
  row = 0;
  for (const auto& [formula, shown, value] : cases) {
    // The line must match whole, trailing newline included, so extra text after the value fails
    // the case.
    const std::string line = "cell B" + std::to_string(++row) + " " + shown + " = " + value + "\n";
    EXPECT_NE(out.find(line), std::string::npos) << formula << "\n" << out;
  }
}

}  // namespace
}  // namespace lapora
