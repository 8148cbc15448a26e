// Jobs end to end through the lapora binary: the example program's invoice
// and listing jobs write their PDFs, which real readers accept.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "../../app/e2e_harness.h"
#include "../shell_run.h"

namespace lapora {
namespace {

namespace fs = std::filesystem;

using testutil::ShellOut;

// The fixture copies the example program into its own folder before each test, and the ASSERT in
// SetUp stops the test if that copy fails.
class PdfJobs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(e2e::CopyExampleProgram(prog_.Root())); }
  // Builds the path of a file the job writes under the program's output folder.
  std::string Pdf(const char* name) const { return (prog_.Root() / "output" / name).string(); }
  e2e::ProgramFolder prog_;
};

TEST_F(PdfJobs, InvoiceJobWritesItsPdfAndTheOkMarker) {
  const e2e::RunResult r = prog_.Run({"invoice.job", "invoice.pdf"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // A job that finishes leaves an .ok marker; when it is missing, the .err file's contents are
  // printed to explain why.
  EXPECT_TRUE(fs::exists(prog_.Root() / "output/invoice.ok"))
      << e2e::ReadFile(prog_.Root() / "output/invoice.err");
  ASSERT_TRUE(fs::exists(Pdf("invoice.pdf")));
  int code = -1;
  // qpdf exits with 0 only when the file's structure checks out; single quotes keep paths with
  // spaces whole in the shell.
  const std::string check = ShellOut("qpdf --check '" + Pdf("invoice.pdf") + "'", &code);
  EXPECT_EQ(code, 0) << check;
  const std::string text = ShellOut("pdftotext '" + Pdf("invoice.pdf") + "' -");
  EXPECT_NE(text.find("PT Lapora Contoh Sejahtera"), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("Faktur Penjualan Semester I 2026"), std::string::npos);
  EXPECT_NE(text.find("Pelanggan:"), std::string::npos);
  // Arial is printed with Liberation Sans: the subset travels with the file.
  const std::string fonts = ShellOut("pdffonts '" + Pdf("invoice.pdf") + "'");
  EXPECT_NE(fonts.find("Arial"), std::string::npos) << fonts;
  // Each pdffonts row is scanned, and only CID TrueType fonts are counted and checked.
  std::istringstream lines(fonts);
  std::string l;
  int cid = 0;
  while (std::getline(lines, l)) {
    if (l.find("CID TrueType") == std::string::npos) continue;
    ++cid;
    // The columns after the encoding: emb, sub, uni.
    std::istringstream cols(l.substr(l.find("Identity-H") + 10));
    std::string emb;
    cols >> emb;
    EXPECT_EQ(emb, "yes") << l;
  }
  EXPECT_GE(cid, 1) << fonts;
  // Rendering every page to PNG at 20 dpi under the "page" prefix shows that a rasterizer reads
  // the whole file; only the exit code is checked.
  const std::string pages = ShellOut(
      "pdftoppm -r 20 -png '" + Pdf("invoice.pdf") + "' '" + (prog_.Root() / "page").string() + "'", &code);
  EXPECT_EQ(code, 0) << pages;
}

// Only structure and the title text are checked here, with no font or rendering checks.
TEST_F(PdfJobs, ListingJobWritesItsPdfBeforeTheLaterWriters) {
  const e2e::RunResult r = prog_.Run({"listing.job", "listing.pdf"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(fs::exists(Pdf("listing.pdf")));
  int code = -1;
  const std::string check = ShellOut("qpdf --check '" + Pdf("listing.pdf") + "'", &code);
  EXPECT_EQ(code, 0) << check;
  EXPECT_NE(ShellOut("pdftotext '" + Pdf("listing.pdf") + "' -").find("Daftar Produk dan Nilai Stok"),
            std::string::npos);
}

}  // namespace
}  // namespace lapora
