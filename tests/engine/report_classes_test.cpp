// The report object model as scripts use it: every class declared whatever
// the template holds, casts, constructors, set-typed properties, string-list
// properties, date parts, and the errors of wrong casts and wrong set members.
// Each row runs a small program against one template and reads R back; the
// model is checked where a change must reach what prints.
#include "engine/report_classes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "engine/engine.h"
#include "engine/report_runtime.h"
#include "model/custom_db.h"
#include "model/report.h"
#include "model/views.h"

namespace lapora {
namespace {

const char* const kTemplate = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport ScriptLanguage="PascalScript">
  <TfrxDataPage Name="Data">
    <TfrxZeosQuery Name="Q1" SQL.Text="select 1&#13;&#10;from t"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1">
    <TfrxReportTitle Name="ReportTitle1" Height="20" Width="100"/>
    <TfrxMasterData Name="MasterData1" Height="20" Width="100">
      <TfrxMemoView Name="Memo1" Width="50" Height="20" Text="hello"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>)";

// Fixture for the script tests. SetUp loads the template once, and Run reloads it by default, so
// each row of a table starts from Memo1 reading "hello" and no created objects.
class ReportClasses : public testing::Test {
 protected:
  // Runs once before the first test of the suite, so every SetUp finds the report engine
  // registered before it loads a template.
  static void SetUpTestSuite() { RegisterReportEngine(); }
  void SetUp() override {
    report.LoadFromString(kTemplate);
    // The streamed Errors()[0] is evaluated only when the assertion fails, that is only when the
    // error list is not empty.
    ASSERT_TRUE(report.Errors().empty()) << report.Errors()[0];
    // Run keeps using this pointer after Clear and LoadFromString, so the tests rely on the
    // runtime staying with the report object across reloads.
    rt = &ReportRuntimeOf(report);
  }
  // Compiles `program` as the report's script on a fresh copy of the
  // template, runs its main block and answers its variable R (or the compile
  // or run-time error).
  std::string Run(const std::string& program, bool reload = true) {
    // With reload false, the objects left by an earlier preparation are used as they stand; the
    // last test uses this to see what the next script reaches.
    if (reload) {
      report.Clear();
      report.LoadFromString(kTemplate);
    }
    // The program replaces the whole script text; nothing is compiled until InitializeScript
    // below.
    report.ScriptText = SplitLines(program);
    // A compile failure comes back as the last recorded error, without any prefix, as in the row
    // with "Script error at 1:23"; "?" marks a failure that recorded no message.
    if (!rt->InitializeScript()) return rt->Errors().empty() ? "?" : rt->Errors().back();
    try {
      rt->Script().Execute();
    } catch (const Exception& e) {
      return "ERR " + e.Message();
    }
    // R is read back as text: a Boolean gives "True" or "False", an Integer its digits, and a
    // String that is never assigned gives "", as ChangesReachThePrintedObjects expects.
    return rt->Script().GetVariable("R").ToString();
  }
  TfrxMemoView* Memo(const char* name) { return As<TfrxMemoView>(report.FindObject(name)); }

