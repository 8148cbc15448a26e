// The example's invoice template, laid out as the band engine lays out one
// page (title, customer, order, three lines, totals, page footer), through
// the matrix with the HTML writer's tolerance. The grid is checked row by
// row; a picture of the page with the cell rectangles drawn over it is
// written to the build folder, and the reviewed copy of it is kept in
// tests/export/matrix/data/invoice_grid.png
// (LAPORA_UPDATE_REFERENCE=1 replaces that copy).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "export/export_matrix.h"
#include "model/bands.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "platform/canvas.h"
#include "platform/picture.h"

namespace lapora {
namespace {

TfrxBand* Band(TfrxReportPage* page, const char* name) {
  for (TfrxComponent* c : page->Objects())
    if (c->Name() == name) return As<TfrxBand>(c);
  return nullptr;
}

TEST(MatrixInvoice, GridOfOnePage) {
  TfrxReport report;
  ASSERT_TRUE(
      report.LoadFromFile(std::string(LAPORA_SOURCE_DIR) + "/examples/program/fr3/invoice.fr3", true));
  TfrxReportPage* page = nullptr;
  for (TfrxComponent* c : report.Objects())
    if (auto* p = As<TfrxReportPage>(c)) page = p;
  ASSERT_TRUE(page);
  // Exported pages carry their margins in the page's position.
  page->SetLeft(page->LeftMargin * fr01cm);
  page->SetTop(page->TopMargin * fr01cm);

  std::vector<TfrxView*> order;
  double y = 0;
  auto print = [&](const char* name) {
    TfrxBand* b = Band(page, name);
    ASSERT_TRUE(b) << name;
    b->SetTop(y);
    for (TfrxComponent* c : b->Objects())
      if (auto* v = As<TfrxView>(c)) order.push_back(v);
    y += b->Height();
  };
  TfrxIEMatrix m(false, "");
  m.Inaccuracy = 0.5;
  m.OptimizeFrames = true;
  auto place = [&] {
    for (TfrxView* v : order) m.PlaceView(v);
    order.clear();
  };
  print("ReportTitle1");
  print("GroupHeader1");
  print("MasterData1");
  place();
  for (int i = 0; i < 3; ++i) {
    print("DetailData1");
    place();
  }
  print("Footer1");
  print("GroupFooter1");
  print("ReportSummary1");
  place();
  y = page->PaperHeight() * fr01cm - (page->TopMargin + page->BottomMargin) * fr01cm - 24;
  print("PageFooter1");
  place();

  // The page picture, painted before the grid is built (building cuts objects).
  TBitmap picture(int(page->PaperWidth() * fr01cm), int(page->PaperHeight() * fr01cm));
  TCanvas canvas(picture);
  for (const char* name : {"ReportTitle1", "GroupHeader1", "MasterData1", "Footer1", "GroupFooter1",
                           "ReportSummary1", "PageFooter1"})
    for (TfrxComponent* c : Band(page, name)->Objects())
      if (auto* v = As<TfrxView>(c)) v->PaintView(canvas, 1, 1, 0, 0);
  m.BuildGrid();

  std::ostringstream rows;
  for (int r = 0; r + 1 < m.Height(); ++r) {
    rows << r << ":";
    for (int x = 0; x + 1 < m.Width(); ++x) {
      const int i = m.Cell(x, r);
      if (i < 0) continue;
      const TfrxIEMObjectList& p = m.Placement(i);
      if (p.X != x || p.Y != r) continue;
      rows << " " << p.Obj->Name() << "@" << p.X << "+" << p.DX;
      if (p.DY > 1) rows << "x" << p.DY;
    }
    rows << "\n";
  }
  EXPECT_EQ(rows.str(), R"(0: CompanyMemo@0+10
1:
2: TitleMemo@0+7 PrintedMemo@7+3
3:
4: TitleLine@0+10
5: CustomerMemo@0+10
6:
7: NumberMemo@0+2 DateMemo@5+5
8:
9: HeadCode@0+1 HeadName@1+2 HeadQty@3+3 HeadPrice@6+3 HeadAmount@9+1
10:
11: LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
12: LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
13: LineCode@0+1 LineName@1+2 LineQty@3+3 LinePrice@6+3 LineAmount@9+1
14: OrderTotalLabel@3+6 OrderTotal@9+1
15:
16: OrderWords@0+10
17:
18: CustomerTotalLabel@2+7 CustomerTotal@9+1
19:
20: GrandTotalLabel@2+7 GrandTotal@9+1
21:
22: FooterCompany@0+4 PageNumbers@8+2
)");

  // The cells over the page.
  canvas.Brush.Style = TCanvasBrushStyle::Clear;
  canvas.Pen.Color = clRed;
  for (int i = 0; i < m.ObjectsCount(); ++i) {
    const TfrxIEMObjectList& p = m.Placement(i);
    if (!p.Exists) continue;
    canvas.Rectangle(int(m.GetXPosById(p.X)), int(m.GetYPosById(p.Y)), int(m.GetXPosById(p.X + p.DX)) + 1,
                     int(m.GetYPosById(p.Y + p.DY)) + 1);
  }
  SaveFile(std::string(LAPORA_BINARY_DIR) + "/invoice_grid_actual.png", EncodePng(picture));
  if (std::getenv("LAPORA_UPDATE_REFERENCE"))
    SaveFile(std::string(LAPORA_SOURCE_DIR) + "/tests/export/matrix/data/invoice_grid.png",
             EncodePng(picture));
}

}  // namespace
}  // namespace lapora
