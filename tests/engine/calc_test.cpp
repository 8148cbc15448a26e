// Calc and the value lookup against a loaded report: variables holding
// expressions, quoted values, categories, system variables, host functions,
// Null rules, errors and the expression cache.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/engine.h"
#include "engine/report_runtime.h"
#include "model/datasets.h"
#include "model/report.h"
#include "model/views.h"

namespace lapora {
namespace {

const char* const kTemplate = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport ScriptLanguage="PascalScript" ScriptText.Text="var Counter: Integer;&#13;&#10;function Twice(x: Integer): Integer;&#13;&#10;begin&#13;&#10;  Result := x * 2;&#13;&#10;end;&#13;&#10;begin&#13;&#10;end.">
  <Variables>
    <item Name=" Cat"/>
    <item Name="Six" Value="2*3"/>
    <item Name="Quoted" Value="&#39;O&#39;&#39;Brien&#39;"/>
    <item Name="TwoLines" Value="a&#13;&#10;b"/>
    <item Name="ViaOther" Value="&#60;Six&#62; + 1"/>
    <item Name="Nothing"/>
    <item Name=" Const"/>
    <item Name="Customer" Value="&#39;PT Maju&#39;"/>
    <item Name="SelfRef" Value="&#60;SelfRef&#62;"/>
    <item Name="Zero" Value="0"/>
  </Variables>
  <TfrxReportPage Name="Page1">
    <TfrxMasterData Name="MasterData1" Height="20" Width="100">
      <TfrxMemoView Name="Memo1" Width="50" Height="20" Text="hello"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>)";

class CalcTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterReportEngine(); }
  void SetUp() override {
    report.LoadFromString(kTemplate);
    ASSERT_TRUE(report.Errors().empty()) << report.Errors()[0];
    rt = &ReportRuntimeOf(report);
    rt->OnUserFunction = [this](std::string_view name, std::span<const Variant> args) {
      calls.emplace_back(name);
      std::string s(name);
      for (const Variant& a : args) s += "|" + a.ToString();
      return Variant(s);
    };
    ASSERT_TRUE(rt->InitializeScript()) << (rt->Errors().empty() ? "" : rt->Errors()[0]);
  }
  std::string Text(std::string_view expr) { return rt->Calc(expr).ToString(); }
  std::string ErrorOf(std::string_view expr) {
    try {
      rt->Calc(expr);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "(no error)";
  }

  TfrxReport report;
  ReportRuntime* rt = nullptr;
  std::vector<std::string> calls;
};

TEST_F(CalcTest, ExpressionsNamesAndVariables) {
  struct Case {
    const char* expr;
    const char* text;
  };
  const Case cases[] = {
      {"1 + 2", "3"},
      {"'a' + 'b'", "ab"},
      {"Six", "6"},            // a variable holding an expression
      {"<Six> * 10", "60"},    // angle brackets read it through Get
      {"<six>", "6"},          // names ignore case
      {"Quoted", "O'Brien"},   // a quoted value answers the text
      {"TwoLines", "a\r\nb"},  // a value over several lines answers as it is
      {"ViaOther", "7"},       // a variable's expression may read others
      {"<Customer> + '!'", "PT Maju!"},
      {"Twice(21)", "42"},      // script functions are visible
      {"Memo1.Text", "hello"},  // so are the report's objects
      {"Report.Variables['Six']", "2*3"},
      {"IIF(<Zero> > 0, 10 / <Zero>, 0)", "0"},  // only the chosen branch runs
      {"IIF(1 = 1, 'yes', 1 / 0)", "yes"},
      {"UpperCase(<Customer>)", "PT MAJU"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.expr), c.text) << c.expr;
  EXPECT_TRUE(rt->Errors().empty());
}

