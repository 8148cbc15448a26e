// Templates that cannot be read end the job with the load's message and
// nothing else; a template read only in part still runs to its outputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e_harness.h"
#include "model/xml_serializer.h"

namespace lapora::e2e {
namespace {

// A template whose script raises "prepared": an error file holding that
// text shows that the job went on to preparation.
const std::string kTemplate =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<TfrxReport ScriptLanguage=\"PascalScript\" "
    "ScriptText.Text=\"begin&#13;&#10;  RaiseException('prepared');&#13;&#10;end.\">"
    "<TfrxReportPage Name=\"Page1\"><TfrxMasterData Name=\"Data\" Height=\"20\"/></TfrxReportPage>"
    "</TfrxReport>";

// The template with one more attribute on the report.
std::string Attribute(const std::string& attribute) {
  std::string t = kTemplate;
  t.insert(t.find("ScriptLanguage"), attribute + " ");
  return t;
}

// The same bytes as gzip writes them: a header with a time stamp where this
// program's own compressed templates keep their check value.
std::string ForeignGzip(const fs::path& dir) {
  WriteFile(dir / "plain.fr3", kTemplate);
  const std::string cmd = "python3 -c \"import gzip,sys; sys.stdout.buffer.write(gzip.compress(open('" +
                          (dir / "plain.fr3").string() + "','rb').read(), mtime=1700000000))\" > '" +
                          (dir / "foreign.gz").string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return ReadFile(dir / "foreign.gz");
}

struct Case {
  const char* name;
  std::string fr3;
  std::string err;  // the complete error file
};

TEST(UnreadableTemplates, EndTheJobWithoutOutputs) {
  ProgramFolder scratch;
  const std::string compressed = CompressTemplate(kTemplate);
  const Case cases[] = {
      {"Garbage", "this is not a template", kErrors + "Invalid file format"},
      {"EmptyFile", "", kErrors + "Invalid file format"},
      {"XmlCutInsideATag", kTemplate.substr(0, kTemplate.find("Name=\"Data\"") + 4),
       kErrors + "Invalid file format"},
      {"TruncatedGzip", compressed.substr(0, compressed.size() / 2), kErrors + "Stream decompress error"},
      {"ForeignGzip", ForeignGzip(scratch.Root()), kErrors + "Stream decompress error"},
      {"RefusedPassword", Attribute("ReportOptions.Password=\"abc\""), kErrors + "Invalid password"},
  };
  for (const Case& c : cases) {
    ProgramFolder prog;
    WriteFile(prog.Root() / "fr3/a.fr3", c.fr3);
    WriteFile(prog.Root() / "job.txt", "ReportName=a.fr3\nOutputType=PDF,HTML\nTitle=x\n");
    const RunResult r = prog.Run({"job.txt", "res.pdf"});
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    const std::map<std::string, std::string> expected = {{"res.err", c.err}};
    EXPECT_EQ(prog.Outputs(), expected) << c.name;
  }
}

TEST(UnreadableTemplates, PartlyReadTemplateStillRuns) {
  // An unknown class and a value that does not convert are reported, and the
  // template is prepared all the same (its script then raises).
  ProgramFolder prog;
  std::string fr3 = Attribute("DotMatrixReport=\"perhaps\"");
  fr3.insert(fr3.find("<TfrxReportPage"), "<TfrxNoSuchView Name=\"Ghost\"/>");
  WriteFile(prog.Root() / "fr3/a.fr3", fr3);
  WriteFile(prog.Root() / "job.txt", "ReportName=a.fr3\nOutputType=PDF\n");
  const RunResult r = prog.Run({"job.txt", "res.pdf"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::map<std::string, std::string> expected = {{"res.err", kErrors + "prepared"}};
  EXPECT_EQ(prog.Outputs(), expected);
}

}  // namespace
}  // namespace lapora::e2e
