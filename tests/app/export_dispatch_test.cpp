// The runner's writers as export filters: created from the registry,
// configured with the fixed settings and run by the report over its prepared
// pages; and the example's invoice job painted by the page rasterizer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/data_module.h"
#include "app/filter_writer.h"
#include "app/report_job_report.h"
#include "base/strings.h"
#include "engine/report_runtime.h"
#include "export/raster_export.h"
#include "export/report_export.h"
#include "model/report.h"
#include "model/views.h"
#include "platform/picture.h"

namespace lapora {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so "\r\n" in error texts reaches the comparisons unchanged.
std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Writes one line per object ("name: text" for memos) and remembers the
// settings it was run with.
class DumpFilter : public TfrxCustomExportFilter {
 public:
  // Paired with the StaticClassInfo definition below, which lists the settings the runner can set
  // on this filter by name.
  LAPORA_CLASS_INFO()
  DumpFilter() : TfrxCustomExportFilter(nullptr) {}
  // Starts as "gpBMP". The "gpPNG" expected in seen therefore shows that the runner set the value.
  std::string PictureType = "gpBMP";
  // The object name at which WriteObject throws, or "EndDocument" to throw when the document is
  // finished. It is copied from the fixture's failAt when the registry creates the filter.
  std::string FailAt;
  // The rest of the RTF writer's settings, taken as they come.
  std::string ExportPageBreaks, ExportPictures, Wysiwyg, Creator, HeaderFooterMode, AutoSize;

  // The base class may refuse to start, in which case nothing is opened. Otherwise the settings
  // are recorded when the document begins, after the runner has applied them.
  bool BeginDocument() override {
    if (!TfrxCustomExportFilter::BeginDocument()) return false;
    out_ = &OpenOutput();
    seen = "ShowDialog=" + std::to_string(ShowDialog) + " ShowProgress=" + std::to_string(ShowProgress) +
           " UseFileCache=" + std::to_string(UseFileCache) + " DataOnly=" + std::to_string(DataOnly) +
           " PictureType=" + PictureType + " FileName=" + FileName;
    return true;
  }
  // A throw here ends the export partway through; the test expects only the error file in that
  // case.
  void WriteObject(TfrxComponent* obj) override {
    if (obj->Name() == FailAt) throw Exception("cannot write " + obj->Name());
    *out_ << obj->Name();
    if (auto* m = As<TfrxCustomMemoView>(obj)) *out_ << ": " << Utf16ToUtf8(m->Text());
    *out_ << '\n';
  }

  void EndDocument() override {
    if (FailAt == "EndDocument") throw Exception("cannot finish the document");
    *out_ << "end\n";
  }

  // A static, because the filter is gone once the run ends. Each BeginDocument overwrites it, so
  // it holds the settings of the last document started.
  static inline std::string seen;

 private:
  std::ostream* out_ = nullptr;
};

const ClassInfo& DumpFilter::StaticClassInfo() {
  // Built once on first use, as a function-local static initialised by a lambda.
  static const ClassInfo info = [] {
    ClassBuilder<DumpFilter> b("TDumpFilter", &TfrxCustomExportFilter::StaticClassInfo());
    // Each String entry binds a setting name to a member, so a setting the runner passes is stored
    // rather than rejected. SuppressPageHeadersFooters is bound to the base member with false as
    // its default.
    b.String<&DumpFilter::PictureType>("PictureType")
        .String<&DumpFilter::FailAt>("FailAt")
        .String<&DumpFilter::ExportPageBreaks>("ExportPageBreaks")
        .String<&DumpFilter::ExportPictures>("ExportPictures")
        .String<&DumpFilter::Wysiwyg>("Wysiwyg")
        .String<&DumpFilter::Creator>("Creator")
        .String<&DumpFilter::HeaderFooterMode>("HeaderFooterMode")
        .String<&DumpFilter::AutoSize>("AutoSize")
        .Bool<&TfrxCustomExportFilter::SuppressPageHeadersFooters>("SuppressPageHeadersFooters", false);
    return b.Build();
  }();
  return info;
}

class ExportDispatch : public testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterReportEngine(); }
  // mkdtemp fills in the X characters. The root gets a trailing "/" because the fixture and the
  // runner join paths to it by concatenation.
  void SetUp() override {
    char tmpl[] = "/tmp/lapora-dispatch-XXXXXX";
    root = std::string(mkdtemp(tmpl)) + "/";
    fs::create_directories(root + "fr3");
    fs::create_directories(root + "output");
    // The RTF and DOCX writers are dump filters; no other writer is part of this build.
    for (const char* cls : {"TfrxRTFExport", "TfrxDOCXExport"})
      registry.Register(cls, [this, cls] {
        auto f = std::make_unique<DumpFilter>();
        f->FailAt = failAt;
        return std::make_unique<FilterWriter>(std::move(f));
      });
    // One memo with a job variable ([Who]) and a total-pages reference, on a single title band.
    std::ofstream(root + "fr3/t.fr3", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport><TfrxReportPage Name=\"Page1\" "
           "LeftMargin=\"10\" TopMargin=\"10\"><TfrxReportTitle Name=\"Title\" Height=\"30\" Width=\"700\">"
           "<TfrxMemoView Name=\"Greeting\" Width=\"300\" Height=\"20\" Text=\"Hello [Who] of "
           "[TotalPages#]\"/>"
           "</TfrxReportTitle></TfrxReportPage></TfrxReport>";
  }
  void TearDown() override { fs::remove_all(root); }

  // Writes the job with the variable Who=World. It runs the program in-process and returns every
  // file left in output/, by name.
  std::map<std::string, std::string> Run(const std::string& outputType) {
    std::ofstream(root + "job.txt") << "ReportName=t.fr3\nOutputType=" << outputType << "\nWho=World\n";
    ReportJobReport report(root);
    std::ostringstream messages;
    const std::string args[] = {root + "job.txt", "res.pdf"};
    // The exit status is expected to be 0 even when the job fails; failures show up as marker
    // files.
    EXPECT_EQ(RunProgram(args, root, report, registry, messages), 0) << messages.str();
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(root + "output"))
      out[e.path().filename().string()] = ReadFile(e.path());
    return out;
  }

  std::string root;
  std::string failAt;
  WriterRegistry registry;
};

TEST_F(ExportDispatch, WriterRunsOverThePreparedPagesWithTheFixedSettings) {
  const auto out = Run("DOCX");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out.at("res.ok"), "");
  EXPECT_TRUE(out.at("res.docx").ends_with("end\n"));  // the document was finished and moved into place
  EXPECT_EQ(DumpFilter::seen,
            "ShowDialog=0 ShowProgress=0 UseFileCache=1 DataOnly=0 PictureType=gpPNG FileName=" + root +
                "output/res.docx");
}

TEST_F(ExportDispatch, MissingWriterEndsTheJobAfterTheEarlierOutputs) {
  const auto out = Run("DOCX,RTF,ODS");  // RTF, then ODS (missing): DOCX is never reached
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out.at("res.doc").ends_with("end\n"));
  EXPECT_EQ(out.at("res.err"),
            "Cannot write the ODS output: its writer (TfrxODSExport) is not part of this build yet");
}

TEST_F(ExportDispatch, FailingWriterLeavesOnlyTheErrorFile) {
  failAt = "EndDocument";
  // A document left by an earlier job. The expected outputs show that a failing writer does not
  // leave it in place.
  std::ofstream(root + "output/res.docx") << "from an earlier job";
  const auto out = Run("DOCX");
  const std::map<std::string, std::string> expected = {
      {"res.err", "The following error(s) have occured:\r\ncannot finish the document"}};
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace lapora
