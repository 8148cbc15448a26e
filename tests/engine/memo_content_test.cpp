// Filling memos: expressions between delimiters, inline and memo formats,
// the page placeholders, field-bound memos, highlights, repeated values, the
// view part (TagStr, hyperlinks) and the template text given back afterwards.
#include "engine/memo_content.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/conversions.h"
#include "base/error.h"
#include "base/format_settings.h"
#include "base/strings.h"
#include "engine/report_runtime.h"
#include "model/datasets.h"
#include "model/report.h"
#include "model/views.h"

namespace lapora {
namespace {

const char* const kTemplate = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport ScriptLanguage="PascalScript">
  <Variables>
    <item Name="Six" Value="2*3"/>
    <item Name="Zero" Value="0"/>
  </Variables>
  <TfrxReportPage Name="Page1">
    <TfrxMasterData Name="MasterData1" Height="20" Width="100">
      <TfrxMemoView Name="Memo1" Width="50" Height="20" Text=""/>
      <TfrxSysMemoView Name="Sys1" Width="50" Height="20" Text=""/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>)";

// Keeps the regional settings of a test from leaking into the next.
struct SettingsGuard {
  FormatSettings saved = Fmt();
  ~SettingsGuard() { Fmt() = saved; }
};

// Separators of an English locale (the names stay as they are).
void UseEnglishSeparators() {
  Fmt().DecimalSeparator = '.';
  Fmt().ThousandSeparator = ',';
}

class MemoContentTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterReportEngine(); }
  void SetUp() override {
    report.LoadFromString(kTemplate);
    ASSERT_TRUE(report.Errors().empty()) << report.Errors()[0];
    rt = &ReportRuntimeOf(report);
    ASSERT_TRUE(rt->InitializeScript());
    memo = As<TfrxCustomMemoView>(report.FindObject("Memo1"));
    sys = As<TfrxCustomMemoView>(report.FindObject("Sys1"));
    ASSERT_TRUE(memo && sys);
    rt->Engine().AbsPageNumber = 3;
    UseEnglishSeparators();
  }
  TfrxMemoContent& Content() { return rt->Engine().Memos; }

  // One print of the memo: the printed text, then the template is back.
  std::string Print(TfrxCustomMemoView& m, const std::string& text) {
    m.SetText(Utf8ToUtf16(text));
    Content().BeforePrint(m);
    Content().GetData(m);
    const std::string printed = Utf16ToUtf8(m.Text());
    Content().AfterPrint(m);
    EXPECT_EQ(Utf16ToUtf8(m.Text()), text) << "template text not given back";
    return printed;
  }

  SettingsGuard settings;
  TfrxReport report;
  ReportRuntime* rt = nullptr;
  TfrxCustomMemoView* memo = nullptr;
  TfrxCustomMemoView* sys = nullptr;
};

TEST_F(MemoContentTest, ExpressionsDelimitersAndPlaceholders) {
  struct Case {
    const char* delimiters;
    const char* text;
    const char* printed;
  };
  const Case cases[] = {
      {"[,]", "plain text", "plain text"},
      {"[,]", "[1+1]", "2"},
      {"[,]", "a [1+1] b [Six] c", "a 2 b 6 c"},
      {"[,]", "two\r\nlines [2*2]", "two\r\nlines 4"},
      // Brackets inside the expression (an index) are taken whole.
      {"[,]", "[Report.Variables['Six']]", "2*3"},
      // A closing delimiter inside a quoted part does not end the expression.
      {"[,]", "['a]b' + ']']", "a]b]"},
      {"[,]", "['x\"]' + 'y']", "x\"]y"},
      // Quotes outside expressions are plain text.
      {"[,]", "Don't [1+1] \"x", "Don't 2 \"x"},
      // Results are not scanned again.
      {"[,]", "['[1+1]']", "[1+1]"},
      {"<%,%>", "<%1+1%> and [1+1]", "2 and [1+1]"},
      {"[,]", "[Page#] of [TotalPages#]", "3 of [TotalPages#]"},
      {"[,]", "[totalpages#] [CopyName#]", "[TotalPages#] [CopyName#]"},
      // An opening delimiter without a closing one stays as it is.
      {"[,]", "a [1+1", "a [1+1"},
      {"[,]", "x[", "x["},
      {"[,]", "[ [1+1] ", "[ 2 "},
      {"[,]", "['unclosed [1+1]", "['unclosed 2"},
      {"<%,%>", "<%1+1", "<%1+1"},
      // Without a comma there is no closing text: nothing is an expression.
      {"[", "[1+1]", "[1+1]"},
      // The same text again after a change of delimiters is read anew.
      {"[,]", "[1+1] <%2+2%>", "2 <%2+2%>"},
      {"<%,%>", "[1+1] <%2+2%>", "[1+1] 4"},
      {"<%,%>", "[1+1] <%2+3%>", "[1+1] 5"},
  };
  for (const Case& c : cases) {
    memo->ExpressionDelimiters = c.delimiters;
    EXPECT_EQ(Print(*memo, c.text), c.printed) << c.delimiters << " " << c.text;
  }
  memo->ExpressionDelimiters = "[,]";
  memo->AllowExpressions = false;
  EXPECT_EQ(Print(*memo, "[1+1]"), "[1+1]");
  // A system memo has no such switches: it always expands with brackets.
  sys->AllowExpressions = false;
  sys->ExpressionDelimiters = "<%,%>";
  EXPECT_EQ(Print(*sys, "[1+1]<%2%>"), "2<%2%>");
}

