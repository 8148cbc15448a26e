// Report script idioms as people write them in templates, run through the
// lapora binary: each row is a small script whose answer is the text it hands
// to Answer. Answer raises the text, so it reaches the job's error file; the
// rest of the template stays the same for every row, so that the answers can
// later be read from a document instead (Answer would then fill a memo).
//
// Rows marked `engine` answer from handlers that only the band engine calls
// (OnBeforePrint, OnAfterData); without a band engine in the build they are
// skipped.
#include <gtest/gtest.h>

#include <string>

#include "e2e_harness.h"

namespace lapora::e2e {
namespace {

// The template every row runs: a title band, a data band of three records
// with a memo, a user data set of three records, report variable V.
std::string Template(const std::string& script, const std::string& report_attributes) {
  const std::string text =
      "procedure Answer(const s: String);\nbegin\n  RaiseException(s);\nend;\n\n" + script;
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
         "<TfrxReport ScriptLanguage=\"PascalScript\" " +
         report_attributes + " ScriptText.Text=\"" + XmlAttribute(text) +
         "\">"
         "<Datasets><item DataSet=\"U\" DataSetName=\"U\"/></Datasets>"
         "<Variables><item Name=\" Vars\"/><item Name=\"V\" Value=\"&#39;from template&#39;\"/></Variables>"
         "<TfrxDataPage Name=\"Data\"><TfrxUserDataSet Name=\"U\" UserName=\"U\" RangeEnd=\"reCount\" "
         "RangeEndCount=\"3\"/></TfrxDataPage>"
         "<TfrxReportPage Name=\"Page1\">"
         "<TfrxReportTitle Name=\"ReportTitle1\" Top=\"0\" Height=\"30\" Width=\"700\">"
         "<TfrxMemoView Name=\"Title\" Left=\"0\" Top=\"0\" Width=\"300\" Height=\"20\" Text=\"Sales\"/>"
         "</TfrxReportTitle>"
         "<TfrxMasterData Name=\"MasterData1\" Top=\"50\" Height=\"20\" Width=\"700\" RowCount=\"3\" "
         "OnBeforePrint=\"BandBefore\">"
         "<TfrxMemoView Name=\"Memo1\" Left=\"10\" Top=\"0\" Width=\"200\" Height=\"20\" Text=\"[Line]\" "
         "OnBeforePrint=\"MemoBefore\" OnAfterData=\"MemoAfterData\"/>"
         "</TfrxMasterData></TfrxReportPage></TfrxReport>";
}

struct Row {
  const char* name;
  std::string script;  // the rest of the script after Answer
  std::string answer;  // what the error file holds after the errors line ("" when not collected)
  std::string report_attributes = {};
  bool engine = false;
  std::string job_extra = {};
};

// Handlers the template names; rows that do not use them leave them empty.
const std::string kNoHandlers =
    "procedure BandBefore(Sender: TfrxComponent); begin end;\n"
    "procedure MemoBefore(Sender: TfrxComponent); begin end;\n"
    "procedure MemoAfterData(Sender: TfrxComponent); begin end;\n";

std::string Main(const std::string& body) {
  return kNoHandlers + "begin\n" + body + "\nend.";
}
std::string OnStart(const std::string& vars, const std::string& body) {
  return kNoHandlers + "procedure Start(Sender: TfrxComponent);\n" + vars + "begin\n" + body +
         "\nend;\n\nbegin\nend.";
}

void PrintTo(const Row& r, std::ostream* os) {
  *os << r.name;
}

const Row kRows[] = {
    // Declarations of any class of the model.
    {"DeclareClassesTheTemplateLacks",
     "var m: TfrxMemoView; p: TfrxPictureView; l: TfrxLineView; s: TfrxShapeView; g: TfrxGroupHeader;\n" +
         Main("  Answer('declared');"),
     "declared"},
    // Casts of Sender and of found objects.
    {"CastSenderToReport",
     kNoHandlers + "procedure Start(Sender: TfrxComponent);\nbegin\n"
                   "  Answer(TfrxReport(Sender).Name + ' ' + Sender.ClassName);\nend;\n\n"
                   "begin\n  Report.Name := 'Invoice';\nend.",
     "Invoice TfrxReport", "OnStartReport=\"Start\""},
    // The runner's report is frxReport; a name on the template's root is not read.
    {"ReportNameIsTheRunners",
     kNoHandlers + "procedure Start(Sender: TfrxComponent);\nbegin\n"
                   "  Answer(TfrxReport(Sender).Name + ' ' + Report.Name);\nend;\n\nbegin\nend.",
     "frxReport frxReport", "Name=\"Invoice\" OnStartReport=\"Start\""},
    {"CastFoundObject", Main("  Answer(TfrxMemoView(Report.FindObject('Title')).Text);"), "Sales"},
    {"WrongCastNamesBothClasses", Main("  Answer(TfrxBand(Title).Name);"),
     "Invalid class typecast: TfrxMemoView is not a TfrxBand"},
    {"IsAndAs", Main("  if (Title is TfrxView) and not (Title is TfrxBand) then Answer('view');"), "view"},
    // Objects made by the script.
    {"CreateMemoOnABand",
     "var m: TfrxMemoView;\n" + Main("  m := TfrxMemoView.Create(ReportTitle1);\n  m.Text := 'made';\n"
                                     "  Answer(m.Name + ' on ' + m.Parent.Name + ': ' + "
                                     "TfrxMemoView(ReportTitle1.FindObject(m.Name)).Text);"),
     "Memo2 on ReportTitle1: made"},
    {"WithCreate",
     Main("  with TfrxMemoView.Create(ReportTitle1) do begin Name := 'M2'; Text := 'x'; SetBounds(1, 2, 3, "
          "4); end;\n"
          "  Answer(TfrxMemoView(Report.FindObject('M2')).Text + "
          "FloatToStr(Report.FindObject('M2').Height));"),
     "x4"},
    // Fonts, frames, colours, sets.
    {"FontStyleSet", Main("  Title.Font.Style := [fsBold, fsItalic];\n  Answer(IntToStr(Title.Font.Style));"),
     "3"},
    {"FontStyleEmptySet",
     Main(
         "  Title.Font.Style := [fsBold];\n  Title.Font.Style := [];\n  Answer(IntToStr(Title.Font.Style));"),
     "0"},
    {"FontStyleMembership",
     Main("  Title.Font.Style := Title.Font.Style + [fsUnderline];\n"
          "  if fsUnderline in Title.Font.Style then Answer('underlined ' + IntToStr(Title.Font.Style));"),
     "underlined 4"},
    {"FrameTypes", Main("  Title.Frame.Typ := [ftLeft, ftTop];\n  Answer(IntToStr(Title.Frame.Typ));"), "5"},
    {"FrameTypeRange", Main("  Title.Frame.Typ := [ftLeft..ftBottom];\n  Answer(IntToStr(Title.Frame.Typ));"),
     "15"},
    {"WrongSetMember", Main("  Title.Font.Style := [ftLeft];"),
     "Script error at 10:3: Incompatible types: 'TFontStyles', 'TfrxFrameTypes'"},
    {"FontAndColours",
     Main("  Title.Font.Name := 'Courier New';\n  Title.Font.Size := 14;\n  Title.Font.Color := clBlue;\n"
          "  Title.Color := clYellow;\n  Title.Frame.Color := clRed;\n"
          "  Answer(Title.Font.Name + ' ' + IntToStr(Title.Font.Size) + ' ' + IntToStr(Title.Font.Color) + ' "
          "' +\n"
          "    IntToStr(Title.Color) + ' ' + IntToStr(Title.Frame.Color));"),
     "Courier New 14 16711680 65535 255"},
    // Visibility and geometry.
    {"VisibilityAndGeometry",
     Main("  MasterData1.Visible := False;\n  Title.Left := Title.Left + 15;\n  Title.Width := 120;\n"
          "  Title.HAlign := haCenter;\n"
          "  Answer(VarToStr(MasterData1.Visible) + ' ' + FloatToStr(Title.AbsLeft) + ' ' + "
          "FloatToStr(Title.Width) +\n"
          "    ' ' + IntToStr(Title.HAlign));"),
     "False 15 120 2"},
    // String lists.
    {"MemoLines",
     Main("  Title.Lines.Add('x');\n  Answer(IntToStr(Title.Lines.Count) + ' ' + Title.Lines[0] + ' ' + "
          "Title.Lines[1]);"),
     "2 Sales x"},
    {"MemoMemo",
     Main("  Title.Memo.Text := 'a';\n  Title.Memo.Add('b');\n"
          "  Answer(IntToStr(Title.Memo.Count) + ' ' + Title.Memo[0] + Title.Memo[1]);"),
     "2 ab"},
    // Report functions, variables and values.
    {"DateParts",
     Main("  Answer(IntToStr(DayOf(EncodeDate(2024, 2, 29))) + '.' + IntToStr(MonthOf(EncodeDate(2024, 2, "
          "29))) +\n"
          "    '.' + IntToStr(YearOf(EncodeDate(2024, 2, 29))));"),
     "29.2.2024"},
    {"GetAndSet",
     Main("  Set('Total', 40 + 2);\n  Answer(VarToStr(Get('Total')) + ' ' + VarToStr(<Total>));"), "42 42"},
    {"VariablesFromTemplateAndJob",
     Main("  Report.Variables['Extra'] := '''added''';\n  Answer(<V> + ' / ' + <Job> + ' / ' + <Extra>);"),
     "from template / from job / added", "", false, "Job=from job\n"},
    {"CalcAndIIF", Main("  Answer(VarToStr(Report.Calc('2 * 21')) + ' ' + IIF(1 < 2, 'yes', 'no'));"),
     "42 yes"},
    // Data sets: opened when the engine starts, so walked in OnStartReport.
    {"DataSetWalk",
     OnStart("var ds: TfrxDataSet; n: Integer;",
             "  ds := Report.GetDataset('U');\n  n := 0;\n  ds.First;\n"
             "  while not ds.Eof do begin n := n + ds.RecNo; ds.Next; end;\n"
             "  Answer(IntToStr(ds.RecordCount) + ' ' + IntToStr(n) + ' ' + VarToStr(ds.Eof));"),
     "3 3 True", "OnStartReport=\"Start\""},
    {"EngineMembers",
     OnStart("",
             "  Engine.CurY := 12.5;\n"
             "  Answer(FloatToStr(Engine.CurY) + ' ' + VarToStr(Engine.FinalPass) + ' ' + "
             "IntToStr(Engine.PageNo));"),
     "12,5 True 1", "OnStartReport=\"Start\""},
    // Strings count characters.
    {"StringsCountCharacters",
     Main("  Answer(IntToStr(Length('h\xC3\xA9llo')) + ' ' + Copy('\xC3\x87"
          "elik', 1, 1) + ' ' +\n"
          "    IntToStr(Ord('\xC3\xA9')) + ' ' + Chr(233) + ' ' + IntToStr(Pos('l', 'h\xC3\xA9llo')));"),
     "5 \xC3\x87 233 \xC3\xA9 3"},
    // Handlers the band engine calls.
    {"BandBeforePrint",
     "procedure BandBefore(Sender: TfrxComponent);\nbegin\n"
     "  if <Line> = 2 then Answer(Sender.Name + ' ' + IntToStr(<Line>));\nend;\n"
     "procedure MemoBefore(Sender: TfrxComponent); begin end;\n"
     "procedure MemoAfterData(Sender: TfrxComponent); begin end;\nbegin\nend.",
     "MasterData1 2", "", true},
    {"MemoBeforePrintCastsSender",
     "procedure BandBefore(Sender: TfrxComponent); begin end;\n"
     "procedure MemoBefore(Sender: TfrxComponent);\nbegin\n"
     "  TfrxMemoView(Sender).Font.Style := [fsBold];\n"
     "  Answer(TfrxMemoView(Sender).Name + ' ' + IntToStr(TfrxMemoView(Sender).Font.Style));\nend;\n"
     "procedure MemoAfterData(Sender: TfrxComponent); begin end;\nbegin\nend.",
     "Memo1 1", "", true},
    {"MemoAfterData",
     "procedure BandBefore(Sender: TfrxComponent); begin end;\n"
     "procedure MemoBefore(Sender: TfrxComponent); begin end;\n"
     "procedure MemoAfterData(Sender: TfrxComponent);\nbegin\n"
     "  Answer(TfrxMemoView(Sender).Name + ' after data');\nend;\nbegin\nend.",
     "Memo1 after data", "", true},
};

class ScriptIdioms : public testing::TestWithParam<Row> {};

TEST_P(ScriptIdioms, AnswerReachesTheErrorFile) {
  const Row& r = GetParam();
  ProgramFolder prog;
  WriteFile(prog.Root() / "fr3/a.fr3", Template(r.script, r.report_attributes));
  WriteFile(prog.Root() / "job.txt", "ReportName=a.fr3\nOutputType=PDF\n" + r.job_extra);
  const RunResult run = prog.Run({"job.txt", "res.pdf"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto outputs = prog.Outputs();
  ASSERT_EQ(outputs.count("res.err"), 1u) << "no error file";
  const std::string& err = outputs.at("res.err");
  if (r.engine && err.rfind(kErrors, 0) != 0) GTEST_SKIP() << "no band engine in this build: " << err;
  EXPECT_EQ(err, kErrors + r.answer);
}

INSTANTIATE_TEST_SUITE_P(Templates, ScriptIdioms, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace lapora::e2e