TEST_F(CalcTest, CategoriesAndNullValues) {
  // A category header and a variable without a value are Null.
  EXPECT_TRUE(rt->Calc(" Cat").IsNull());
  EXPECT_TRUE(rt->Calc("Nothing").IsNull());
  EXPECT_TRUE(rt->Calc("<Nothing>").IsNull());
  // Null is empty text next to a string; a value set by Set is an expression again.
  EXPECT_EQ(Text("'x' + VarToStr(<Nothing>)"), "x");
  rt->Calc("Set('Fresh', '2 + 2')");
  EXPECT_EQ(Text("<Fresh>"), "4");
  EXPECT_EQ(report.Variables()->Items(report.Variables()->Count() - 1)->Name, "Fresh");
}

TEST_F(CalcTest, SystemVariables) {
  rt->Engine().AbsPageNumber = 3;
  rt->Engine().TotalPages = 7;
  rt->Engine().PageNumber = 2;
  rt->Engine().CurLine = 5;
  rt->Engine().CurLineThrough = 9;
  frxGlobalVariables().Set("CopyName0", Variant(std::string("Copy A")));
  const int cached = rt->ExpressionCache().Count();
  EXPECT_EQ(Text("Page#"), "3");
  EXPECT_EQ(Text("totalpages#"), "7");
  EXPECT_EQ(Text("Page"), "2");
  EXPECT_EQ(Text("Line"), "5");
  EXPECT_EQ(Text("Line#"), "9");
  EXPECT_EQ(Text("CopyName#"), "Copy A");
  EXPECT_TRUE(rt->Calc("Date").IsDate());
  // Names are answered without compiling anything.
  EXPECT_EQ(rt->ExpressionCache().Count(), cached);
  // Inside expressions they are read through Get.
  EXPECT_EQ(Text("IntToStr(<Page#>) + ' / ' + IntToStr(<TotalPages#>)"), "3 / 7");
  frxGlobalVariables().Clear();
}

TEST_F(CalcTest, HostFunctionsGetUpperCaseNamesAndDefaults) {
  rt->AddFunction("function TerbilangId(N : Double; WithCurr : boolean = True) : String", "Terbilang", "");
  rt->AddFunction("function TerbilangEn(N : Double; WithCurr : boolean = True) : String;", "Terbilang", "");
  // Registered once, they survive a new script and a new template.
  ASSERT_TRUE(rt->InitializeScript());
  report.LoadFromString(kTemplate);
  ASSERT_TRUE(rt->InitializeScript());
  struct Case {
    const char* expr;
    const char* text;
  };
  const Case cases[] = {
      {"TerbilangId(1500)", "TERBILANGID|1500|True"},
      {"terbilangid(1500, False)", "TERBILANGID|1500|False"},
      {"TERBILANGEN(12)", "TERBILANGEN|12|True"},
      {"TerBilangEn(<Six>)", "TERBILANGEN|6|True"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.expr), c.text) << c.expr;
  // Without a handler the result stays empty.
  rt->OnUserFunction = nullptr;
  EXPECT_TRUE(rt->Calc("TerbilangId(1)").IsEmpty());
}

TEST_F(CalcTest, EachTextCompiledOncePerPreparation) {
  EXPECT_EQ(Text("'abc' + ''"), "abc");
  EXPECT_EQ(Text("'abc' + ''"), "abc");
  EXPECT_EQ(rt->ExpressionCache().Count(), 1);
  // Texts differing only in case are different expressions.
  EXPECT_EQ(Text("'ABC' + ''"), "ABC");
  EXPECT_EQ(rt->ExpressionCache().Count(), 2);
  ASSERT_TRUE(rt->InitializeScript());
  EXPECT_EQ(rt->ExpressionCache().Count(), 0);
}