TEST_F(MemoContentTest, ManyUnclosedOpeningsStayLinear) {
  // Each opening without its closing delimiter must not walk the rest of the
  // text again: 200 000 of them finish at once.
  std::string text(200000, '[');
  text += "[1+1]";
  const auto start = std::chrono::steady_clock::now();
  // The last one closes; all the others are plain text.
  EXPECT_EQ(Print(*memo, text), std::string(200000, '[') + "2");
  std::string quoted;
  for (int i = 0; i < 50000; ++i) quoted += "['[";
  EXPECT_EQ(Print(*memo, quoted), quoted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(MemoContentTest, InlineFormatsAndHideZeros) {
  struct Case {
    const char* text;
    const char* printed;
  };
  const Case cases[] = {
      {"[3.14159 #n%2.2f]", "3.14"},
      {"[3.14159 #n%2,2f]", "3,14"},  // the separator in the format is the decimal separator
      {"[1234.5 #N%.1f]", "1234.5"},
      {"[42 #n%5d]", "   42"},
      {"[True #bYa,Tidak] [False #BYa,Tidak]", "Ya Tidak"},
      {"[EncodeDate(2024, 2, 29) #ddd.mm.yyyy]", "29.02.2024"},
      {"[EncodeTime(13, 5, 0, 0) #thh:nn]", "13:05"},
      // A mark inside a quoted part is text of the expression.
      {"['Nr #' + '1']", "Nr #1"},
      {"[Page#]", "3"},
  };
  for (const Case& c : cases) EXPECT_EQ(Print(*memo, c.text), c.printed) << c.text;
  // A ")" after the mark: the whole text is the expression, which does not
  // compile; the error names the memo.
  try {
    Print(*memo, "[Length(' x') #n)]");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("Memo1: ", 0), 0u) << e.Message();
  }

  memo->HideZeros = true;
  const Case zeros[] = {
      {"[0]", ""},    {"[0.0]", ""},         {"[<Zero>]", ""},
      {"['0']", "0"}, {"[1] [0] x", "1  x"}, {"[False]", "False"},
  };
  for (const Case& c : zeros) EXPECT_EQ(Print(*memo, c.text), c.printed) << c.text;
}

TEST_F(MemoContentTest, EachExpressionTakesItsFormatAndTheLastServesTheRest) {
  TfrxFormat* f1 = memo->DisplayFormat();
  f1->Kind = TfrxFormatKind::fkNumeric;
  f1->FormatStr = "0.00";
  auto* f2 = static_cast<TfrxFormat*>(memo->Formats()->Add());
  f2->Kind = TfrxFormatKind::fkNumeric;
  f2->FormatStr = "%d";
  EXPECT_EQ(Print(*memo, "[1.5] [2.7] [3.2] [7 #n0.0]"), "1.50 3 3 7.0");
}

TEST(FormatData, EveryKindWithSeparators) {
  SettingsGuard guard;
  struct Case {
    bool indonesian;
    TfrxFormatKind kind;
    const char* format;
    const char* decimal;
    const char* thousand;
    Variant value;
    const char* text;
  };
  const double date = EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 0, 0);
  using K = TfrxFormatKind;
  const Case cases[] = {
      {false, K::fkNumeric, "#,##0.00", ",", ".", Variant(1234.5), "1.234,50"},
      {true, K::fkNumeric, "#,##0.00", ",", ".", Variant(1234.5), "1.234,50"},
      {true, K::fkNumeric, "#,##0.00", "", "", Variant(1234.5), "1.234,50"},
      {true, K::fkNumeric, "#,##0.00", ".", ",", Variant(1234.5), "1,234.50"},
      // Only a thousand separator in the result: it is not taken for the decimal one.
      {false, K::fkNumeric, "#,##0", ",", ".", Variant(1234), "1.234"},
      {false, K::fkNumeric, "0.0", "", "", Variant(Currency::FromScaled(12345)), "1.2"},
      {false, K::fkNumeric, "%d", "", "", Variant(42), "42"},
      {false, K::fkNumeric, "%2.2f", ",", "", Variant(3.14159), "3,14"},
      {true, K::fkNumeric, "%2.2f", "", "", Variant(3.14159), "3,14"},
      {false, K::fkNumeric, "%.1n", "", "", Variant(1234567.26), "1,234,567.3"},
      {false, K::fkNumeric, "", "", "", Variant(2.5), "2.5"},
      {false, K::fkNumeric, "#,##0.00", "", "", Variant("abc"), "abc"},  // a text keeps its form
      {false, K::fkDateTime, "dd.mm.yyyy hh:nn", "", "", Variant::FromDate(date), "29.02.2024 13:45"},
      {true, K::fkDateTime, "dddd, d mmmm yyyy", "", "", Variant::FromDate(date), "Kamis, 29 Februari 2024"},
      {false, K::fkDateTime, "dd.mm.yyyy", "", "", Variant("tomorrow"), "tomorrow"},
      {false, K::fkBoolean, "Yes,No", "", "", Variant(true), "Yes"},
      {false, K::fkBoolean, "Yes,No", "", "", Variant(false), "No"},
      {false, K::fkBoolean, "Yes,No", "", "", Variant(0), "No"},
      {false, K::fkBoolean, "Yes,No", "", "", Variant("x"), "No"},
      {false, K::fkText, "", "", "", Variant(2.5), "2.5"},
      {true, K::fkText, "", "", "", Variant(2.5), "2,5"},
      {false, K::fkNumeric, "0.00", "", "", Variant::Null(), ""},
      {false, K::fkBoolean, "Yes,No", "", "", Variant::Null(), ""},
  };
  for (const Case& c : cases) {
    Fmt() = guard.saved;
    if (c.indonesian)
      ApplyRegionalSettings();
    else
      UseEnglishSeparators();
    TfrxFormat f;
    f.Kind = c.kind;
    f.FormatStr = c.format;
    f.DecimalSeparator = c.decimal;
    f.ThousandSeparator = c.thousand;
    EXPECT_EQ(FormatData(c.value, &f), c.text) << c.format << " " << c.value.ToString();
  }
  Fmt() = guard.saved;
  EXPECT_EQ(FormatData(Variant(7), nullptr), "7");
}

