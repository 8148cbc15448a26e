// The runner's real report: job variables in the report's list, published
// properties by path, the two spelling functions through every load, and the
// errors of templates reaching the caller as messages.
#include "app/report_job_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/data_module.h"
#include "app/user_functions.h"
#include "base/error.h"
#include "engine/report_runtime.h"
#include "model/report.h"

namespace lapora {
namespace {

namespace fs = std::filesystem;

// Each test gets a report set up the way the runner starts one: the initial settings and the user
// functions are applied before any load. A scratch folder named after the process id holds the
// templates.
class ReportJobReportTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterReportEngine(); }
  void SetUp() override {
    dir = fs::temp_directory_path() / ("lapora-rjr-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const auto& s : ReportInitialSettings()) r.SetProperty(s.path, s.value);
    for (const auto& f : ReportFunctions()) r.AddFunction(f.declaration, f.category, f.description);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Writes the body after an XML declaration ending in CRLF and returns the file's path.
  std::string Template(const std::string& name, const std::string& body) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n" << body;
    return p.string();
  }
  // Lists the report's variables in order and shows a null value as "Null", so categories, which
  // carry no value, can be compared too.
  std::vector<std::pair<std::string, std::string>> Variables() {
    std::vector<std::pair<std::string, std::string>> v;
    const TfrxVariables& vars = *r.Report().Variables();
    for (int i = 0; i < vars.Count(); ++i)
      v.emplace_back(vars.Items(i)->Name,
                     vars.Items(i)->Value.IsNull() ? "Null" : vars.Items(i)->Value.ToString());
    return v;
  }
  // Evaluates in a freshly compiled report script, as preparation does.
  std::string Calc(const std::string& expr) {
    ReportRuntime& rt = ReportRuntimeOf(r.Report());
    // A script that does not compile shows up as the text "(script error)" rather than as an
    // exception.
    if (!rt.InitializeScript()) return "(script error)";
    return rt.Calc(expr).ToString();
  }

  fs::path dir;
  ReportJobReport r;
};

TEST_F(ReportJobReportTest, JobVariablesGoToTheEndOfTheConstCategory) {
  r.LoadFromFile(Template("t.fr3", R"(<TfrxReport><Variables>
    <item Name=" Const"/><item Name="Title" Value="'T'"/>
    <item Name=" Other"/><item Name="Kept" Value="1"/>
  </Variables></TfrxReport>)"));
  r.SetJobVariable("New", "'n'");
  r.SetJobVariable("kept", "'k'");      // a template variable keeps its place
  r.SetJobVariable(" Cat", "'c'");      // a name with a leading blank is a category
  r.SetJobVariable("After", "'a'");     // later entries go before that category
  r.SetJobVariable("NEW", "'second'");  // the first variable of a name (case ignored) is set
  // Title keeps its place ahead of the new entries, which go to the end of the Const category
  // before " Cat"; " Other" and Kept stay in the template's order.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {" Const", "Null"}, {"Title", "'T'"},   {"New", "'second'"}, {"After", "'a'"},
      {" Cat", "'c'"},    {" Other", "Null"}, {"Kept", "'k'"}};
  EXPECT_EQ(Variables(), expected);
  // The values are script string literals, so the three join as "second" + "k" + "a".
  EXPECT_EQ(Calc("<New> + <Kept> + <After>"), "secondka");
}

TEST_F(ReportJobReportTest, ConstCategoryAddedAtTheEndAndClearedByALoad) {
  r.SetJobVariable("Early", "'e'");
  const std::string path = Template("t.fr3", R"(<TfrxReport><Variables>
    <item Name=" Cat"/><item Name="A" Value="1"/></Variables></TfrxReport>)");
  // Clear and the new load drop Early, which was set before them.
  r.Clear();
  r.LoadFromFile(path);
  r.SetJobVariable("", "'bc'");
  r.SetJobVariable("O", "'O''Brien'");
  // The template has no Const category, so one is added after its own variables, and an empty name
  // is taken as a variable.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {" Cat", "Null"}, {"A", "1"}, {" Const", "Null"}, {"", "'bc'"}, {"O", "'O''Brien'"}};
  EXPECT_EQ(Variables(), expected);
  // The doubled quote in the literal evaluates to a single one.
  EXPECT_EQ(Calc("<O>"), "O'Brien");
}

TEST_F(ReportJobReportTest, SettingsAndFunctionsSurviveEveryLoad) {
  // Two rounds check that neither Clear nor a load removes the start-up settings or the functions.
  for (int i = 0; i < 2; ++i) {
    r.Clear();
    r.LoadFromFile(Template("t.fr3", R"(<TfrxReport><TfrxReportPage Name="P"/></TfrxReport>)"));
    TfrxReport& rep = r.Report();
    EXPECT_EQ(rep.EngineOptions()->NewSilentMode, TfrxSilentMode::simReThrow);
    EXPECT_TRUE(rep.EngineOptions()->UseFileCache);
    // Leaving out the second argument equals passing True, function names match in any case, and
    // the script's result equals a direct call of ReportUserFunction.
    EXPECT_EQ(Calc("TerbilangId(1500)"), Calc("TerbilangId(1500, True)"));
    EXPECT_EQ(Calc("terbilangen(1234, false)"), "One thousand two hundred thirty-four");
    EXPECT_EQ(Calc("TERBILANGID(1500)"),
              ReportUserFunction("TERBILANGID", std::vector<Variant>{Variant(1500)}).ToString());
  }
  // A property path the report does not have raises an Exception.
  EXPECT_THROW(r.SetProperty("EngineOptions.NoSuchOption", "1"), Exception);
}

TEST_F(ReportJobReportTest, TemplateErrorsAreMessages) {
  // A template that does not load raises the collected errors and leaves a usable report.
  try {
    r.LoadFromFile(Template("bad.fr3", "<TfrxReport><TfrxNoSuchView Name=\"X\"/></TfrxReport>"));
    FAIL() << "no error";
  } catch (const Exception& e) {
    // rfind at position 0 checks that the message starts with the prefix.
    EXPECT_EQ(e.Message().rfind("The following error(s) have occured:\r\n", 0), 0u) << e.Message();
  }
  // After the failed load the report still takes variables and evaluates them.
  r.SetJobVariable("V", "'v'");
  EXPECT_EQ(Calc("<V>"), "v");

  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"begin&#13;&#10;  RaiseException(TerbilangEn(1234));&#13;&#10;end.",
       "One thousand two hundred thirty-four"},
      {"begin&#13;&#10;  RaiseException(&#60;V&#62; + IntToStr(Length(TerbilangId(5))));&#13;&#10;end.",
       "v4"},
      {"begin&#13;&#10;  if then;&#13;&#10;end.", "Script error at 2:6: Expression expected"},
  };
  for (const Case& c : cases) {
    r.Clear();
    r.LoadFromFile(Template("s.fr3", std::string("<TfrxReport ScriptText.Text=\"") + c.script + "\"/>"));
    r.SetJobVariable("V", "'v'");
    try {
      r.PrepareReport();
      ADD_FAILURE() << "no error: " << c.script;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), std::string("The following error(s) have occured:\r\n") + c.message);
    }
  }
}

TEST_F(ReportJobReportTest, UnreadableTemplateIsToldApartFromAPartlyReadOne) {
  std::ofstream(dir / "garbage.fr3", std::ios::binary) << "no template here";
  // A file that is not a template and a password-protected template both count as unreadable.
  EXPECT_THROW(r.LoadFromFile((dir / "garbage.fr3").string()), ETemplateUnreadable);
  const std::string locked = Template("locked.fr3", "<TfrxReport ReportOptions.Password=\"abc\"/>");
  EXPECT_THROW(r.LoadFromFile(locked), ETemplateUnreadable);
  try {
    // A template with an unknown object class is read only in part and raises a plain Exception,
    // not ETemplateUnreadable.
    r.LoadFromFile(Template("partly.fr3", "<TfrxReport><TfrxNoSuchView Name=\"X\"/></TfrxReport>"));
    FAIL() << "no error";
  } catch (const ETemplateUnreadable&) {
    FAIL() << "a partly read template counts as read";
  } catch (const Exception&) {
  }
}

}  // namespace
}  // namespace lapora
