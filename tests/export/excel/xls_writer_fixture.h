// The workbook writer aimed at a fresh folder of the test, over pages made
// by hand and handed to it page by page.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../page_source_fixture.h"
#include "engine/report_runtime.h"
#include "export/excel/biff_export.h"
#include "external_reader.h"

namespace lapora::testing_excel {

class XlsWriterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterReportEngine(); }
  void SetUp() override { Aim(xls, "out.xls"); }

  // Points a writer at file `name` in the test's folder, without progress.
  void Aim(TfrxBIFFExport& writer, const std::string& name) const {
    writer.DefaultPath = dir.Path().string();
    writer.FileName = name;
    writer.ShowProgress = false;
  }
  TfrxReportPage* NewPage() { return src.NewPage(); }
  void Export() { ASSERT_TRUE(testutil::WritePages(xls, src.pages)); }
  std::filesystem::path File() const { return dir / "out.xls"; }

  TempFolder dir{std::string("xls_") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  testutil::HandPages src;
  TfrxBIFFExport xls;
};

}  // namespace lapora::testing_excel