TEST_F(CalcTest, Errors) {
  // A text that does not compile names the expression and the compiler's message.
  EXPECT_EQ(ErrorOf("1 +"), "Error in expression '1 +': ';' expected");
  EXPECT_EQ(ErrorOf("NoSuchName + 1"),
            "Error in expression 'NoSuchName + 1': Undeclared identifier: 'NoSuchName'");
  // The object being processed names the line in the error list.
  rt->CurObject = report.FindObject("Memo1");
  EXPECT_EQ(ErrorOf("1 / <Zero>"), "Memo1: Floating point division by zero");
  ASSERT_EQ(rt->Errors().size(), 3u);
  EXPECT_EQ(rt->Errors()[2], "Memo1: Floating point division by zero");
  // IgnoreDevByZero drops exactly that error.
  report.EngineOptions()->IgnoreDevByZero = true;
  EXPECT_TRUE(rt->Calc("1 / <Zero>").IsNull());
  EXPECT_EQ(ErrorOf("1 div <Zero>"), "Memo1: Division by zero");
  // A name nothing knows is collected, not raised.
  EXPECT_TRUE(rt->Calc("<Unknown>").IsEmpty());
  EXPECT_EQ(rt->Errors().back(), "Unknown variable or datafield: Unknown");
  // Report.Calc from a script raises with its own prefix and collects nothing.
  const std::size_t before = rt->Errors().size();
  EXPECT_EQ(ErrorOf("Report.Calc('1 +')"),
            "Memo1: Error in Calc expression:Error in expression '1 +': ';' expected");
  EXPECT_EQ(rt->Errors().size(), before + 1);  // only the outer line
  // A variable that refers to itself ends with an error, not a crash.
  EXPECT_NE(ErrorOf("<SelfRef>").find("nesting too deep"), std::string::npos);
}

TEST_F(CalcTest, DataSetFields) {
  auto* ds = new TfrxUserDataSet(&report);
  ds->SetName("UserDS");
  ds->SetUserName("Rows");
  ds->Fields = {"Name", "Missing"};
  ds->OnGetValue = [](TfrxUserDataSet&, std::string_view field) {
    return field == "Name" ? Variant(std::string("Ana")) : Variant::Null();
  };
  // Fields are read only from data sets taken into the report.
  EXPECT_EQ(ErrorOf("Rows.\"Name\""), "Error in expression 'Rows.\"Name\"': Identifier expected");
  report.DataSets()->Add(ds);
  EXPECT_EQ(Text("Rows.\"Name\""), "Ana");
  EXPECT_EQ(Text("<rows.\"Name\"> + '!'"), "Ana!");
  // With ConvertNulls a Null numeric field answers 0; without, Null.
  const Variant converted = rt->Calc("Rows.\"Missing\"");
  EXPECT_TRUE(converted.IsOrdinal() && converted.ToInt() == 0) << converted.ToString();
  report.EngineOptions()->ConvertNulls = false;
  EXPECT_TRUE(rt->Calc("Rows.\"Missing\"").IsNull());
}

TEST_F(CalcTest, PreparationCollectsErrorsAndRaisesThemOnce) {
  report.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"begin\r\n  x := ;\r\nend.", "Script error at 2:8: Expression expected"},
      {"begin\r\n  RaiseException('Stop: ' + IntToStr(<Six>));\r\nend.", "Stop: 6"},
      {"begin\r\n  Memo1.Text := <Nope> + <Nope2>;\r\nend.",
       "Unknown variable or datafield: Nope\r\nUnknown variable or datafield: Nope2"},
      {"procedure Start(Sender: TfrxComponent);\r\nbegin\r\n  RaiseException('started by ' + "
       "Sender.ClassName);\r\n"
       "end;\r\nbegin\r\nend.",
       "started by TfrxReport"},
  };
  for (const Case& c : cases) {
    report.ScriptText = SplitLines(c.script);
    report.OnStartReport = "Start";
    std::string got = "(no error)";
    try {
      rt->PrepareReport();
    } catch (const Exception& e) {
      got = e.Message();
    }
    EXPECT_EQ(got, std::string("The following error(s) have occured:\r\n") + c.message) << c.script;
  }
  // Silent: nothing raised, the errors stay readable.
  report.EngineOptions()->NewSilentMode = TfrxSilentMode::simSilent;
  report.ScriptText = {"begin", "  Set('Ran', 1);", "end."};
  report.OnStartReport.clear();
  report.EngineOptions()->DestroyForms = false;
  EXPECT_TRUE(rt->PrepareReport());  // the band engine prepares the pages
  EXPECT_TRUE(rt->Errors().empty());
  EXPECT_EQ(report.Variables()->Get("Ran").ToInt(), 1);
}