TEST_F(MemoContentTest, FieldBoundMemos) {
  auto* ds = new TfrxUserDataSet(&report);
  ds->SetName("UserDS");
  ds->SetUserName("Rows");
  ds->Fields = {"Amount", "Code", "Nothing"};
  Variant amount(1234.5), code("0");
  ds->OnGetValue = [&](TfrxUserDataSet&, std::string_view field) {
    if (field == "Amount") return amount;
    if (field == "Code") return code;
    return Variant::Null();
  };
  report.DataSets()->Add(ds);
  memo->SetDataSet(ds);
  memo->DataField = "Amount";
  // The field's display text, or the display format when it is not text;
  // the memo's own text is not used.
  memo->SetText(u"ignored [1+1]");
  Content().BeforePrint(*memo);
  Content().GetData(*memo);
  EXPECT_EQ(Utf16ToUtf8(memo->Text()), ds->DisplayText("Amount"));
  Content().AfterPrint(*memo);
  memo->DisplayFormat()->Kind = TfrxFormatKind::fkNumeric;
  memo->DisplayFormat()->FormatStr = "#,##0.00";
  memo->SetText(u"x");
  Content().BeforePrint(*memo);
  Content().GetData(*memo);
  EXPECT_EQ(Utf16ToUtf8(memo->Text()), "1,234.50");
  EXPECT_EQ(memo->Value.ToDouble(), 1234.5);
  // The report variable Value sees the field's value.
  EXPECT_EQ(rt->Calc("Value").ToString(), "1234.5");
  Content().AfterPrint(*memo);

  memo->HideZeros = true;
  amount = Variant(0);
  Content().GetData(*memo);
  EXPECT_EQ(Utf16ToUtf8(memo->Text()), "");
  // A text "0" from a string field is never hidden.
  memo->DisplayFormat()->Kind = TfrxFormatKind::fkText;
  memo->DataField = "Code";
  Content().GetData(*memo);
  EXPECT_EQ(Utf16ToUtf8(memo->Text()), "0");
  memo->DataField = "Nothing";
  Content().GetData(*memo);
  EXPECT_EQ(Utf16ToUtf8(memo->Text()), "");
}

