// Jobs end to end through the lapora binary: the example listing as a
// binary workbook, read back by xlrd, gnumeric and LibreOffice.
#include <gtest/gtest.h>

#include <string>

#include "../../app/e2e_harness.h"
#include "biff_test_util.h"

namespace lapora {
namespace {

using namespace testing_excel;
namespace fs = std::filesystem;

// Each test copies the example program into its own folder, writes a job file there and runs the
// program on it; outputs are read from that folder's output directory.
class BiffJobs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(e2e::CopyExampleProgram(prog_.Root())); }
  fs::path Output(const std::string& name) const { return prog_.Root() / "output" / name; }
  // The job names the report, the output type under test and a title; the run must exit with 0,
  // and the title later appears as the sheet's first cell.
  void Job(const std::string& outputType) {
    e2e::WriteFile(prog_.Root() / "list.job", "ReportName=listing.fr3\nOutputType=" + outputType +
                                                  "\nTitle=Daftar Produk dan Nilai Stok\n");
    const e2e::RunResult r = prog_.Run({"list.job", "list.pdf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  e2e::ProgramFolder prog_;
};

TEST_F(BiffJobs, ListingAsWorkbook) {
  Job("XLS");
  // A list.ok file marks a finished job; when it is missing, list.err is printed to show why.
  ASSERT_TRUE(fs::exists(Output("list.ok"))) << e2e::ReadFile(Output("list.err"));
  const fs::path xls = Output("list.xls");
  ASSERT_TRUE(fs::exists(xls));
  // The file must begin with the compound file signature before any reader opens it.
  EXPECT_EQ(e2e::ReadFile(xls).substr(0, 8), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");

  // The compound file's streams and the document properties the job sets.
  const std::string ole =
      Shell(Python() +
            " -c \"import olefile,sys; o=olefile.OleFileIO(sys.argv[1]); m=o.get_metadata(); "
            "print(sorted('/'.join(e) for e in o.listdir())); print(m.author, m.last_saved_by)\" " +
            Quote(xls));
  // The sorted stream names must be exactly the workbook stream and the two property-set streams;
  // olefile answers the author fields as bytes, hence the b'' form.
  EXPECT_NE(ole.find("['\\x05DocumentSummaryInformation', '\\x05SummaryInformation', 'Workbook']"),
            std::string::npos)
      << ole;
  EXPECT_NE(ole.find("b'Lapora' b'Lapora'"), std::string::npos) << ole;

  const std::string x = Xlrd(xls);
  // There must be exactly one sheet, named Page 0, so the whole listing lands on one sheet.
  EXPECT_EQ(CountPrefix(x, "sheet Page 0 "), 1) << x.substr(0, 500);
  EXPECT_EQ(CountPrefix(x, "sheet "), 1);
  EXPECT_TRUE(Has(x, "cell 0 0 text Daftar Produk dan Nilai Stok")) << x.substr(0, 500);
  // Prices and stock values stay numbers; one product row checked whole.
  EXPECT_NE(x.find(" text Buku Tulis Ekonomis\n"), std::string::npos);
  EXPECT_NE(x.find(" number 59600.0\n"), std::string::npos) << x.substr(0, 3000);
  EXPECT_NE(x.find(" number 5006400.0\n"), std::string::npos);
  // The listing must yield at least two page breaks and one merged range.
  EXPECT_GE(CountPrefix(x, "break "), 2) << x.substr(0, 500);
  EXPECT_GE(CountPrefix(x, "merged "), 1);

  const std::string g = Gnumeric(xls);
  EXPECT_TRUE(Has(g, "ssconvert:")) << g.substr(0, 500);
  EXPECT_NE(g.find("P0027,\"Buku Tulis Ekonomis\",rim,59600"), std::string::npos) << g.substr(0, 1500);
  EXPECT_NE(g.find("Jumlah produk: 150"), std::string::npos);

  const std::string lo = LibreOffice(xls);
  EXPECT_TRUE(Has(lo, "sheet Page 0")) << lo.substr(0, 500);
  EXPECT_TRUE(Has(lo, "cell A1 Daftar Produk dan Nilai Stok = Daftar Produk dan Nilai Stok"))
      << lo.substr(0, 500);
  EXPECT_NE(lo.find(" 59600 = "), std::string::npos) << lo.substr(0, 2000);
}

// "XLSX" also names the binary workbook: both files are written.
TEST_F(BiffJobs, XlsxWritesBothWorkbooks) {
  // The output type XLSX must also produce list.xls; the ASSERT stops the test before xlrd reads a
  // file that is absent.
  Job("XLSX");
  EXPECT_TRUE(fs::exists(Output("list.ok"))) << e2e::ReadFile(Output("list.err"));
  EXPECT_TRUE(fs::exists(Output("list.xlsx")));
  ASSERT_TRUE(fs::exists(Output("list.xls")));
  EXPECT_TRUE(Has(Xlrd(Output("list.xls")), "cell 0 0 text Daftar Produk dan Nilai Stok"));
}

}  // namespace
}  // namespace lapora
