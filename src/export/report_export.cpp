/*
 * Adapts a prepared pages store to the export page source protocol: each source method forwards to
 * the store, and ExportPages wraps the store in a stack-local source for the duration of one
 * filter run, while RunExport finds the report's pages through its runtime.
 */
#include "export/report_export.h"

#include "engine/report_runtime.h"
#include "prepared/preview_pages.h"

namespace lapora {

TfrxReport* TfrxPreviewPagesSource::Report() const {
  return pages_.Report();
}

int TfrxPreviewPagesSource::PageCount() {
  return pages_.PageCount();
}

TfrxReportPage* TfrxPreviewPagesSource::InstantiatePage(int index) {
  return pages_.InstantiatePage(index);
}

void TfrxPreviewPagesSource::ClearPageCache() {
  pages_.ClearCache();
}

bool ExportPages(TfrxPreviewPages& pages, TfrxCustomExportFilter* filter) {
  TfrxPreviewPagesSource source(pages);
  return ExportPages(source, filter);
}

void RunExport(TfrxReport& report, TfrxCustomExportFilter* filter) {
  ExportPages(ReportRuntimeOf(report).PreviewPages(), filter);
}

}  // namespace lapora
