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

// A job that gets through preparation writes its PDF and the ok marker.
std::map<std::string, std::string> Written(const std::string& name) {
  // The outputs of a job that gets through: an empty ok marker and a PDF. The trailing "*" makes
  // the PDF a prefix check in MarkersMessagesAndStatus, so only the "%PDF-" header is compared and
  // the rest of the document may vary.
  return {{name + ".ok", ""}, {name + ".pdf", "%PDF-*"}};
}
// A connection that cannot open: the driver's message follows this text
// (expected values ending in "*" compare as a prefix).
const std::string kConnectFirebird = "Firebird: cannot connect to \"s:d\": *";
// The exact standard-error text for a command line with fewer than two arguments. The NoArguments
// and OneArgument cases expect it with exit status 0 and an empty output folder.
const std::string kUsage = "Contoh penggunaan:\nLapora path/fileInput path/fileOutput\n";
// Content markers, not file text. A files entry whose content is exactly this becomes a directory,
// and kFifo becomes a named pipe. ErrorFileIsAFolder expects the same text back for the folder
// left in output/.
constexpr const char* kDir = "<dir>";
constexpr const char* kFifo = "<fifo>";
// The smallest job that names the template and a writer. Cases append further keys or variable
// lines to it.
const std::string kJob = "ReportName=a.fr3\nOutputType=PDF\n";