// Field references are looked up for every record, bare or in angle
// brackets, alone or inside a larger expression; a text changed while the
// memo is printed (a script's OnBeforePrint) is what gets expanded, and the
// template comes back afterwards.
TEST_F(MemoContentTest, FieldReferencesFollowTheRecordAndTextChangesCount) {
  auto* ds = new TfrxUserDataSet(&report);
  ds->SetName("UserDS");
  ds->SetUserName("Rows");
  ds->Fields = {"Amount", "Code"};
  int record = 0;
  ds->OnGetValue = [&](TfrxUserDataSet&, std::string_view field) {
    if (field == "Amount") return Variant(10 * (record + 1));
    return Variant("C" + std::to_string(record));
  };
  report.DataSets()->Add(ds);
  const std::string text = "[Rows.\"Code\"]: [<Rows.\"Amount\">] [<Rows.\"Amount\"> * 2] [Rows.\"Amount\"]";
  for (record = 0; record < 3; ++record) {
    const std::string n = std::to_string(10 * (record + 1)), d = std::to_string(20 * (record + 1));
    EXPECT_EQ(Print(*memo, text), "C" + std::to_string(record) + ": " + n + " " + d + " " + n);
  }
  EXPECT_TRUE(rt->Errors().empty()) << rt->Errors()[0];

  memo->SetText(u"[Rows.\"Code\"]");
  Content().BeforePrint(*memo);
  memo->SetText(u"changed [<Rows.\"Amount\"> + 1]");
  Content().GetData(*memo);
  EXPECT_EQ(Utf16ToUtf8(memo->Text()), "changed 41");
  Content().AfterPrint(*memo);
  EXPECT_EQ(Utf16ToUtf8(memo->Text()), "[Rows.\"Code\"]");
  EXPECT_EQ(Print(*memo, "[Rows.\"Code\"]"), "C3");

  // A reference without angle brackets inside a larger expression is not a
  // field name with odd characters: the expression is evaluated, and fails.
  memo->SetText(u"[Rows.\"Amount\" * 2]");
  Content().BeforePrint(*memo);
  EXPECT_THROW(Content().GetData(*memo), Exception);
  Content().AfterPrint(*memo);
  ASSERT_FALSE(rt->Errors().empty());
  EXPECT_NE(rt->Errors().back().find("Rows.\"Amount\" * 2"), std::string::npos) << rt->Errors().back();
}

