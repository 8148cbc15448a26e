// The runner's logic in-process, with a scripted report and writers that
// write small files, so that every step, order and marker can be observed.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/data_module.h"
#include "app/paths.h"
#include "app/user_functions.h"
#include "base/error.h"
#include "e2e_harness.h"

namespace lapora {
namespace {

namespace fs = std::filesystem;
using e2e::ReadFile;
using e2e::WriteFile;

// Stands in for every export writer: it keeps each property it is given as text so the tests can
// read back what the runner set.
class FakeWriter : public ExportWriter {
 public:
  explicit FakeWriter(std::string cls) : cls_(std::move(cls)) {}
  void SetProperty(std::string_view name, std::string_view value) override {
    props_[std::string(name)] = std::string(value);
  }
  const std::string& Class() const { return cls_; }
  // A property that was never set reads as "<unset>", which tells it apart from one set to an
  // empty string.
  std::string Prop(const std::string& n) const { return props_.count(n) ? props_.at(n) : "<unset>"; }

 private:
  std::string cls_;
  std::map<std::string, std::string> props_;
};

// Records each call as one line; fails where told to.
class FakeReport : public JobReport {
 public:
  std::vector<std::string> log;
  std::string fail_load, fail_prepare, fail_connect, fail_export_class;
  bool load_unreadable = false;          // fail_load as a template of which nothing was read
  std::vector<FakeWriter> writers_seen;  // copies: the writers end with the run

  void SetProperty(std::string_view path, std::string_view value) override {
    props[std::string(path)] = std::string(value);
  }
  void AddFunction(std::string_view d, std::string_view, std::string_view) override {
    functions.emplace_back(d);
  }
  void Clear() override { log.push_back("Clear"); }
  // Only the file name is logged, so expected logs do not depend on the temporary folder. With
  // load_unreadable set the failure is raised as ETemplateUnreadable, otherwise as a plain
  // Exception.
  void LoadFromFile(const std::string& path) override {
    log.push_back("Load " + fs::path(path).filename().string());
    if (!fail_load.empty() && load_unreadable) throw ETemplateUnreadable(fail_load);
    if (!fail_load.empty()) throw Exception(fail_load);
  }
  void SetJobVariable(std::string_view name, std::string_view value) override {
    log.push_back("Var " + std::string(name) + "=" + std::string(value));
  }
  // Every connection field is logged, so missing values show as their defaults, such as port 0 and
  // an empty password.
  void ConnectDatabase(const ConnectionSettings& c) override {
    std::ostringstream s;
    s << "Connect " << c.connection_kind << " " << c.driver_kind << " " << c.server << " " << c.port << " "
      << c.database << " " << c.user << " " << c.password;
    log.push_back(s.str());
    if (!fail_connect.empty()) throw Exception(fail_connect);
  }
  void PrepareReport() override {
    log.push_back("Prepare");
    if (!fail_prepare.empty()) throw Exception(fail_prepare);
  }
  void Export(ExportWriter& w) override {
    // The cast holds because the Fixture registers only FakeWriter factories.
    auto& fw = static_cast<FakeWriter&>(w);
    writers_seen.push_back(fw);
    log.push_back("Export " + fw.Class() + " " + fw.Prop("FileName"));
    // The failure comes before any file is written, so the failing format leaves no output.
    if (fw.Class() == fail_export_class) throw EFileError("disk full");
    // The file's content is the writer's class, so output/ shows which writer wrote each file
    // last.
    WriteFile(fs::path(fw.Prop("DefaultPath")) / fw.Prop("FileName"), fw.Class());
  }

  std::map<std::string, std::string> props;
  std::vector<std::string> functions;
};

// A program folder holding the template fr3/t.fr3, a fake report, and one FakeWriter factory per
// entry of Writers().
struct Fixture {
  e2e::ProgramFolder prog;
  FakeReport report;
  WriterRegistry registry;
  std::ostringstream messages;

