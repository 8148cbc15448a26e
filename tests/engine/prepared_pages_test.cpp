#include <gtest/gtest.h>

#include "engine/report_runtime.h"
#include "model/bands.h"
#include "model/pages.h"
#include "model/report.h"
#include "prepared/preview_pages.h"

namespace lapora {
namespace {

// The report's prepared pages outlive the template being read back after a
// preparation (script changes undone) and go when another template replaces it.
TEST(ReportPreparedPages, SurviveTheTemplateRestoreAndGoWithAClear) {
  RegisterReportEngine();
  TfrxReport report;
  auto* page = new TfrxReportPage(&report);
  page->SetName("Page1");
  auto* band = new TfrxMasterData(page);
  band->SetName("MasterData1");
  TfrxPreviewPages& pages = ReportRuntimeOf(report).PreviewPages();
  pages.RegisterSourcePage(page);
  pages.AppendPage(page);
  pages.AppendObject(band);
  report.RestoreCopy(report.SaveCopy());
  ASSERT_EQ(pages.PageCount(), 1);
  TfrxReportPage* got = pages.InstantiatePage(0);
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->Objects().size(), 1u);
  EXPECT_EQ(got->Objects()[0]->Name(), "MasterData1");
  report.Clear();
  EXPECT_EQ(pages.PageCount(), 0);
}

}  // namespace
}  // namespace lapora
