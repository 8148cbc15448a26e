// The example's invoice, prepared by the band engine over the example
// database and exported through a writer that places every object into
// the matrix (as the grid-based writers do). The first page's grid is
// checked row by row; the page with its cells drawn over it is written to
// the build folder as invoice_export_grid.png; the reviewed copy is kept in
// tests/export/matrix/data (LAPORA_UPDATE_REFERENCE=1 replaces it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "../example_report.h"
#include "engine/band_engine.h"
#include "engine/report_runtime.h"
#include "export/export_filter.h"
#include "export/export_matrix.h"
#include "export/report_export.h"
#include "model/bands.h"
#include "model/report.h"
#include "model/views.h"
#include "platform/canvas.h"
#include "platform/picture.h"
#include "prepared/preview_pages.h"

namespace lapora {
namespace {

// Export filter that hands every view of the prepared pages to a matrix and paints the views of
// the first page onto its own bitmap, so the grid cells can later be drawn over that page.
class MatrixFilter : public TfrxCustomExportFilter {
 public:
  MatrixFilter() : TfrxCustomExportFilter(nullptr, true), picture(794, 1123), canvas(picture) {
    ShowDialog = false;
    ShowProgress = false;
  }
  bool BeginDocument() override {
    // A new matrix is made at the start of each document, so the grid holds only the pages of the
    // latest export; it stays owned by the filter and is read by the test after ExportPages
    // returns.
    matrix = std::make_unique<TfrxIEMatrix>(UseFileCache, "");
    matrix->Inaccuracy = 0.5;
    matrix->OptimizeFrames = true;
    return true;
  }
  void WriteObject(TfrxComponent* obj) override {
    auto* v = As<TfrxView>(obj);
    // Components that are not views are skipped, and the page background view is kept out of both
    // the picture and the grid.
    if (!v || v->Name() == "_pagebackground") return;
    // pages is raised only in EndPage, so while it is still zero the incoming views belong to the
    // first page.
    if (pages == 0) v->PaintView(canvas, 1, 1, 0, 0);
    matrix->PlaceView(v);
  }
  void EndPage(TfrxReportPage* p, int index) override {
    // The page is registered after its views have been placed, with the paper size scaled by
    // fr01cm, the margins and the page index; GetPage(0).Value, used below as the first page's
    // lower bound, comes from these calls.
    matrix->BeginMatrixPage(p->Orientation(), p->PaperWidth() * fr01cm, p->PaperHeight() * fr01cm,
                            p->LeftMargin, p->TopMargin, p->RightMargin, p->BottomMargin, p->MirrorMargins,
                            index);
    ++pages;
  }
  // The grid is built once, after all pages, so Cell, Placement and the row and column positions
  // are only meaningful once the export has finished.
  void EndDocument() override { matrix->BuildGrid(); }

