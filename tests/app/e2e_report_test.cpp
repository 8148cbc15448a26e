// The lapora binary on templates whose scripts and expressions compute the
// job's message: what a template raises reaches the error file byte for
// byte, and hostile templates end in a message, never a crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e_harness.h"

namespace lapora::e2e {
namespace {

// A template whose script is `script` (XML-escaped by the caller where needed).
std::string Template(const std::string& script, const std::string& attributes = {},
                     const std::string& children = {}) {
  // Callers pass `script` already escaped, since it goes into the attribute as it is. `attributes`
  // lands inside the root tag and `children` inside the root element. With empty `attributes` the
  // tag simply holds two spaces.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<TfrxReport ScriptLanguage=\"PascalScript\" " +
         attributes + " ScriptText.Text=\"" + script + "\">" + children + "</TfrxReport>";
}

// Lines are joined with the entity pair for CR LF, the form templates use for multi-line texts, so
// {"begin", "end."} becomes "begin&#13;&#10;end." without a trailing line end. Lines are not
// escaped, so their markup must already be entities.
std::string Lines(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* l : lines) {
    if (!s.empty()) s += "&#13;&#10;";
    s += l;
  }
  return s;
}

// One run of the binary: a template, extra job lines and the error file expected from it.
struct Case {
  const char* name;
  std::string fr3;
  std::string job_extra;  // lines after ReportName and OutputType
  // An empty value accepts any message that starts with kErrors, for failures whose wording is not
  // fixed.
  std::string err;        // the complete error file
};

// Lets gtest show a failing case by its name rather than by the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// In "ScriptDoesNotCompile" the position 2:8 is the ';' in "  x := ;": two spaces, 'x', a space,
// ':', '=' and a space come before it. An expected text ends right after the message, with no line
// end.
const Case kCases[] = {
    {"RaisesSpelledAmount", Template(Lines({"begin", "  RaiseException(TerbilangEn(1234));", "end."})), "",
     kErrors + "One thousand two hundred thirty-four"},
    {"SpellingInAnyCaseWithDefaults",
     Template(Lines({"begin", "  if TERBILANGID(1500) = terbilangid(1500, True) then",
                     "    RaiseException(TerbilangId(1500, False));", "end."})),
     "", kErrors + "Seribu lima ratus"},
    {"JobValuesAreQuotedText",
     Template(Lines({"begin",
                     "  RaiseException(&lt;Customer&gt; + '|' + &lt;Amount&gt; + '|' + "
                     "VarToStr(Report.Variables['Amount']));",
                     "end."})),
     "Customer=O'Brien & Co\nAmount=1+1\n", kErrors + "O'Brien & Co|1+1|'1+1'"},
    {"TemplateVariableHoldsAnExpression",
     Template(Lines({"begin", "  RaiseException(IntToStr(&lt;Total&gt;) + ' ' + &lt;Title&gt;);", "end."}),
              "",
              "<Variables><item Name=\" Const\"/><item Name=\"Total\" Value=\"6*7\"/>"
              "<item Name=\"Title\" Value=\"&#39;From template&#39;\"/></Variables>"),
     "", kErrors + "42 From template"},
    {"JobValueReplacesTemplateValue",
     Template(Lines({"begin", "  RaiseException(&lt;Title&gt;);", "end."}), "",
              "<Variables><item Name=\" Report\"/><item Name=\"Title\" Value=\"&#39;From "
              "template&#39;\"/></Variables>"),
     "title=From job\n", kErrors + "From job"},
    {"ScriptDoesNotCompile", Template(Lines({"begin", "  x := ;", "end."})), "",
     kErrors + "Script error at 2:8: Expression expected"},
    {"UnknownNameInExpression",
     Template(Lines({"begin", "  Report.Variables['X'] := &lt;NoSuchThing&gt;;", "end."})), "",
     kErrors + "Unknown variable or datafield: NoSuchThing"},
    {"ExpressionDoesNotCompile", Template(Lines({"begin", "  Report.Calc('1 +* 2');", "end."})), "",
     kErrors + "Error in Calc expression:Error in expression '1 +* 2': ';' expected"},
    {"StartReportHandlerRaises",
     Template(Lines({"procedure Go(Sender: TfrxComponent);", "begin",
                     "  RaiseException('start of ' + Sender.ClassName + ' ' + IntToStr(&lt;Page#&gt;));",
                     "end;", "begin", "end."}),
              "OnStartReport=\"Go\""),
     "", kErrors + "start of TfrxReport 1"},
    {"MissingDataSet",
     Template(Lines({"begin", "  RaiseException('not reached');", "end."}), "",
              "<Datasets><item DataSetName=\"Ghost\"/></Datasets>"),
     "", kErrors + "Dataset \"Ghost\" does not exist"},
    {"EndlessRecursionIsAnError",
     Template(Lines({"function F(n: Integer): Integer;", "begin", "  Result := F(n + 1);", "end;", "begin",
                     "  F(0);", "end."})),
     "", ""},
    {"SelfReferringVariableIsAnError",
     Template(Lines({"begin", "  Report.Calc('&lt;Loop&gt;');", "end."}), "",
              "<Variables><item Name=\"Loop\" Value=\"&#60;Loop&#62;\"/></Variables>"),
     "", ""},
};

class ReportJobs : public testing::TestWithParam<Case> {};

// Each case gets its own program folder, so no output from another case can show up here.
TEST_P(ReportJobs, ErrorFileHoldsTheMessage) {
  const Case& c = GetParam();
  ProgramFolder prog;
  WriteFile(prog.Root() / "fr3/a.fr3", c.fr3);
  WriteFile(prog.Root() / "job.txt", "ReportName=a.fr3\nOutputType=PDF\n" + c.job_extra);
  const RunResult r = prog.Run({"job.txt", "res.pdf"});
  // A failing template still ends with exit code 0; its failure shows only through the error file.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto outputs = prog.Outputs();
  // These are ASSERTs because the lines below dereference begin(), which an empty map would not
  // allow.
  ASSERT_EQ(outputs.size(), 1u);
  ASSERT_EQ(outputs.begin()->first, "res.err");
  // rfind(kErrors, 0) equals 0 only when the file starts with kErrors.
  if (c.err.empty())  // some message, not a crash
    EXPECT_EQ(outputs.begin()->second.rfind(kErrors, 0), 0u) << outputs.begin()->second;
  else
    EXPECT_EQ(outputs.begin()->second, c.err);
}

// gtest builds test names from these case names, so each name must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Templates, ReportJobs, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A template whose script runs cleanly goes on to the writers: the PDF and
// the ok marker, nothing else.
TEST(ReportJobsWrite, CleanScriptEndsWithTheDocument) {
  ProgramFolder prog;
  // The script sets a variable and raises nothing, so the job goes on to the writers.
  WriteFile(prog.Root() / "fr3/a.fr3", Template(Lines({"begin", "  Set('X', 1);", "end."})));
  WriteFile(prog.Root() / "job.txt", "ReportName=a.fr3\nOutputType=PDF\nV=1\n");
  const RunResult r = prog.Run({"job.txt", "res.pdf"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto outputs = prog.Outputs();
  // An ASSERT here stops the test before at() below could throw for a missing entry.
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs.count("res.ok"), 1u);
  ASSERT_EQ(outputs.count("res.pdf"), 1u);
  // A PDF document starts with "%PDF-", so a prefix check is enough to tell a written document
  // apart.
  EXPECT_EQ(outputs.at("res.pdf").rfind("%PDF-", 0), 0u);
}

}  // namespace
}  // namespace lapora::e2e