  explicit Fixture(bool all_writers = true) {
    for (const auto& w : Writers()) {
      // Leaving out the XLSX writer lets a test see the message for a format whose writer is not
      // registered.
      if (!all_writers && w.class_name == "TfrxXLSXExport") continue;
      const std::string cls(w.class_name);
      registry.Register(cls, [cls] { return std::make_unique<FakeWriter>(cls); });
    }
    WriteFile(prog.Root() / "fr3" / "t.fr3", "<TfrxReport/>");
  }
  // The job goes to job.txt in the program folder and is passed as the first argument, with
  // res.pdf as the output name from which the other output and marker names take their extensions.
  int Run(const std::string& job, std::vector<std::string> extra = {}) {
    WriteFile(prog.Root() / "job.txt", job);
    std::vector<std::string> args = {(prog.Root() / "job.txt").string(), "res.pdf"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProgram(args, prog.Folder(), report, registry, messages);
  }
};

// One case of the Runner suite: the job text, the report's expected call log, the files expected
// in output/, and which step of the fake report fails.
struct JobCase {
  const char* name;
  std::string job;
  std::vector<std::string> log;
  std::map<std::string, std::string> outputs;  // complete content of output/ afterwards
  std::string fail_load = "", fail_prepare = "", fail_connect = "", fail_export_class = "";
  bool all_writers = true;
  bool load_unreadable = false;
};

// clang-format off
const JobCase kJobCases[] = {
    {"Success",
     "ReportName=t.fr3\nOutputType=PDF\nCustomer=O'Brien\n",
     {"Clear", "Load t.fr3", "Var Customer='O''Brien'", "Prepare", "Export TfrxPDFExport res.pdf"},
     {{"res.pdf", "TfrxPDFExport"}, {"res.ok", ""}}},
    {"XlsxAlsoSelectsBiffInFixedOrder",
     "OutputType=xlsx,pdf\nReportName=t.fr3\n",
     {"Clear", "Load t.fr3", "Prepare", "Export TfrxPDFExport res.pdf", "Export TfrxBIFFExport res.xls",
      "Export TfrxXLSXExport res.xlsx"},
     {{"res.pdf", "TfrxPDFExport"}, {"res.xls", "TfrxBIFFExport"}, {"res.xlsx", "TfrxXLSXExport"}, {"res.ok", ""}}},
    {"BiffOverwritesXmlSpreadsheet",
     "ReportName=t.fr3\nOutputType=XML,XLS\n",
     {"Clear", "Load t.fr3", "Prepare", "Export TfrxXMLExport res.xls", "Export TfrxBIFFExport res.xls"},
     {{"res.xls", "TfrxBIFFExport"}, {"res.ok", ""}}},
    {"HtmlIsNotXml",
     "ReportName=t.fr3\nOutputType=HTML\n",
     {"Clear", "Load t.fr3", "Prepare", "Export TfrxHTMLExport res.html"},
     {{"res.html", "TfrxHTMLExport"}, {"res.ok", ""}}},
    {"AllNineFormats",
     "ReportName=t.fr3\nOutputType=ODT RTF ODS DOCX HTML XML XLSX PDF\n",
     {"Clear", "Load t.fr3", "Prepare", "Export TfrxPDFExport res.pdf", "Export TfrxXMLExport res.xls",
      "Export TfrxBIFFExport res.xls", "Export TfrxHTMLExport res.html", "Export TfrxRTFExport res.doc",
      "Export TfrxODSExport res.ods", "Export TfrxODTExport res.odt", "Export TfrxDOCXExport res.docx",
      "Export TfrxXLSXExport res.xlsx"},
     {{"res.pdf", "TfrxPDFExport"}, {"res.xls", "TfrxBIFFExport"}, {"res.html", "TfrxHTMLExport"},
      {"res.doc", "TfrxRTFExport"}, {"res.ods", "TfrxODSExport"}, {"res.odt", "TfrxODTExport"},
      {"res.docx", "TfrxDOCXExport"}, {"res.xlsx", "TfrxXLSXExport"}, {"res.ok", ""}}},
    {"VariablesBeforeTheTemplateComeFirst",
     "A=1\nReportName=t.fr3\nB=2\nOutputType=PDF\n",
     {"Var A='1'", "Clear", "Load t.fr3", "Var B='2'", "Prepare", "Export TfrxPDFExport res.pdf"},
     {{"res.pdf", "TfrxPDFExport"}, {"res.ok", ""}}},
    {"LinesWithoutEqualsAndBlankLines",
     "ReportName=t.fr3\nabc\n\n=x\nOutputType=PDF\n",
     {"Clear", "Load t.fr3", "Var ='bc'", "Var =''", "Var ='x'", "Prepare", "Export TfrxPDFExport res.pdf"},
     {{"res.pdf", "TfrxPDFExport"}, {"res.ok", ""}}},
    {"SecondKeyLineRepeatsTheFirstValue",
     "ReportName=t.fr3\nOutputType=PDF\nreportname=other.fr3\n",
     {"Clear", "Load t.fr3", "Clear", "Load t.fr3", "Prepare", "Export TfrxPDFExport res.pdf"},
     {{"res.pdf", "TfrxPDFExport"}, {"res.ok", ""}}},
    {"MissingTemplateStopsAtOnce",
     "A=1\nReportName=none.fr3\nB=2\nOutputType=PDF\n",
     {"Var A='1'"},
     {{"res.err", "File report not found"}}},
    {"LoadErrorIsReportedAndTheJobGoesOn",
     "ReportName=t.fr3\nOutputType=PDF\nB=2\n",
     {"Clear", "Load t.fr3", "Var B='2'", "Prepare", "Export TfrxPDFExport res.pdf"},
     {{"res.pdf", "TfrxPDFExport"}, {"res.ok", ""}, {"res.err", "Invalid file format"}},
     "Invalid file format"},
    {"UnreadableTemplateEndsTheJob",
     "ReportName=t.fr3\nOutputType=PDF\nB=2\n",
     {"Clear", "Load t.fr3"},
     {{"res.err", "Invalid file format"}},
     "Invalid file format", "", "", "", true, true},
    {"ConnectionThenPreparation",
     "ReportName=t.fr3\nOutputType=PDF\nConnection=Zeos\nDriverName=PostgreSQL\nDBServer=h\nDBPort=5432\n"
     "DBName=d\nDBUser=u\nDBPassword=p'w\n",
     {"Clear", "Load t.fr3", "Connect 1 3 h 5432 d u p'w", "Prepare", "Export TfrxPDFExport res.pdf"},
     {{"res.pdf", "TfrxPDFExport"}, {"res.ok", ""}}},
    {"ConnectionFails",
     "ReportName=t.fr3\nOutputType=PDF\nDBServer=h\nDBName=d\nDBUser=u\n",
     {"Clear", "Load t.fr3", "Connect 0 0 h 0 d u "},
     {{"res.err", "connection refused"}},
     "", "", "connection refused"},
    {"NoConnectionWithoutUser",
     "ReportName=t.fr3\nOutputType=PDF\nDBServer=h\nDBName=d\n",
     {"Clear", "Load t.fr3", "Prepare", "Export TfrxPDFExport res.pdf"},
     {{"res.pdf", "TfrxPDFExport"}, {"res.ok", ""}}},
    {"PreparationFails",
     "ReportName=t.fr3\nOutputType=PDF\n",
     {"Clear", "Load t.fr3", "Prepare"},
     {{"res.err", "The following error(s) have occured:\r\nx"}},
     "", "The following error(s) have occured:\r\nx"},
    {"WriterFailsEarlierOutputsStay",
     "ReportName=t.fr3\nOutputType=PDF,HTML,RTF\n",
     {"Clear", "Load t.fr3", "Prepare", "Export TfrxPDFExport res.pdf", "Export TfrxHTMLExport res.html"},
     {{"res.pdf", "TfrxPDFExport"}, {"res.err", "disk full"}},
     "", "", "", "TfrxHTMLExport"},
    {"WriterNotBuiltNamesTheFormat",
     "ReportName=t.fr3\nOutputType=PDF,XLSX\n",
     {"Clear", "Load t.fr3", "Prepare", "Export TfrxPDFExport res.pdf", "Export TfrxBIFFExport res.xls"},
     {{"res.pdf", "TfrxPDFExport"},
      {"res.xls", "TfrxBIFFExport"},
      {"res.err", "Cannot write the XLSX output: its writer (TfrxXLSXExport) is not part of this build yet"}},
     "", "", "", "", false},
};
// clang-format on

void PrintTo(const JobCase& c, std::ostream* os) {
  *os << c.name;
}

class Runner : public testing::TestWithParam<JobCase> {};

// Each case must end with exit code 0 and nothing on the message stream, because every error is
// expected in res.err. In Success, O'Brien reaches the report as a quoted literal with its
// apostrophe doubled, while DBPassword is passed unquoted; a job without DBUser connects to
// nothing, and one without Connection or DriverName connects with kinds 0 and 0.
TEST_P(Runner, StepsAndMarkers) {
  const JobCase& c = GetParam();
  Fixture f(c.all_writers);
  f.report.fail_load = c.fail_load;
  f.report.fail_prepare = c.fail_prepare;
  f.report.fail_connect = c.fail_connect;
  f.report.fail_export_class = c.fail_export_class;
  f.report.load_unreadable = c.load_unreadable;
  // Variables before ReportName are set before the template is cleared and loaded, and a second
  // ReportName line, in any case, loads the template named by the first again. A missing template
  // stops the job before Clear; a load error that is not an unreadable template goes to res.err
  // while the job goes on, so res.ok and res.err can both exist.
  EXPECT_EQ(f.Run(c.job), 0);
  EXPECT_EQ(f.report.log, c.log);
  // Writers run in a fixed order whatever the OutputType order: XLSX also brings BIFF, and XML and
  // BIFF share res.xls, so BIFF, which runs later, is what remains. When a writer fails, the
  // outputs written before it stay but no res.ok is made.
  EXPECT_EQ(f.prog.Outputs(), c.outputs);
  EXPECT_EQ(f.messages.str(), "");
}

// Each test is named after its case, so the names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Jobs, Runner, testing::ValuesIn(kJobCases),
                         [](const testing::TestParamInfo<JobCase>& i) { return std::string(i.param.name); });

TEST(Runner, WritersGetTheirSettingsAndTarget) {
  Fixture f;
  ASSERT_EQ(f.Run("ReportName=t.fr3\nOutputType=PDF,RTF\n"), 0);
  ASSERT_EQ(f.report.writers_seen.size(), 2u);
  const FakeWriter& pdf = f.report.writers_seen[0];
  // DefaultPath is the output folder with a trailing slash, and FileName carries only the name
  // with the format's extension, so RTF writes res.doc.
  EXPECT_EQ(pdf.Prop("DefaultPath"), f.prog.Folder() + "output/");
  EXPECT_EQ(pdf.Prop("FileName"), "res.pdf");
  EXPECT_EQ(pdf.Prop("ShowDialog"), "False");
  EXPECT_EQ(pdf.Prop("ShowProgress"), "False");
  EXPECT_EQ(pdf.Prop("UseFileCache"), "True");
  EXPECT_EQ(pdf.Prop("OverwritePrompt"), "False");
  EXPECT_EQ(pdf.Prop("Author"), "Lapora");
  EXPECT_EQ(pdf.Prop("Subject"), "Lapora PDF export");
  EXPECT_EQ(pdf.Prop("HeaderFooterMode"), "<unset>");  // another writer's setting
  const FakeWriter& rtf = f.report.writers_seen[1];
  EXPECT_EQ(rtf.Prop("FileName"), "res.doc");
  EXPECT_EQ(rtf.Prop("HeaderFooterMode"), "hfText");
}

// Even a plain job leaves the start-up settings and exactly two function declarations on the
// report, compared here as exact strings.
TEST(Runner, StartUpStateAndFunctions) {
  Fixture f;
  f.Run("ReportName=t.fr3\nOutputType=PDF\n");
  EXPECT_EQ(f.report.props["EngineOptions.NewSilentMode"], "simReThrow");
  EXPECT_EQ(f.report.props["EngineOptions.UseFileCache"], "True");
  EXPECT_EQ(f.report.props["Version"], "5.2");
  EXPECT_EQ(f.report.props["ScriptText.Text"], "begin\r\n\r\nend.");
  ASSERT_EQ(f.report.functions.size(), 2u);
  EXPECT_EQ(f.report.functions[0], "function TerbilangId(N : Double; WithCurr : boolean = True) : String");
  EXPECT_EQ(f.report.functions[1], "function TerbilangEn(N : Double; WithCurr : boolean = True) : String;");
}

TEST(Runner, OkMarkerThatCannotBeCreatedGivesTheErrorFile) {
  Fixture f;
  // A directory where res.ok belongs makes the marker impossible to create; the runner still exits
  // with 0 and writes the system error into res.err.
  fs::create_directory(f.prog.Root() / "output" / "res.ok");
  EXPECT_EQ(f.Run("ReportName=t.fr3\nOutputType=PDF\n"), 0);
  EXPECT_EQ(ReadFile(f.prog.Root() / "output" / "res.err"),
            "Cannot create file \"" + f.prog.Folder() + "output/res.ok\". Is a directory");
}

TEST(Runner, ConnectionChoice) {
  const std::pair<const char*, int> kConnections[] = {
      {"ZEOS", 1}, {"DBEXPRESS", 0}, {"", 0}, {"ODBC", 0}, {"ZEOS ", 0}};
  // Only exact upper-case names count, so "ZEOS " with a trailing blank gets kind 0, as unknown
  // names do.
  for (const auto& [name, kind] : kConnections) EXPECT_EQ(ConnectionKindOf(name), kind) << name;
  const std::pair<const char*, int> kDrivers[] = {{"", 0},      {"FIREBIRD", 0},  {"INTERBASE", 0},
                                                  {"IBASE", 0}, {"ORACLE", 0},    {"MYSQL", 1},
                                                  {"MSSQL", 2}, {"POSTGRESQL", 3}};
  // Firebird, InterBase, IBASE and Oracle share kind 0 with an empty name.
  for (const auto& [name, kind] : kDrivers) EXPECT_EQ(DriverKindOf(name), kind) << name;

  // Names are upper-cased before the choice and reach the connection with the settings.
  Fixture f;
  f.Run(
      "ReportName=t.fr3\nOutputType=PDF\nConnection=zeos\nDriverName=mssql\nDBServer=s\nDBName=d\nDBUser=u\n"
      "DBPort=99999999999\n");
  // DBPort holds more than an int can, so the port reaches the connection as 0; log[2] is the
  // Connect line because Clear and Load come first.
  EXPECT_EQ(f.report.log[2], "Connect 1 2 s 0 d u ");
}

TEST(Runner, MessagesOfLostAnswersGoToStandardError) {
  Fixture f;
  // Without an output folder res.err cannot be written, so both messages, the missing OutputType
  // and the failed creation, go to the message stream and the exit code is 1.
  fs::remove_all(f.prog.Root() / "output");
  EXPECT_EQ(f.Run("ReportName=t.fr3\n"), 1);
  EXPECT_EQ(f.messages.str(), "Output Type not defined\nCannot create file \"" + f.prog.Folder() +
                                  "output/res.err\". No such file or directory\n");
}

// A case-insensitive match updates the first variable and keeps its first spelling, so "a" sets
// "A" to '3'. The Const category comes first, and Clear removes it along with the variables.
TEST(DefaultJobReport, VariablesGoToTheConstCategory) {
  DefaultJobReport r;
  r.SetJobVariable("A", "'1'");
  r.SetJobVariable("b", "'2'");
  r.SetJobVariable("a", "'3'");
  r.SetJobVariable("", "'bc'");
  using V = DefaultJobReport::Variable;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {" Const", "Null"}, {"A", "'3'"}, {"b", "'2'"}, {"", "'bc'"}};
  std::vector<std::pair<std::string, std::string>> got;
  for (const V& v : r.Variables()) got.emplace_back(v.name, v.value);
  EXPECT_EQ(got, expected);
  r.Clear();
  EXPECT_TRUE(r.Variables().empty());
}

TEST(DefaultJobReport, StepsThatAreNotBuiltSaySo) {
  DefaultJobReport r;
  // A file that does not exist is also reported as an unreadable template; preparation raises
  // kPrepareUnavailable and connecting raises an Exception.
  EXPECT_THROW(r.LoadFromFile("/no/such/file.fr3"), ETemplateUnreadable);
  try {
    r.PrepareReport();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), kPrepareUnavailable);
  }
  EXPECT_THROW(r.ConnectDatabase({}), Exception);
}

// Only upper-case names are recognised, since the engine passes them so; any other name gives an
// Empty variant. With False as the second argument, 1500.75 is spelled with its fraction as 75/100
// after the integer part.
TEST(ReportUserFunction, RoutesToTheSpelling) {
  const Variant two[] = {Variant(1500.75), Variant(false)};
  EXPECT_EQ(ReportUserFunction("TERBILANGID", two).ToString(), "Seribu lima ratus koma 75/100");
  EXPECT_EQ(ReportUserFunction("TERBILANGEN", two).ToString(), "One thousand five hundred point 75/100");
  const Variant one[] = {Variant(1500)};
  EXPECT_EQ(ReportUserFunction("TERBILANGID", one).ToString(), "Seribu lima ratus");
  EXPECT_EQ(ReportUserFunction("TerbilangId", one).Type(), VarType::Empty);  // the engine passes upper case
  EXPECT_EQ(ReportUserFunction("OTHER", one).Type(), VarType::Empty);
}

}  // namespace
}  // namespace lapora