  std::unique_ptr<TfrxIEMatrix> matrix;
  int pages = 0;
  TBitmap picture;
  TCanvas canvas;
};

TEST(MatrixInvoiceExport, FirstPageGrid) {
  // The process id keeps this database apart from other test runs that share the temporary folder.
  const std::string db = testing::TempDir() + "/matrix_invoice_" + std::to_string(::getpid()) + ".db";
  TfrxReport report;
  ASSERT_TRUE(testutil::PrepareExample(report, "invoice.fr3", db));
  TfrxPreviewPagesSource pages(ReportRuntimeOf(report).PreviewPages());
  MatrixFilter filter;
  ASSERT_TRUE(ExportPages(pages, &filter));
  // The database is needed only while the report is prepared and exported.
  std::remove(db.c_str());
  TfrxIEMatrix& m = *filter.matrix;
  // The invoice must run past one page, and the matrix must have registered exactly as many pages
  // as the preview holds.
  ASSERT_GT(m.PagesCount(), 1);
  EXPECT_EQ(m.PagesCount(), pages.PageCount());

  // Rows of the first page: the objects starting in each row, with column and span.
  std::ostringstream rows;
  int r = 0;
  // Rows are walked while their top lies above the first page's bound; the r + 1 bound stops
  // before the last grid line, which has no row below it. The loop leaves r at the first row of
  // page two.
  for (; r + 1 < m.Height() && m.GetYPosById(r) < m.GetPage(0).Value; ++r) {
    std::string line;
    for (int x = 0; x + 1 < m.Width(); ++x) {
      const int i = m.Cell(x, r);
      if (i < 0) continue;
      const TfrxIEMObjectList& p = m.Placement(i);
      // An object covers several cells, but only its top-left cell starts a listing, so each
      // object appears once with its start column and its width in columns.
      if (p.X != x || p.Y != r) continue;
      line += " " + p.Obj->Name() + "@" + std::to_string(p.X) + "+" + std::to_string(p.DX);
    }
    // Rows where no object starts are left out; substr(1) drops the leading space.
    if (!line.empty()) rows << line.substr(1) << "\n";
  }
  // The second page starts below the first.
  EXPECT_GE(m.GetYPosById(r), m.GetPage(0).Value);
  EXPECT_EQ(rows.str(), R"(CompanyMemo@0+10
TitleMemo@0+7 PrintedMemo@7+3
TitleLine@0+10
CustomerMemo@0+10
NumberMemo@0+2 DateMemo@5+5
HeadCode@0+1 HeadName@1+2 HeadQty@3+3 HeadPrice@6+3 HeadAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
OrderTotalLabel@3+6 OrderTotal@9+1
OrderWords@0+10
NumberMemo@0+2 DateMemo@5+5
HeadCode@0+1 HeadName@1+2 HeadQty@3+3 HeadPrice@6+3 HeadAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
OrderTotalLabel@3+6 OrderTotal@9+1
OrderWords@0+10
NumberMemo@0+2 DateMemo@5+5
HeadCode@0+1 HeadName@1+2 HeadQty@3+3 HeadPrice@6+3 HeadAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
OrderTotalLabel@3+6 OrderTotal@9+1
OrderWords@0+10
NumberMemo@0+2 DateMemo@5+5
HeadCode@0+1 HeadName@1+2 HeadQty@3+3 HeadPrice@6+3 HeadAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
OrderTotalLabel@3+6 OrderTotal@9+1
OrderWords@0+10
NumberMemo@0+2 DateMemo@5+5
HeadCode@0+1 HeadName@1+2 HeadQty@3+3 HeadPrice@6+3 HeadAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
FooterCompany@0+4 PageNumbers@8+2
)");

  // A clear brush draws outlines only, so the painted views stay visible under the red cell
  // rectangles.
  filter.canvas.Brush.Style = TCanvasBrushStyle::Clear;
  filter.canvas.Pen.Color = clRed;
  for (int i = 0; i < m.ObjectsCount(); ++i) {
    const TfrxIEMObjectList& p = m.Placement(i);
    // Placements that no longer exist are skipped, as are those starting at or below the first
    // page's bound, since only the first page was painted.
    if (!p.Exists || m.GetYPosById(p.Y) >= m.GetPage(0).Value) continue;
    filter.canvas.Rectangle(int(m.GetXPosById(p.X)), int(m.GetYPosById(p.Y)),
                            int(m.GetXPosById(p.X + p.DX)) + 1, int(m.GetYPosById(p.Y + p.DY)) + 1);
  }
  // The picture is always written to the build folder; the reviewed copy in the source tree is
  // replaced only when LAPORA_UPDATE_REFERENCE is set, to any value.
  SaveFile(std::string(LAPORA_BINARY_DIR) + "/invoice_export_grid.png", EncodePng(filter.picture));
  if (std::getenv("LAPORA_UPDATE_REFERENCE"))
    SaveFile(LAPORA_SOURCE_DIR "/tests/export/matrix/data/invoice_export_grid.png",
             EncodePng(filter.picture));
}

}  // namespace
}  // namespace lapora
