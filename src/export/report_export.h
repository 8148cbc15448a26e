// Exporting a report's prepared pages: the prepared pages store as the page
// source of the writer protocol.
#pragma once

#include "export/export_filter.h"

namespace lapora {

class TfrxPreviewPages;
class TfrxReport;

class TfrxPreviewPagesSource : public TfrxExportPageSource {
 public:
  explicit TfrxPreviewPagesSource(TfrxPreviewPages& pages) : pages_(pages) {}
  TfrxReport* Report() const override;
  int PageCount() override;
  TfrxReportPage* InstantiatePage(int index) override;
  void ClearPageCache() override;

 private:
  TfrxPreviewPages& pages_;
};

// Runs the filter over the store's pages (see ExportPages above).
bool ExportPages(TfrxPreviewPages& pages, TfrxCustomExportFilter* filter);
// The report's prepared pages through the filter; the result is ignored.
void RunExport(TfrxReport& report, TfrxCustomExportFilter* filter);

}  // namespace lapora