TEST_F(CalcTest, ScriptsReachPublishedPropertiesAndEvents) {
  report.ScriptText = SplitLines(
      "procedure MemoBefore(Sender: TfrxComponent);\r\nbegin\r\n  Memo1.Text := Memo1.Text + ' "
      "before';\r\nend;\r\n"
      "begin\r\n"
      "  Memo1.Font.Size := 14;\r\n"
      "  Memo1.HAlign := haCenter;\r\n"
      "  MasterData1.Height := MasterData1.Height + 13;\r\n"
      "  Memo1.OnBeforePrint := 'MemoBefore';\r\n"
      "  Report.Variables['Added'] := Memo1.Parent.Name + '/' + Report.FindObject('memo1').Name;\r\n"
      "  Engine.CurLine := 4;\r\n"
      "end.");
  ASSERT_TRUE(rt->InitializeScript());
  rt->Script().Execute();
  auto* memo = static_cast<TfrxMemoView*>(report.FindObject("Memo1"));
  EXPECT_EQ(memo->Font()->Size(), 14);
  EXPECT_EQ(GetPropText(memo, "HAlign"), "haCenter");
  EXPECT_EQ(report.FindObject("MasterData1")->Height(), 33);
  EXPECT_EQ(report.Variables()->Get("Added").ToString(), "MasterData1/Memo1");
  EXPECT_EQ(Text("Line"), "4");
  // Handlers named in properties run while the engine runs; the host hears
  // of every object first, before the script changes it.
  std::vector<std::string> heard;
  rt->OnBeforePrint = [&](TfrxComponent* c) {
    heard.push_back("before " + c->Name() + ":" + Utf16ToUtf8(static_cast<TfrxMemoView*>(c)->Text()));
  };
  rt->OnAfterPrint = [&](TfrxComponent* c) { heard.push_back("after " + c->Name()); };
  rt->DoBeforePrint(memo);
  EXPECT_EQ(Text("Memo1.Text"), "hello");
  rt->Engine().Running = true;
  rt->DoBeforePrint(memo);
  rt->DoAfterPrint(memo);
  EXPECT_EQ(Text("Memo1.Text"), "hello before");
  EXPECT_EQ(heard, (std::vector<std::string>{"before Memo1:hello", "before Memo1:hello", "after Memo1"}));
  // Errors inside IIF leave the result empty and no line in the list.
  EXPECT_TRUE(rt->Calc("IIF(1 / <Zero> > 0, 1, 2)").IsEmpty());
  EXPECT_TRUE(rt->Errors().empty());
  // A reference that is not a report object is refused, not followed.
  report.ScriptText = {"var o: Variant;", "begin", "  o := TStringList.Create;", "  Memo1.DataSet := o;",
                       "end."};
  ASSERT_TRUE(rt->InitializeScript());
  try {
    rt->Script().Execute();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid object reference in 'DataSet'");
  }
}

TEST_F(CalcTest, ObjectsFromAnAncestorAreScriptObjectsToo) {
  report.LoadFromFile(LAPORA_SOURCE_DIR "/tests/model/data/inherited.fr3");
  ASSERT_TRUE(rt->InitializeScript());
  EXPECT_EQ(Text("Logo.Text + ' / ' + Memo9.Name + ' / ' + <Title>"), "Child header / Memo9 / Child");
}

TEST_F(CalcTest, MissingDataSetStopsBeforeTheScript) {
  report.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
  report.ScriptText = {"begin", "  RaiseException('script ran');", "end."};
  report.DataSets()->Add()->SetDataSetName("Ghost");
  try {
    rt->PrepareReport();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The following error(s) have occured:\r\nDataset \"Ghost\" does not exist");
  }
}

// A band engine that produces its pages at once, so that the end of a
// successful preparation can be observed.
class FinishingEngine : public TfrxEngine {
 public:
  using TfrxEngine::TfrxEngine;
  bool Run() override { return true; }
};

