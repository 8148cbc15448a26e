// Pages made by hand for the writers' tests: a report whose pages carry
// 10 mm margins all round, memos placed on them, and two ways to hand them
// to a writer (through the export loop as a page source, or call by call).
#pragma once

#include <string>
#include <vector>

#include "export/export_filter.h"
#include "model/component.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"

namespace lapora::testutil {

// The pages belong to the report, which frees them.
class HandPages : public TfrxExportPageSource {
 public:
  TfrxReport* Report() const override { return &report; }
  int PageCount() override { return static_cast<int>(pages.size()); }
  TfrxReportPage* InstantiatePage(int index) override { return pages[static_cast<std::size_t>(index)]; }

  TfrxReportPage* NewPage() {
    auto* p = new TfrxReportPage(&report);
    p->LeftMargin = p->RightMargin = p->TopMargin = p->BottomMargin = 10;
    p->UpdateDimensions();
    pages.push_back(p);
    return p;
  }

  mutable TfrxReport report;
  std::vector<TfrxReportPage*> pages;
};

inline TfrxMemoView* Memo(TfrxComponent* parent, double l, double t, double w, double h,
                          const std::u16string& text) {
  auto* m = new TfrxMemoView(parent);
  m->SetBounds(l, t, w, h);
  m->SetText(text);
  return m;
}

// Hands the pages to the writer call by call, every view in order, and
// commits its file; none of the export loop's page selection, object filter
// or progress. With `atMargins` each page is placed at its left and top
// margins while it is written, as the loop places it for writers that draw
// the page. False (and nothing written) when the writer refuses to begin.
inline bool WritePages(TfrxCustomExportFilter& writer, const std::vector<TfrxReportPage*>& pages,
                       bool atMargins = false) {
  if (!writer.BeginDocument()) return false;
  int i = 0;
  for (TfrxReportPage* p : pages) {
    writer.BeginPage(p, i);
    if (atMargins) {
      p->SetLeft(p->LeftMargin * fr01cm);
      p->SetTop(p->TopMargin * fr01cm);
    }
    for (TfrxComponent* c : p->Objects()) writer.WriteObject(c);
    writer.EndPage(p, i);
    if (atMargins) {
      p->SetLeft(0);
      p->SetTop(0);
    }
    ++i;
  }
  writer.EndDocument();
  writer.CommitOutput();
  return true;
}

}  // namespace lapora::testutil
