// The lapora binary end to end: command line, job files, markers, messages
// and exit status, each case in a fresh program folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "app/job_report.h"
#include "e2e_harness.h"

namespace lapora::e2e {
namespace {

const std::string kPrepare(kPrepareUnavailable);
const std::string kConnect(kConnectUnavailable);
const std::string kUsage = "Contoh penggunaan:\nLapora path/fileInput path/fileOutput\n";
constexpr const char* kDir = "<dir>";
constexpr const char* kFifo = "<fifo>";
const std::string kJob = "ReportName=a.fr3\nOutputType=PDF\n";

std::string Garbage(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

struct Case {
  const char* name;
  std::map<std::string, std::string> files;  // relative to the program folder; kDir, kFifo make those
  std::vector<std::string> args;             // "{P}" stands for the program folder
  int exit_code;
  std::string err;                             // standard error, "{P}" expanded
  std::map<std::string, std::string> outputs;  // the complete content of output/ afterwards
  std::vector<std::string> remove = {};        // removed before the run
  std::uintmax_t job_size = 0;                 // job.txt grown (sparse) to this size
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::string Expand(std::string s, const std::string& folder) {
  for (std::size_t p; (p = s.find("{P}")) != std::string::npos;) s.replace(p, 3, folder);
  return s;
}

const std::vector<std::string> kArgs = {"job.txt", "res.pdf"};
const std::map<std::string, std::string> kTemplate = {{"fr3/a.fr3", "<TfrxReport/>"}};

std::map<std::string, std::string> With(std::map<std::string, std::string> files, std::string job) {
  files["job.txt"] = std::move(job);
  return files;
}

// clang-format off
const Case kCases[] = {
    // Command line.
    {"NoArguments", {}, {}, 0, kUsage, {}},
    {"OneArgument", With(kTemplate, kJob), {"job.txt"}, 0, kUsage, {}},
    {"OutputFolderPartIgnored", With(kTemplate, kJob), {"{P}job.txt", "/no/such/folder/res.pdf"}, 0, "",
     {{"res.err", kPrepare}}},
    {"BackslashFolders", With(kTemplate, kJob), {"job.txt", "C:\\x\\y\\result.pdf"}, 0, "",
     {{"result.err", kPrepare}}},
    {"DotDotOutputStaysInOutputFolder", With(kTemplate, kJob), {"job.txt", "../../x"}, 0, "",
     {{"x.err", kPrepare}}},
    {"BackslashDotDot", With(kTemplate, kJob), {"job.txt", "a\\.."}, 0, "", {{"..err", kPrepare}}},
    {"NameWithoutExtension", {}, {"job.txt", "result"}, 0, "", {{"result.err", "File input not found"}}},
    {"LastDotReplaced", {}, {"job.txt", "a.b.c"}, 0, "", {{"a.b.err", "File input not found"}}},
    {"ThirdArgumentOtherThanV", With(kTemplate, kJob + "DBServer=s\nDBName=d\nDBUser=u\n"),
     {"job.txt", "res.pdf", "/x"}, 0, "", {{"res.err", kConnect}}},

    // The failure table.
    {"JobFileMissing", {}, kArgs, 0, "", {{"res.err", "File input not found"}}},
    {"JobFileIsAFolder", {{"job.txt", kDir}}, kArgs, 0, "", {{"res.err", "File input not found"}}},
    {"JobFileUnreadableEndsWithoutOutputType", {{"job.txt", kJob}}, kArgs, 0, "",
     {{"res.err", "Output Type not defined"}}, {}, (std::uintmax_t{256} << 20) + 1},
    {"JobFileFifoWithoutWriter", {{"job.txt", kFifo}}, kArgs, 0, "", {{"res.err", "Output Type not defined"}}},
    {"TemplateMissing", With({}, kJob), kArgs, 0, "", {{"res.err", "File report not found"}}},
    {"TemplateIsAFolder", With({{"fr3/a.fr3", kDir}}, kJob), kArgs, 0, "", {{"res.err", "File report not found"}}},
    {"EmptyReportName", With(kTemplate, "ReportName=\nOutputType=PDF\n"), kArgs, 0, "",
     {{"res.err", "File report not found"}}},
    {"NoOutputType", With(kTemplate, "ReportName=a.fr3\n"), kArgs, 0, "", {{"res.err", "Output Type not defined"}}},
    {"UnknownOutputType", With(kTemplate, "ReportName=a.fr3\nOutputType=CSV\n"), kArgs, 0, "",
     {{"res.err", "Output Type not defined"}}},
    {"EmptyJobFile", With(kTemplate, ""), kArgs, 0, "", {{"res.err", "Output Type not defined"}}},
    {"PreparationFails", With(kTemplate, kJob), kArgs, 0, "", {{"res.err", kPrepare}}},
    {"ConnectionFails", With(kTemplate, kJob + "DBServer=s\nDBName=d\nDBUser=u\n"), kArgs, 0, "",
     {{"res.err", kConnect}}},
    {"NoUserNoConnection", With(kTemplate, kJob + "DBServer=s\nDBName=d\n"), kArgs, 0, "", {{"res.err", kPrepare}}},
    {"OldMarkersRemoved", {{"output/res.ok", ""}, {"output/res.err", "old"}}, kArgs, 0, "",
     {{"res.err", "File input not found"}}},
    {"OtherOutputsKept", {{"output/res.pdf", "old pdf"}, {"output/other.ok", ""}}, kArgs, 0, "",
     {{"res.err", "File input not found"}, {"res.pdf", "old pdf"}, {"other.ok", ""}}},

    // Job file rules.
    {"LfLineEnds", With(kTemplate, "ReportName=a.fr3\nOutputType=PDF"), kArgs, 0, "", {{"res.err", kPrepare}}},
    {"CrLineEnds", With(kTemplate, "ReportName=a.fr3\rOutputType=PDF\r"), kArgs, 0, "", {{"res.err", kPrepare}}},
    {"CrLfLineEnds", With(kTemplate, "ReportName=a.fr3\r\nOutputType=PDF\r\n"), kArgs, 0, "",
     {{"res.err", kPrepare}}},
    {"KeysIgnoreCase", With(kTemplate, "reportname=a.fr3\noutputtype=pdf\n"), kArgs, 0, "", {{"res.err", kPrepare}}},
    {"ValuesNotTrimmed", With(kTemplate, "ReportName= a.fr3\nOutputType=PDF\n"), kArgs, 0, "",
     {{"res.err", "File report not found"}}},
    {"NamesNotTrimmed", With(kTemplate, "ReportName=a.fr3\nOutputType =PDF\n"), kArgs, 0, "",
     {{"res.err", "Output Type not defined"}}},
    {"FirstReportNameWins", With(kTemplate, "ReportName=a.fr3\nReportName=b.fr3\nOutputType=PDF\n"), kArgs, 0, "",
     {{"res.err", kPrepare}}},
    {"FirstReportNameMissing", With(kTemplate, "ReportName=b.fr3\nReportName=a.fr3\nOutputType=PDF\n"), kArgs, 0,
     "", {{"res.err", "File report not found"}}},
    {"FirstOutputTypeWins", With(kTemplate, "ReportName=a.fr3\nOutputType=\nOutputType=PDF\n"), kArgs, 0, "",
     {{"res.err", "Output Type not defined"}}},
    {"ReportNameStopsBeforeLaterLines", With({}, "ReportName=b.fr3\nOutputType=\n"), kArgs, 0, "",
     {{"res.err", "File report not found"}}},
    {"Utf8ByteOrderMarkSkipped", With(kTemplate, "\xEF\xBB\xBFReportName=b.fr3\nOutputType=PDF\n"), kArgs, 0, "",
     {{"res.err", "File report not found"}}},
    {"LineWithoutEqualsIsAVariable", With(kTemplate, kJob + "abc\n\n"), kArgs, 0, "", {{"res.err", kPrepare}}},

    // The /V box, printed before the connection opens.
    {"InformationBox",
     With(kTemplate, kJob + "Connection=zeos\nDriverName=mysql\nDBServer=srv\nDBPort=abc\nDBName=db\n"
                            "DBUser=u\nDBPassword=p w\n"),
     {"job.txt", "sub/res.pdf", "/v"}, 0,
     "Koneksi = ZEOS\nDatabase = MYSQL\nServer = srv\nPort = 0\nDatabase Name = db\nUsername = u\n"
     "Password = p w\nPath = {P}\nFR3 = {P}fr3/a.fr3\nOutput = {P}output/res.pdf\n",
     {{"res.err", kConnect}}},
    {"InformationBoxPort", With(kTemplate, kJob + "DBServer=s\nDBPort=3050\nDBName=d\nDBUser=u\n"),
     {"job.txt", "res", "/V"}, 0,
     "Koneksi = \nDatabase = \nServer = s\nPort = 3050\nDatabase Name = d\nUsername = u\nPassword = \n"
     "Path = {P}\nFR3 = {P}fr3/a.fr3\nOutput = {P}output/res\n",
     {{"res.err", kConnect}}},
    {"NoBoxWithoutConnection", With(kTemplate, kJob), {"job.txt", "res.pdf", "/V"}, 0, "", {{"res.err", kPrepare}}},

    // No marker can be written: the message on standard error and status 1.
    {"OutputFolderMissing", {}, kArgs, 1,
     "File input not found\nCannot create file \"{P}output/res.err\". No such file or directory\n", {},
     {"output"}},
    {"OutputFolderIsAFile", With({{"fr3/a.fr3", "x"}, {"output", "not a folder"}}, kJob), kArgs, 1,
     std::string(kPrepare) + "\nCannot create file \"{P}output/res.err\". Not a directory\n", {}, {"output"}},
    {"ErrorFileIsAFolder", With({{"fr3/a.fr3", "x"}, {"output/res.err", kDir}}, "ReportName=a.fr3\n"), kArgs, 1,
     "Output Type not defined\nCannot create file \"{P}output/res.err\". Is a directory\n", {{"res.err", kDir}}},

    // Untrusted job files.
    {"BinaryGarbage", With(kTemplate, Garbage(1 << 16, 1)), kArgs, 0, "", {{"res.err", "Output Type not defined"}}},
    {"GarbageAfterKeys", With(kTemplate, kJob + Garbage(1 << 16, 2)), kArgs, 0, "", {{"res.err", kPrepare}}},
    {"NulInReportName", With(kTemplate, std::string("ReportName=a.fr3") + '\0' + "x\nOutputType=PDF\n"), kArgs, 0, "",
     {{"res.err", "File report not found"}}},
    {"NulsInVariables", With(kTemplate, kJob + std::string("\0\0=\0\n\0\n", 7)), kArgs, 0, "",
     {{"res.err", kPrepare}}},
    {"InvalidUtf8Variables", With(kTemplate, kJob + "\xff\xfe=\xc3\x28\n\xc0=\x80\n"), kArgs, 0, "",
     {{"res.err", kPrepare}}},
    {"InvalidUtf8ReportName", With(kTemplate, "ReportName=\xff.fr3\nOutputType=PDF\n"), kArgs, 0, "",
     {{"res.err", "File report not found"}}},
    {"QuotesInValues", With(kTemplate, kJob + "Name=O'Brien ''x'' '\nQ='\n"), kArgs, 0, "", {{"res.err", kPrepare}}},
    {"OneMegabyteLine", With(kTemplate, kJob + "Long=" + std::string(1 << 20, 'x') + "\n"), kArgs, 0, "",
     {{"res.err", kPrepare}}},
    {"OneMegabyteKeyValue", With(kTemplate, "ReportName=" + std::string(1 << 20, 'x') + "\nOutputType=PDF\n"), kArgs,
     0, "", {{"res.err", "File report not found"}}},
};
// clang-format on

class EndToEnd : public testing::TestWithParam<Case> {};

TEST_P(EndToEnd, MarkersMessagesAndStatus) {
  const Case& c = GetParam();
  ProgramFolder prog;
  for (const auto& r : c.remove) fs::remove_all(prog.Root() / r);
  for (const auto& [path, content] : c.files) {
    const fs::path p = prog.Root() / path;
    if (content == kDir) {
      fs::create_directories(p);
    } else if (content == kFifo) {
      ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
    } else {
      WriteFile(p, content);
    }
  }
  if (c.job_size) fs::resize_file(prog.Root() / "job.txt", c.job_size);
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(Expand(a, prog.Folder()));

  const RunResult r = prog.Run(args);
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.err, Expand(c.err, prog.Folder()));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(prog.Outputs(), c.outputs);
  // Nothing lands outside the output folder, whatever the output name says.
  std::set<std::string> top = {"lapora", "fr3", "output"};
  for (const auto& [path, content] : c.files) top.insert(fs::path(path).begin()->string());
  for (const auto& e : fs::directory_iterator(prog.Root()))
    EXPECT_TRUE(top.count(e.path().filename().string())) << e.path();
  EXPECT_FALSE(fs::exists(prog.Root().parent_path() / "x.err"));
}

INSTANTIATE_TEST_SUITE_P(Jobs, EndToEnd, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace lapora::e2e
