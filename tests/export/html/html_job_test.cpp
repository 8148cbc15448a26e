// Jobs end to end through the lapora binary: the example templates over the
// example database written as HTML, with the ok marker, and every file the
// document refers to in its picture folder inside output/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "../../app/e2e_harness.h"

namespace lapora {
namespace {

namespace fs = std::filesystem;

class HtmlJobs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(e2e::CopyExampleProgram(prog_.Root())); }
  e2e::ProgramFolder prog_;
};

TEST_F(HtmlJobs, ExampleTemplatesWriteTheirDocuments) {
  struct Case {
    const char* report;
    const char* text;  // printed on the first page
  };
  const Case cases[] = {{"invoice.fr3", "PT Lapora Contoh Sejahtera"},
                        {"listing.fr3", "Kategori: Alat Tulis"}};
  for (const Case& c : cases) {
    e2e::WriteFile(prog_.Root() / "html.job",
                   std::string("ReportName=") + c.report +
                       "\nOutputType=HTML\nTitle=Judul <b>&</b> \"q\" <script>x</script>\n"
                       "CompanyName=PT Lapora Contoh Sejahtera\n");
    const e2e::RunResult r = prog_.Run({"html.job", "doc.pdf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const fs::path out = prog_.Root() / "output";
    EXPECT_TRUE(fs::exists(out / "doc.ok")) << e2e::ReadFile(out / "doc.err");
    const std::string doc = e2e::ReadFile(out / "doc.html");
    EXPECT_EQ(doc.rfind("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n", 0), 0u)
        << c.report;
    EXPECT_NE(doc.find(c.text), std::string::npos) << c.report;
    EXPECT_NE(doc.find("</body></html>\r\n"), std::string::npos) << c.report;
    // The job's title is data: printed as text, never markup.
    EXPECT_EQ(doc.find("<script>x"), std::string::npos) << c.report;
    // Every picture the document shows is a file below output/.
    const std::regex re("(?:src|background)=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), re); it != std::sregex_iterator(); ++it) {
      const fs::path p = fs::weakly_canonical(out / (*it)[1].str());
      EXPECT_TRUE(fs::exists(p)) << p;
      EXPECT_EQ(p.string().rfind(fs::canonical(out).string() + "/", 0), 0u) << p;
    }
    fs::remove_all(out);
    fs::create_directory(out);
  }
}

}  // namespace
}  // namespace lapora