  TfrxReport report;
  ReportRuntime* rt = nullptr;
};

// One program and the text Run should answer for it: R's value, an "ERR " message or a compile
// error.
struct Case {
  const char* program;
  const char* result;
};

TEST_F(ReportClasses, ScriptIdioms) {
  // Set values are sums of the bits of member ordinals. [ftLeft, ftTop] is 1 + 4 = 5. [ftRight ..
  // ftTop] is 2 + 4 = 6. With Typ set to 1, [Memo1.Frame.Typ..3] takes members 1 to 3, giving 2 +
  // 4 + 8 = 14. The style edit leaves italic plus underline, 2 + 4 = 6.
  const Case cases[] = {
      // Every class is declared, whatever the template holds.
      {"var R: String; m: TfrxMemoView; p: TfrxPictureView; l: TfrxLineView; s: TfrxShapeView;\n"
       "  b: TfrxGroupHeader; f: TfrxFrame; d: TfrxDataSet; st: TfrxStyleItem; q: TfrxZeosQuery;\n"
       "begin R := 'declared' end.",
       "declared"},
      {"var R: Boolean; begin R := (Memo1 is TfrxView) and (MasterData1 is TfrxDataBand) and\n"
       "  not (Memo1 is TfrxBand) end.",
       "True"},
      // Casts give the object itself.
      {"var R: String; begin R := TfrxMemoView(Report.FindObject('Memo1')).Text end.", "hello"},
      {"var R: String; begin R := TfrxReport(Report).ClassName + TfrxComponent(Memo1).Name end.",
       "TfrxReportMemo1"},
      {"var R: String; begin R := TfrxBand(Memo1).Name end.",
       "ERR Invalid class typecast: TfrxMemoView is not a TfrxBand"},
      // Constructors: the class called on, a child of its owner, a unique name.
      {"var R: String; m: TfrxMemoView;\n"
       "begin m := TfrxMemoView.Create(ReportTitle1); R := m.Name + ' ' + m.Parent.Name + ' ' + m.ClassName "
       "end.",
       "Memo2 ReportTitle1 TfrxMemoView"},
      {"var R: String;\n"
       "begin with TfrxMemoView.Create(MasterData1) do begin Name := 'M2'; Text := 'x'; Left := 60; end;\n"
       "  R := TfrxMemoView(Report.FindObject('M2')).Text + FloatToStr(MasterData1.FindObject('M2').Left) "
       "end.",
       "x60"},
      {"var R: String; begin TfrxView.Create(MasterData1) end.",
       "ERR Cannot create an object of the abstract class TfrxView"},
      {"var R: String; begin TfrxMemoView.Create(nil) end.",
       "ERR Cannot create a TfrxMemoView without an owner: give the band, page or report it belongs to"},
      // Sets: the bits of the members' ordinals; the empty set clears.
      {"var R: Integer; begin Memo1.Font.Style := [fsBold, fsItalic]; R := Memo1.Font.Style end.", "3"},
      {"var R: Integer; begin Memo1.Font.Style := [fsBold]; Memo1.Font.Style := []; R := Memo1.Font.Style "
       "end.",
       "0"},
      {"var R: Integer; begin Memo1.Frame.Typ := [ftLeft, ftTop]; R := Memo1.Frame.Typ end.", "5"},
      {"var R: Integer; begin Memo1.Frame.Typ := [0..3]; R := Memo1.Frame.Typ end.", "15"},
      // A range of enumeration members, and ".." right after a member access.
      {"var R: Integer; begin Memo1.Frame.Typ := [ftLeft..ftBottom]; R := Memo1.Frame.Typ end.", "15"},
      {"var R: Integer; begin Memo1.Frame.Typ := [ftRight .. ftTop]; R := Memo1.Frame.Typ end.", "6"},
      {"var R: Integer; begin Memo1.Frame.Typ := 1; Memo1.Frame.Typ := [Memo1.Frame.Typ..3]; "
       "R := Memo1.Frame.Typ end.",
       "14"},
      {"var R: String; begin Memo1.Font.Style := [fsBold, fsUnderline];\n"
       "  R := VarToStr(fsBold in Memo1.Font.Style) + VarToStr(fsItalic in Memo1.Font.Style);\n"
       "  Memo1.Font.Style := Memo1.Font.Style + [fsItalic] - [fsBold];\n"
       "  R := R + IntToStr(Memo1.Font.Style) end.",
       "TrueFalse6"},
      {"var R: Integer; begin Memo1.Font.Style := [ftLeft] end.",
       "Script error at 1:23: Incompatible types: 'TFontStyles', 'TfrxFrameTypes'"},
      {"var R: Integer; begin Memo1.Visibility := [vsPrint]; R := Memo1.Visibility end.", "4"},
      // Enumerations and colours.
      {"var R: String; begin Memo1.HAlign := haRight; Memo1.Font.Color := clRed; Memo1.Color := clYellow;\n"
       "  R := IntToStr(Memo1.HAlign) + ' ' + IntToStr(Memo1.Font.Color) + ' ' + IntToStr(Memo1.Color) end.",
       "1 255 65535"},
      // String lists: Lines and Memo are the memo's text, SQL the query's.
      {"var R: String; begin Memo1.Lines.Add('x'); R := IntToStr(Memo1.Lines.Count) + Memo1.Lines[1] +\n"
       "  '|' + Memo1.Text end.",
       "2x|hello\r\nx"},
      {"var R: String; begin Memo1.Memo.Text := 'a'; Memo1.Memo.Add('b'); Memo1.Lines.Insert(0, 'z');\n"
       "  Memo1.Lines[1] := 'A'; Memo1.Memo.Delete(2);\n"
       "  R := Memo1.Text + '|' + IntToStr(Memo1.Lines.IndexOf('A')) + IntToStr(Memo1.Memo.IndexOf('b')) "
       "end.",
       "z\r\nA|1-1"},
      {"var R: String; begin Memo1.Lines.Clear; R := IntToStr(Memo1.Lines.Count) + '[' + Memo1.Text + ']' "
       "end.",
       "0[]"},
      {"var R: String; l: TStrings; begin l := Memo1.Lines; Memo1.Text := 'new'; R := l[0] end.", "new"},
      {"var R: String; sl: TStringList;\n"
       "begin sl := TStringList.Create; sl.Add('p'); sl.Add('q'); Memo1.Lines := sl;\n"
       "  Memo1.Lines.Assign(sl); R := Memo1.Text end.",
       "p\r\nq"},
      {"var R: String; begin Q1.SQL.Add('where x = 1'); R := IntToStr(Q1.SQL.Count) + ' ' + Q1.SQL[2] end.",
       "3 where x = 1"},
      {"var R: String; begin R := Memo1.Lines.Text end.", "hello\r\n"},
      {"var R: String; begin R := Memo1.Lines[3] end.", "ERR List index out of bounds (3)"},
      // Children and all objects below a component, read afresh each time.
      {"var R: String; begin R := IntToStr(MasterData1.Objects.Count) + "
       "TfrxMemoView(MasterData1.Objects[0]).Name +\n"
       "  IntToStr(Page1.AllObjects.Count); TfrxMemoView.Create(MasterData1);\n"
       "  R := R + ' ' + IntToStr(MasterData1.Objects.Count) + TfrxComponent(MasterData1.Objects[1]).Name "
       "end.",
       "1Memo13 2Memo2"},
      {"var R: String; begin Memo1.AnsiText := 'a'; R := Memo1.Text + Memo1.AnsiText end.", "aa"},
      {"var R: Boolean; begin R := Report.LoadFromFile('other.fr3') end.", "False"},
      // Date parts.
      {"var R: String; d: TDateTime; begin d := EncodeDate(2024, 2, 29);\n"
       "  R := IntToStr(DayOf(d)) + '/' + IntToStr(MonthOf(d)) + '/' + IntToStr(YearOf(d)) end.",
       "29/2/2024"},
  };
  // Every row gets a fresh template, so created memos are always named Memo2 and no row sees
  // another's changes; a failure prints the program.
  for (const Case& c : cases) EXPECT_EQ(Run(c.program), c.result) << c.program;
}

TEST_F(ReportClasses, ChangesReachThePrintedObjects) {
  // R is never assigned, so the expected answer is ""; the effects are then checked on the model
  // itself rather than through the script.
  EXPECT_EQ(Run("var R: String; m: TfrxMemoView;\n"
                "begin Memo1.Lines.Add('second'); Memo1.Font.Style := [fsBold, fsItalic];\n"
                "  m := TfrxMemoView.Create(MasterData1); m.Text := 'made';\n"
                "end."),
            "");
  TfrxMemoView* memo = Memo("Memo1");
  ASSERT_TRUE(memo);
  EXPECT_EQ(Utf16ToUtf8(memo->Text()), "hello\r\nsecond");
  // The property text is the same bit sum the script sees: fsBold plus fsItalic gives 1 + 2 = 3.
  EXPECT_EQ(GetPropText(memo, "Font.Style"), "3");
  // The created memo took the next free name, Memo2, because Memo1 already exists.
  TfrxMemoView* made = Memo("Memo2");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Parent(), report.FindObject("MasterData1"));
  EXPECT_EQ(Utf16ToUtf8(made->Text()), "made");
}