// Deterministic byte noise from a linear congruential step with unsigned wrap-around. Each byte is
// the state shifted right by 16 and cut to 8 bits, so a failing case repeats exactly. With seed 1,
// the first state is 1103527590, shifting gives 16838, and the byte is 16838 mod 256 = 198.
std::string Garbage(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

// One row of the table; every expectation in it is checked in full by MarkersMessagesAndStatus.
struct Case {
  const char* name;
  std::map<std::string, std::string> files;  // relative to the program folder; kDir, kFifo make those
  std::vector<std::string> args;             // "{P}" stands for the program folder
  int exit_code;
  std::string err;                             // standard error, "{P}" expanded
  std::map<std::string, std::string> outputs;  // the complete content of output/ afterwards
  // Removal runs before the files are written. That lets a case delete the prepared output folder
  // and put a plain file named "output" in its place.
  std::vector<std::string> remove = {};        // removed before the run
  // 0 leaves job.txt as written. JobFileUnreadableEndsWithoutOutputType grows it to 256 MiB plus
  // one byte, and expects the job to end as if no OutputType had been read.
  std::uintmax_t job_size = 0;                 // job.txt grown (sparse) to this size
};

// Google Test prints parameters with this in failure reports, so only the case name appears
// instead of a byte dump of the whole struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Replaces every "{P}" with the program folder. For a folder "/tmp/p/", "{P}job.txt" becomes
// "/tmp/p/job.txt". The expected texts rely on the folder ending in a separator, as in
// "{P}output/res.err".
std::string Expand(std::string s, const std::string& folder) {
  for (std::size_t p; (p = s.find("{P}")) != std::string::npos;) s.replace(p, 3, folder);
  return s;
}

// The usual command line. The output name res.pdf gives every marker and document the base name
// res.
const std::vector<std::string> kArgs = {"job.txt", "res.pdf"};
// A template that loads and holds no page.
constexpr const char* kEmptyReport = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<TfrxReport/>";
const std::map<std::string, std::string> kTemplate = {{"fr3/a.fr3", kEmptyReport}};

// Takes the map by value and sets job.txt in the copy, so the shared kTemplate is never changed by
// a case. An existing job.txt entry is overwritten.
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
     Written("res")},
    {"BackslashFolders", With(kTemplate, kJob), {"job.txt", "C:\\x\\y\\result.pdf"}, 0, "",
     Written("result")},
    {"DotDotOutputStaysInOutputFolder", With(kTemplate, kJob), {"job.txt", "../../x"}, 0, "",
     Written("x")},
    {"BackslashDotDot", With(kTemplate, kJob), {"job.txt", "a\\.."}, 0, "", Written(".")},
    {"NameWithoutExtension", {}, {"job.txt", "result"}, 0, "", {{"result.err", "File input not found"}}},
    {"LastDotReplaced", {}, {"job.txt", "a.b.c"}, 0, "", {{"a.b.err", "File input not found"}}},
    {"ThirdArgumentOtherThanV", With(kTemplate, kJob + "DBServer=s\nDBName=d\nDBUser=u\n"),
     {"job.txt", "res.pdf", "/x"}, 0, "", {{"res.err", kConnectFirebird}}},

    // The failure table.
    {"JobFileMissing", {}, kArgs, 0, "", {{"res.err", "File input not found"}}},
    {"JobFileIsAFolder", {{"job.txt", kDir}}, kArgs, 0, "", {{"res.err", "File input not found"}}},
    {"JobFileUnreadableEndsWithoutOutputType", {{"job.txt", kJob}}, kArgs, 0, "",
     {{"res.err", "Output Type not defined"}}, {}, (std::uintmax_t{256} << 20) + 1},
    {"JobFileFifoWithoutWriter", {{"job.txt", kFifo}}, kArgs, 0, "", {{"res.err", "Output Type not defined"}}},
    {"TemplateMissing", With({}, kJob), kArgs, 0, "", {{"res.err", "File report not found"}}},
    {"TemplateIsAFolder", With({{"fr3/a.fr3", kDir}}, kJob), kArgs, 0, "", {{"res.err", "File report not found"}}},
    // A template of which nothing can be read ends the job with the load's message.
    {"UnreadableTemplateEndsTheJob", With({{"fr3/a.fr3", "x"}}, kJob), kArgs, 0, "",
     {{"res.err", "The following error(s) have occured:\r\nInvalid file format"}}},
    {"TemplateLoadErrorWhenNothingElseIsWritten",
     With({{"fr3/a.fr3", "x"}, {"output", "not a folder"}}, "ReportName=a.fr3\n"), kArgs, 1,
     "The following error(s) have occured:\r\nInvalid file format\nCannot create file \"{P}output/res.err\". "
     "Not a directory\n",
     {}, {"output"}},
    {"EmptyReportName", With(kTemplate, "ReportName=\nOutputType=PDF\n"), kArgs, 0, "",
     {{"res.err", "File report not found"}}},
    {"NoOutputType", With(kTemplate, "ReportName=a.fr3\n"), kArgs, 0, "", {{"res.err", "Output Type not defined"}}},
    {"UnknownOutputType", With(kTemplate, "ReportName=a.fr3\nOutputType=CSV\n"), kArgs, 0, "",
     {{"res.err", "Output Type not defined"}}},
    {"EmptyJobFile", With(kTemplate, ""), kArgs, 0, "", {{"res.err", "Output Type not defined"}}},
    {"PreparationFails", With(kTemplate, kJob), kArgs, 0, "", Written("res")},
    {"ConnectionFails", With(kTemplate, kJob + "DBServer=s\nDBName=d\nDBUser=u\n"), kArgs, 0, "",
     {{"res.err", kConnectFirebird}}},
    {"NoUserNoConnection", With(kTemplate, kJob + "DBServer=s\nDBName=d\n"), kArgs, 0, "", Written("res")},
    {"OldMarkersRemoved", {{"output/res.ok", ""}, {"output/res.err", "old"}}, kArgs, 0, "",
     {{"res.err", "File input not found"}}},
    {"OtherOutputsKept", {{"output/res.pdf", "old pdf"}, {"output/other.ok", ""}}, kArgs, 0, "",
     {{"res.err", "File input not found"}, {"res.pdf", "old pdf"}, {"other.ok", ""}}},

    // The HTML writer: the document beside the others, the output name's rules.
    {"HtmlDocument", With(kTemplate, "ReportName=a.fr3\nOutputType=HTML\n"), kArgs, 0, "",
     {{"res.ok", ""}, {"res.html", "<!DOCTYPE HTML PUBLIC*"}}},
    {"PdfAndHtml", With(kTemplate, "ReportName=a.fr3\nOutputType=HTML,PDF\n"), kArgs, 0, "",
     {{"res.ok", ""}, {"res.pdf", "%PDF-*"}, {"res.html", "<!DOCTYPE HTML PUBLIC*"}}},
    {"HtmlDotDotStaysInOutputFolder", With(kTemplate, "ReportName=a.fr3\nOutputType=HTML\n"),
     {"job.txt", "../../x.pdf"}, 0, "", {{"x.ok", ""}, {"x.html", "<!DOCTYPE HTML PUBLIC*"}}},

    // Job file rules.
    {"LfLineEnds", With(kTemplate, "ReportName=a.fr3\nOutputType=PDF"), kArgs, 0, "", Written("res")},
    {"CrLineEnds", With(kTemplate, "ReportName=a.fr3\rOutputType=PDF\r"), kArgs, 0, "", Written("res")},
    {"CrLfLineEnds", With(kTemplate, "ReportName=a.fr3\r\nOutputType=PDF\r\n"), kArgs, 0, "",
     Written("res")},
    {"KeysIgnoreCase", With(kTemplate, "reportname=a.fr3\noutputtype=pdf\n"), kArgs, 0, "", Written("res")},
    {"ValuesNotTrimmed", With(kTemplate, "ReportName= a.fr3\nOutputType=PDF\n"), kArgs, 0, "",
     {{"res.err", "File report not found"}}},
    {"NamesNotTrimmed", With(kTemplate, "ReportName=a.fr3\nOutputType =PDF\n"), kArgs, 0, "",
     {{"res.err", "Output Type not defined"}}},
    {"FirstReportNameWins", With(kTemplate, "ReportName=a.fr3\nReportName=b.fr3\nOutputType=PDF\n"), kArgs, 0, "",
     Written("res")},
    {"FirstReportNameMissing", With(kTemplate, "ReportName=b.fr3\nReportName=a.fr3\nOutputType=PDF\n"), kArgs, 0,
     "", {{"res.err", "File report not found"}}},
    {"FirstOutputTypeWins", With(kTemplate, "ReportName=a.fr3\nOutputType=\nOutputType=PDF\n"), kArgs, 0, "",
     {{"res.err", "Output Type not defined"}}},
    {"ReportNameStopsBeforeLaterLines", With({}, "ReportName=b.fr3\nOutputType=\n"), kArgs, 0, "",
     {{"res.err", "File report not found"}}},
    {"Utf8ByteOrderMarkSkipped", With(kTemplate, "\xEF\xBB\xBFReportName=b.fr3\nOutputType=PDF\n"), kArgs, 0, "",
     {{"res.err", "File report not found"}}},
    {"LineWithoutEqualsIsAVariable", With(kTemplate, kJob + "abc\n\n"), kArgs, 0, "", Written("res")},

    // The /V box, printed before the connection opens.
    {"InformationBox",
     With(kTemplate, kJob + "Connection=zeos\nDriverName=mysql\nDBServer=srv\nDBPort=abc\nDBName=db\n"
                            "DBUser=u\nDBPassword=p w\n"),
     {"job.txt", "sub/res.pdf", "/v"}, 0,
     "Koneksi = ZEOS\nDatabase = MYSQL\nServer = srv\nPort = 0\nDatabase Name = db\nUsername = u\n"
     "Password = p w\nPath = {P}\nFR3 = {P}fr3/a.fr3\nOutput = {P}output/res.pdf\n",
     {{"res.err", "MySQL: cannot connect to \"db\": *"}}},
    {"InformationBoxPort", With(kTemplate, kJob + "DBServer=s\nDBPort=3050\nDBName=d\nDBUser=u\n"),
     {"job.txt", "res", "/V"}, 0,
     "Koneksi = \nDatabase = \nServer = s\nPort = 3050\nDatabase Name = d\nUsername = u\nPassword = \n"
     "Path = {P}\nFR3 = {P}fr3/a.fr3\nOutput = {P}output/res\n",
     {{"res.err", "Firebird: cannot connect to \"s/3050:d\": *"}}},
    {"NoBoxWithoutConnection", With(kTemplate, kJob), {"job.txt", "res.pdf", "/V"}, 0, "", Written("res")},

    // No marker can be written: the message on standard error and status 1.
    {"OutputFolderMissing", {}, kArgs, 1,
     "File input not found\nCannot create file \"{P}output/res.err\". No such file or directory\n", {},
     {"output"}},
    {"OutputFolderIsAFile", With({{"fr3/a.fr3", kEmptyReport}, {"output", "not a folder"}}, kJob), kArgs, 1,
     "The following error(s) have occured:\r\nCannot create file \"{P}output/res.pdf.~*\"\n"
     "Cannot create file \"{P}output/res.err\". Not a directory\n", {}, {"output"}},
    {"ErrorFileIsAFolder", With({{"fr3/a.fr3", kEmptyReport}, {"output/res.err", kDir}}, "ReportName=a.fr3\n"), kArgs, 1,
     "Output Type not defined\nCannot create file \"{P}output/res.err\". Is a directory\n", {{"res.err", kDir}}},

    // Untrusted job files.
    {"BinaryGarbage", With(kTemplate, Garbage(1 << 16, 1)), kArgs, 0, "", {{"res.err", "Output Type not defined"}}},
    {"GarbageAfterKeys", With(kTemplate, kJob + Garbage(1 << 16, 2)), kArgs, 0, "", Written("res")},
    {"NulInReportName", With(kTemplate, std::string("ReportName=a.fr3") + '\0' + "x\nOutputType=PDF\n"), kArgs, 0, "",
     {{"res.err", "File report not found"}}},
    {"NulsInVariables", With(kTemplate, kJob + std::string("\0\0=\0\n\0\n", 7)), kArgs, 0, "",
     Written("res")},
    {"InvalidUtf8Variables", With(kTemplate, kJob + "\xff\xfe=\xc3\x28\n\xc0=\x80\n"), kArgs, 0, "",
     Written("res")},
    {"InvalidUtf8ReportName", With(kTemplate, "ReportName=\xff.fr3\nOutputType=PDF\n"), kArgs, 0, "",
     {{"res.err", "File report not found"}}},
    {"QuotesInValues", With(kTemplate, kJob + "Name=O'Brien ''x'' '\nQ='\n"), kArgs, 0, "", Written("res")},
    {"OneMegabyteLine", With(kTemplate, kJob + "Long=" + std::string(1 << 20, 'x') + "\n"), kArgs, 0, "",
     Written("res")},
    {"OneMegabyteKeyValue", With(kTemplate, "ReportName=" + std::string(1 << 20, 'x') + "\nOutputType=PDF\n"), kArgs,
     0, "", {{"res.err", "File report not found"}}},
};
// clang-format on