TEST_F(CalcTest, HostEventsFollowPreparation) {
  std::vector<std::string> seen;
  rt->OnBeginDoc = [&] { seen.push_back("begin"); };
  rt->OnAfterScriptCompile = [&] { seen.push_back("compiled"); };
  rt->OnEndDoc = [&] {
    seen.push_back("end");
    seen.push_back(report.Variables()->Get("Seen").ToString());
  };
  rt->OnGetValueWithReport = [&](TfrxReport& r, std::string_view name, Variant& v) {
    if (&r == &report && name == "Host") v = Variant(std::string("from host"));
    return !v.IsEmpty();
  };
  report.EngineOptions()->NewSilentMode = TfrxSilentMode::simSilent;
  report.ScriptText = {"begin", "  Set('Seen', <Host>);", "end."};
  const BandEngineFactory saved = RegisteredBandEngine();
  RegisterBandEngine(
      [](ReportRuntime& r) -> std::unique_ptr<TfrxEngine> { return std::make_unique<FinishingEngine>(r); });
  const bool prepared = rt->PrepareReport();
  RegisterBandEngine(saved);
  EXPECT_TRUE(prepared);
  EXPECT_EQ(seen, (std::vector<std::string>{"begin", "compiled", "end", "from host"}));

  // A script that does not compile: only the first milestone.
  seen.clear();
  report.ScriptText = {"begin", "  x := ;", "end."};
  EXPECT_FALSE(rt->PrepareReport());
  EXPECT_EQ(seen, std::vector<std::string>{"begin"});
}

// Preparation works on the template and undoes what its scripts changed:
// the report after preparation saves exactly as before, while the changes
// were visible to the band engine.
class UndoTest : public CalcTest {
 protected:
  void SetUp() override {
    CalcTest::SetUp();
    saved_ = RegisteredBandEngine();
    RegisterBandEngine(
        [](ReportRuntime& r) -> std::unique_ptr<TfrxEngine> { return std::make_unique<FinishingEngine>(r); });
    report.EngineOptions()->NewSilentMode = TfrxSilentMode::simSilent;
  }
  void TearDown() override { RegisterBandEngine(saved_); }
  BandEngineFactory saved_ = nullptr;
};

const char* const kChangingScript =
    "begin\r\n"
    "  Memo1.Text := 'changed';\r\n"
    "  MasterData1.Height := 99;\r\n"
    "  Set('Ran', 1);\r\n"
    "  Set('Six', 7);\r\n"
    "  Report.ScriptLanguage := 'C++Script';\r\n"
    "end.";

TEST_F(UndoTest, ScriptChangesAreUndoneAfterPreparation) {
  report.ScriptText = SplitLines(kChangingScript);
  // Set by the host, not kept in templates: both survive the reload.
  report.SetAcceptedPassword("secret");
  report.ReportOptions()->Password = "secret";
  report.PrintOptions()->SplicingLine = 7;
  const std::string before = report.SaveCopy();
  std::string during;
  rt->OnEndDoc = [&] {
    during = "Memo1=" + Utf16ToUtf8(static_cast<TfrxMemoView*>(report.FindObject("Memo1"))->Text()) + " " +
             std::to_string(static_cast<int>(report.FindObject("MasterData1")->Height())) + " " +
             report.Variables()->Get("Ran").ToString();
  };
  EXPECT_TRUE(rt->PrepareReport());
  EXPECT_EQ(during, "Memo1=changed 99 1");
  EXPECT_EQ(report.SaveCopy(), before);
  EXPECT_EQ(report.Variables()->IndexOf("Ran"), -1);
  EXPECT_EQ(report.ReportOptions()->Password, "secret");
  EXPECT_EQ(report.PrintOptions()->SplicingLine, 7);
  EXPECT_EQ(report.FindObject("MasterData1")->Height(), 20);
  // The reloaded objects are the ones names and expressions reach now.
  ASSERT_TRUE(rt->InitializeScript());
  EXPECT_EQ(Text("Memo1.Text + ' ' + IntToStr(<Six>)"), "hello 6");
  // Preparing again starts from the template, not from the last run's state.
  EXPECT_TRUE(rt->PrepareReport());
  EXPECT_EQ(during, "Memo1=changed 99 1");
  EXPECT_EQ(report.SaveCopy(), before);

  // Without DestroyForms the changes stay.
  report.EngineOptions()->DestroyForms = false;
  EXPECT_TRUE(rt->PrepareReport());
  EXPECT_EQ(report.Variables()->Get("Ran").ToInt(), 1);
  EXPECT_EQ(report.FindObject("MasterData1")->Height(), 99);
}