TEST_F(ReportClasses, HandlersCastTheirSender) {
  // The script is installed directly instead of through Run, so its empty main block does nothing;
  // the handlers run only when DoNotifyEvent calls them with Memo1 as Sender.
  report.ScriptText = SplitLines(
      "var R: String;\r\n"
      "procedure MemoBefore(Sender: TfrxComponent);\r\n"
      "begin\r\n"
      "  R := TfrxMemoView(Sender).Text + ' ' + TfrxMemoView(Sender).Parent.Name;\r\n"
      "  TfrxMemoView(Sender).Font.Style := [fsUnderline];\r\n"
      "end;\r\n"
      "procedure WrongCast(Sender: TfrxComponent);\r\n"
      "begin\r\n"
      "  R := TfrxBand(Sender).Name;\r\n"
      "end;\r\n"
      "begin\r\n"
      "end.");
  ASSERT_TRUE(rt->InitializeScript());
  TfrxMemoView* memo = Memo("Memo1");
  rt->DoNotifyEvent(memo, "MemoBefore", true);
  EXPECT_EQ(rt->Script().GetVariable("R").ToString(), "hello MasterData1");
  // The handler replaced the style with fsUnderline alone, which is bit 2, so 4.
  EXPECT_EQ(GetPropText(memo, "Font.Style"), "4");
  try {
    rt->DoNotifyEvent(memo, "WrongCast", true);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    // The message carries no "ERR " prefix here, because the exception reaches the test directly
    // instead of passing through Run.
    EXPECT_EQ(e.Message(), "Invalid class typecast: TfrxMemoView is not a TfrxBand");
  }
}