class EndToEnd : public testing::TestWithParam<Case> {};

// Each case runs in its own program folder. Files are set up first, then the binary is run, then
// standard error, standard output, the output folder and the folder tree around it are checked.
TEST_P(EndToEnd, MarkersMessagesAndStatus) {
  const Case& c = GetParam();
  ProgramFolder prog;
  // Removal comes first, so the loop below can write a file at a path the harness had made a
  // folder.
  for (const auto& r : c.remove) fs::remove_all(prog.Root() / r);
  for (const auto& [path, content] : c.files) {
    const fs::path p = prog.Root() / path;
    if (content == kDir) {
      fs::create_directories(p);
    } else if (content == kFifo) {
      // A named pipe that no process writes to. The case expects the job to end with "Output Type
      // not defined", the same as an unreadable job file.
      ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
    } else {
      WriteFile(p, content);
    }
  }
  // Extends job.txt with zero bytes after the written job text; on file systems that support it
  // the extension takes no disk blocks.
  if (c.job_size) fs::resize_file(prog.Root() / "job.txt", c.job_size);
  std::vector<std::string> args;
  // Only arguments are expanded here; file contents are written as they stand.
  for (const auto& a : c.args) args.push_back(Expand(a, prog.Folder()));

  const RunResult r = prog.Run(args);
  EXPECT_EQ(r.exit_code, c.exit_code);
  // A "*" in the expected text stands for any text (a temporary file's name).
  const std::string err = Expand(c.err, prog.Folder());
  // Only the first "*" is a wildcard. The text before it must be a prefix of the actual text, and
  // the text after it must be a suffix.
  if (const auto star = err.find('*'); star != std::string::npos) {
    // The length check keeps prefix and suffix from overlapping. For "ab*cd" (size 5), "abXYcd"
    // has size 6, which is at least 4. Its first 2 bytes are "ab" and its last 5-2-1=2 bytes are
    // "cd", so it matches.
    EXPECT_TRUE(r.err.size() >= err.size() - 1 && r.err.compare(0, star, err, 0, star) == 0 &&
                r.err.compare(r.err.size() - (err.size() - star - 1), std::string::npos, err, star + 1) == 0)
        << r.err;
  } else {
    EXPECT_EQ(r.err, err);
  }
  // Standard output stays empty in every case; the usage text and the /V box are expected on
  // standard error.
  EXPECT_EQ(r.out, "");
  const auto outputs = prog.Outputs();
  // The size check and the per-name lookup together make the comparison complete: an extra file
  // fails here, a missing one fails at the ASSERT below.
  EXPECT_EQ(outputs.size(), c.outputs.size());
  for (const auto& [name, expected] : c.outputs) {
    const auto it = outputs.find(name);
    ASSERT_NE(it, outputs.end()) << name;
    // Here only a trailing "*" is special and means a prefix comparison. An empty expected value,
    // as for ok markers, must match exactly.
    if (!expected.empty() && expected.back() == '*')
      EXPECT_EQ(it->second.substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1)) << name;
    else
      EXPECT_EQ(it->second, expected) << name;
  }
  // Nothing lands outside the output folder, whatever the output name says.
  std::set<std::string> top = {"lapora", "fr3", "output"};
  // The allowed top-level names are the harness's own entries plus the first component of each
  // path a case created. For example, "output/res.err" adds "output" and "job.txt" adds "job.txt".
  for (const auto& [path, content] : c.files) top.insert(fs::path(path).begin()->string());
  for (const auto& e : fs::directory_iterator(prog.Root()))
    EXPECT_TRUE(top.count(e.path().filename().string())) << e.path();
  // Output names such as "../../x" must not reach the folder above the program folder.
  EXPECT_FALSE(fs::exists(prog.Root().parent_path() / "x.err"));
}

// Each instance is named after its case, as Jobs/EndToEnd.MarkersMessagesAndStatus/NoArguments.
// Google Test requires these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Jobs, EndToEnd, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace lapora::e2e