TEST_F(UndoTest, ErrorsSurviveTheReload) {
  report.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
  report.ScriptText = {"begin", "  Memo1.Text := <Nope>;", "  Set('Ran', 1);", "  RaiseException('late');",
                       "end."};
  const std::string before = report.SaveCopy();
  try {
    rt->PrepareReport();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "The following error(s) have occured:\r\nUnknown variable or datafield: Nope\r\nlate");
  }
  EXPECT_EQ(rt->Errors().size(), 2u);
  EXPECT_EQ(report.SaveCopy(), before);
}

TEST_F(UndoTest, FileCacheCopyIsRemoved) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("lapora_undo_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  report.ScriptText = SplitLines(kChangingScript);
  report.EngineOptions()->UseFileCache = true;
  report.EngineOptions()->TempDir = dir.string();
  const std::string before = report.SaveCopy();
  int filesDuring = -1;
  rt->OnEndDoc = [&] {
    filesDuring = static_cast<int>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  };
  EXPECT_TRUE(rt->PrepareReport());
  EXPECT_EQ(filesDuring, 1);
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_EQ(report.SaveCopy(), before);
  // A folder that does not exist: the copy goes to the system's temporary
  // folder instead (as every temporary file does) and nothing is lost.
  report.EngineOptions()->TempDir = (dir / "missing" / "deeper").string();
  const std::string unchanged = report.SaveCopy();
  EXPECT_TRUE(rt->PrepareReport());
  EXPECT_EQ(report.SaveCopy(), unchanged);
  fs::remove_all(dir);
}

TEST_F(UndoTest, TemplatesComeBackWhole) {
  for (const char* file :
       {"invoice.fr3", "master_detail.fr3", "pictures.fr3", "invoice_compressed.fr3", "inherited.fr3"}) {
    report.LoadFromFile(std::string(LAPORA_SOURCE_DIR "/tests/model/data/") + file);
    report.DataSets()->Clear();  // the host's data sets are not part of this test
    const std::string before = report.SaveCopy();
    const std::vector<std::string> loadErrors = report.Errors();
    rt->PrepareReport();
    EXPECT_EQ(report.SaveCopy(), before) << file;
    EXPECT_EQ(report.Errors(), loadErrors) << file;
    EXPECT_EQ(report.FileName(), std::string(LAPORA_SOURCE_DIR "/tests/model/data/") + file);
    std::string errors;
    for (const std::string& e : rt->Errors()) errors += e + "\n";
    EXPECT_EQ(errors, "") << file;
  }
  // A memo whose own frame and font, read after its style, differ from the
  // style's: the copy keeps them although it names the style after them.
  report.LoadFromString(
      "<?xml version=\"1.0\"?><TfrxReport><Styles><item Name=\"S\" Font.Name=\"Arial\" Frame.Typ=\"3\"/>"
      "</Styles><TfrxReportPage Name=\"Page1\"><TfrxMasterData Name=\"Band\" Height=\"20\">"
      "<TfrxMemoView Name=\"Memo1\" Style=\"S\" Frame.Typ=\"0\" Font.Name=\"Courier New\"/>"
      "</TfrxMasterData></TfrxReportPage></TfrxReport>");
  const std::string before = report.SaveCopy();
  EXPECT_TRUE(rt->PrepareReport());
  EXPECT_EQ(report.SaveCopy(), before);
  auto* memo = static_cast<TfrxMemoView*>(report.FindObject("Memo1"));
  EXPECT_EQ(memo->Font()->Name(), "Courier New");
  EXPECT_EQ(GetPropText(memo->Frame(), "Typ"), "0");
}

}  // namespace
}  // namespace lapora
