// The example program folder: its templates load without errors and read
// the SQLite database that make_db.py builds, through their own database
// object (a file name relative to the program folder), with the invoice
// lines following their order through the query parameter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "e2e_harness.h"
#include "model/custom_db.h"
#include "model/report.h"

namespace lapora {
namespace {

namespace fs = std::filesystem;

class Example : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(e2e::CopyExampleProgram(prog_.Root()));
  }
  e2e::ProgramFolder prog_;
};

TEST_F(Example, TemplatesReadTheDemoDatabase) {
  SetDatabaseBaseFolder(prog_.Folder());
  TfrxReport invoice;
  invoice.LoadFromFile((prog_.Root() / "fr3/invoice.fr3").string());
  EXPECT_TRUE(invoice.Errors().empty()) << invoice.Errors().front();
  auto* orders = As<TfrxDataSet>(invoice.DataSets()->Find("Orders")->DataSet());
  auto* lines = As<TfrxDataSet>(invoice.DataSets()->Find("Lines")->DataSet());
  ASSERT_TRUE(orders && lines);
  orders->Initialize();
  lines->Initialize();
  int order_count = 0, line_count = 0;
  for (orders->First(); !orders->Eof(); orders->Next()) {
    ++order_count;
    double sum = 0;
    for (lines->First(); !lines->Eof(); lines->Next()) {
      ++line_count;
      EXPECT_EQ(lines->Value("order_id").ToInt(), orders->Value("order_id").ToInt());
      sum += lines->Value("amount").ToDouble();
    }
    EXPECT_NEAR(sum, orders->Value("total").ToDouble(), 0.005) << orders->DisplayText("number");
  }
  EXPECT_EQ(order_count, 30);
  EXPECT_EQ(line_count, 148);
  lines->Finalize();
  orders->Finalize();

  TfrxReport listing;
  listing.LoadFromFile((prog_.Root() / "fr3/listing.fr3").string());
  EXPECT_TRUE(listing.Errors().empty()) << listing.Errors().front();
  auto* products = As<TfrxDataSet>(listing.DataSets()->Find("Products")->DataSet());
  ASSERT_TRUE(products);
  products->Initialize();
  EXPECT_EQ(products->RecordCount(), 150);
  products->Finalize();
  SetDatabaseBaseFolder({});
}

// Through the binary: both jobs prepare and get as far as the writers of
// this build.
TEST_F(Example, JobsPrepareFromTheDatabase) {
  for (const char* job : {"invoice", "listing"}) {
    const e2e::RunResult r = prog_.Run({std::string(job) + ".job", std::string(job) + ".pdf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto outputs = prog_.Outputs();
    auto err = outputs.find(std::string(job) + ".err");
    if (err != outputs.end()) {
      // Only a writer that is not built yet may stop the job.
      EXPECT_EQ(err->second.rfind("Cannot write the ", 0), 0u) << err->second;
    }
  }
}

}  // namespace
}  // namespace lapora