TEST_F(ReportClasses, FreeingObjects) {
  // Before the engine runs an object goes with what is below it; references
  // to it then raise instead of reaching freed memory.
  EXPECT_EQ(Run("var R: String; m: TfrxMemoView;\n"
                "begin m := TfrxMemoView.Create(ReportTitle1); m.Free; ReportTitle1.Free;\n"
                "  R := VarToStr(Report.FindObject('Memo2') = nil) + "
                "VarToStr(Report.FindObject('ReportTitle1') = nil)\n"
                "end."),
            "TrueTrue");
  // Freeing MasterData1 also frees Memo1 below it, so the later read of Memo1.Text raises this
  // error.
  EXPECT_EQ(Run("var R: String; begin MasterData1.Free; R := Memo1.Text end."),
            "ERR Invalid object reference in 'TEXT' (freed or unknown object)");
  EXPECT_EQ(Run("var R: String; begin Report.Free end."), "ERR Cannot free the report");
  // While it runs, the engine holds the objects: freeing one is refused.
  report.Clear();
  report.LoadFromString(kTemplate);
  // The template is reloaded by hand so that Go can be called as a handler, with the report as
  // sender, instead of from a main block.
  report.ScriptText =
      SplitLines("procedure Go(Sender: TfrxComponent);\r\nbegin\r\n  Memo1.Free;\r\nend;\r\nbegin\r\nend.");
  ASSERT_TRUE(rt->InitializeScript());
  // Setting Running by hand stands for a preparation in progress; it is cleared again before the
  // last check.
  rt->Engine().Running = true;
  try {
    rt->DoNotifyEvent(&report, "Go");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot free 'Memo1' while the report is being prepared");
  }
  rt->Engine().Running = false;
  // The refused Free left Memo1 in the report.
  EXPECT_NE(report.FindObject("Memo1"), nullptr);
}

// A band engine that produces its pages at once.
class FinishingEngine : public TfrxEngine {
 public:
  using TfrxEngine::TfrxEngine;
  // Reports success at once without producing any bands, so the preparation goes on to its end
  // while the script's changes are still in place.
  bool Run() override { return true; }
};

TEST_F(ReportClasses, CreatedObjectsAreUndoneWithTheOtherScriptChanges) {
  // The registered factory is kept, and it is put back right after PrepareReport and before any
  // check, so later tests get the usual band engine.
  const BandEngineFactory saved = RegisteredBandEngine();
  RegisterBandEngine(
      [](ReportRuntime& r) -> std::unique_ptr<TfrxEngine> { return std::make_unique<FinishingEngine>(r); });
  report.EngineOptions()->NewSilentMode = TfrxSilentMode::simSilent;
  report.ScriptText = SplitLines(
      "begin\r\n  with TfrxMemoView.Create(MasterData1) do Text := 'made';\r\n  "
      "Memo1.Lines.Add('x');\r\nend.");
  std::string during;
  // OnEndDoc fires while the created memo and the added line still exist, so the captured text
  // shows the objects as they were during the run.
  rt->OnEndDoc = [&] {
    during = Utf16ToUtf8(Memo("Memo2")->Text()) + "|" + Utf16ToUtf8(Memo("Memo1")->Text());
  };
  const bool prepared = rt->PrepareReport();
  RegisterBandEngine(saved);
  EXPECT_TRUE(prepared);
  EXPECT_EQ(during, "made|hello\r\nx");
  // After the preparation the template is read back: the created Memo2 is gone and Memo1 has its
  // single line again.
  EXPECT_EQ(report.FindObject("Memo2"), nullptr);
  EXPECT_EQ(Utf16ToUtf8(Memo("Memo1")->Text()), "hello");
  // The script of the next preparation reaches the reloaded objects.
  EXPECT_EQ(Run("var R: String; begin R := IntToStr(Memo1.Lines.Count) end.", false), "1");
}

}  // namespace
}  // namespace lapora