TEST_F(MemoContentTest, HighlightsFirstTrueWinsAndAppearanceComesBack) {
  memo->Font()->SetColor(clBlack);
  memo->SetColor(clNone);
  TfrxHighlight* empty = memo->Highlight();  // an empty condition is never checked
  empty->Font()->SetColor(0x111111);
  auto* big = static_cast<TfrxHighlight*>(memo->Highlights()->Add());
  big->Condition = "Value > 100";
  big->Font()->SetColor(clRed);
  big->SetColor(0x00FF00);
  big->ApplyFrame = true;
  big->Frame()->Typ = 15;
  auto* also = static_cast<TfrxHighlight*>(memo->Highlights()->Add());
  also->Condition = "Value > 10";
  also->Font()->SetColor(0x222222);
  auto* hide = static_cast<TfrxHighlight*>(memo->Highlights()->Add());
  hide->Condition = "Value < 0";
  hide->Visible = false;

  struct Case {
    const char* text;
    TColor font;
    TColor fill;
    std::uint8_t frame;
    bool visible;
  };
  const Case cases[] = {
      {"[500]", clRed, 0x00FF00, 15, true},
      {"[50]", 0x222222, clNone, 0, true},  // fill applied from a highlight without a colour
      {"[5]", clBlack, clNone, 0, true},
      {"[-5]", clRed, clNone, 0, false},
  };
  for (const Case& c : cases) {
    memo->SetText(Utf8ToUtf16(c.text));
    Content().BeforePrint(*memo);
    Content().GetData(*memo);
    EXPECT_EQ(memo->Font()->Color(), c.font) << c.text;
    EXPECT_EQ(memo->Color(), c.fill) << c.text;
    EXPECT_EQ(memo->Frame()->Typ, c.frame) << c.text;
    EXPECT_EQ(memo->Visible(), c.visible) << c.text;
    Content().AfterPrint(*memo);
    EXPECT_EQ(memo->Font()->Color(), clBlack);
    EXPECT_EQ(memo->Color(), clNone);
    EXPECT_EQ(memo->Frame()->Typ, 0);
    EXPECT_TRUE(memo->Visible());
  }
}

TEST_F(MemoContentTest, SuppressRepeatedPrintsOnePerRun) {
  memo->SuppressRepeated = true;
  std::vector<std::string> printed;
  for (const char* v : {"'A'", "'A'", "'B'", "'B'", "'B'", "'A'"})
    printed.push_back(Print(*memo, std::string("[") + v + "]"));
  EXPECT_EQ(printed, (std::vector<std::string>{"A", "", "B", "", "", "A"}));
  // The engine forgets the remembered text at a group break or a new page.
  memo->LastValue = Variant::Null();
  EXPECT_EQ(Print(*memo, "['A']"), "A");
}

TEST_F(MemoContentTest, TagStrAndHyperlinks) {
  memo->TagStr = "id=[1+2]";
  memo->Hyperlink()->Value = "page [Page#]";
  memo->Hyperlink()->Expression = "'O''Brien \"x\"'";
  memo->SetText(u"t");
  Content().BeforePrint(*memo);
  Content().GetData(*memo);
  EXPECT_EQ(memo->TagStr, "id=3");
  // A text value is kept as a literal of the report's language.
  EXPECT_EQ(memo->Hyperlink()->Value, "'O''Brien \"x\"'");
  Content().AfterPrint(*memo);
  EXPECT_EQ(memo->TagStr, "id=[1+2]");
  EXPECT_EQ(memo->Hyperlink()->Value, "page [Page#]");

  memo->Hyperlink()->Expression.clear();
  Content().BeforePrint(*memo);
  Content().GetData(*memo);
  EXPECT_EQ(memo->Hyperlink()->Value, "page 3");
  Content().AfterPrint(*memo);

  // Other languages take the text in double quotes with backslash escapes.
  report.ScriptLanguage = "C++Script";
  memo->Hyperlink()->Expression = "'say \"hi\"'";
  Content().BeforePrint(*memo);
  Content().GetData(*memo);
  EXPECT_EQ(memo->Hyperlink()->Value, "\"say \\\"hi\\\"\"");
  Content().AfterPrint(*memo);
}

TEST(ExpressionEnd, NestingAndQuotes) {
  struct Case {
    const char* text;  // after the opening delimiter
    std::size_t end;
  };
  const Case cases[] = {
      {"a]", 1},
      {"a[1]]", 4},
      {"'x]'y]", 5},
      {"\"'\"]", 3},
      {"'\"]'x]", 5},
      {"a", std::string::npos},
      {"[a]", std::string::npos},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindExpressionEnd(std::string_view(c.text), "[", "]"), c.end) << c.text;
  EXPECT_EQ(FindExpressionEnd(std::u16string_view(u"1+1%>"), u"<%", u"%>"), 3u);
}

}  // namespace
}  // namespace lapora
