// The page rasterizer: pages painted through the writer protocol, read back
// from the PNG files it writes (and compared with a kept reference image;
// LAPORA_UPDATE_REFERENCE=1 rewrites it after a deliberate change).
#include "export/raster_export.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/bands.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "platform/picture.h"

namespace lapora {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/lapora-raster-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

// A small prepared page made by hand: a tinted page with a frame, a title
// band with a framed memo, a data band with a filled shape, a diagonal line
// and an ellipse.
class HandPage : public TfrxExportPageSource {
 public:
  explicit HandPage(int count = 1) {
    report.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
    for (int i = 0; i < count; ++i) {
      auto* page = new TfrxReportPage(&report);
      page->SetPaperWidth(60);  // millimetres: a small card keeps the image small
      page->SetPaperHeight(40);
      page->LeftMargin = page->TopMargin = 5;
      page->RightMargin = page->BottomMargin = 5;
      page->MirrorMargins = true;
      page->SetColor(RGB(255, 250, 230));
      page->Frame()->Typ = ftLeft | ftRight | ftTop | ftBottom;
      page->Frame()->SetColor(RGB(0, 0, 160));

      auto* title = new TfrxReportTitle(page);
      title->SetBounds(0, 0, 189, 30);
      auto* memo = new TfrxMemoView(title);
      memo->SetBounds(4, 4, 120, 22);
      memo->SetColor(RGB(200, 230, 255));
      memo->Frame()->Typ = ftLeft | ftRight | ftTop | ftBottom;
      memo->Frame()->SetWidth(2);

      auto* data = new TfrxMasterData(page);
      data->SetBounds(0, 40, 189, 60);
      auto* shape = new TfrxShapeView(data);
      shape->SetBounds(4, 4, 50, 40);
      shape->SetColor(RGB(220, 40, 40));
      auto* ellipse = new TfrxShapeView(data);
      ellipse->Shape = TfrxShapeKind::skEllipse;
      ellipse->SetBounds(130, 4, 50, 40);
      ellipse->SetColor(RGB(40, 160, 40));
      auto* line = new TfrxLineView(data);
      line->Diagonal = true;
      line->SetBounds(60, 4, 60, 40);
      line->Frame()->SetWidth(3);
      pages.push_back(page);
    }
  }
  TfrxReport* Report() const override { return &report; }
  int PageCount() override { return static_cast<int>(pages.size()); }
  TfrxReportPage* InstantiatePage(int index) override { return pages[static_cast<std::size_t>(index)]; }

  mutable TfrxReport report;
  std::vector<TfrxReportPage*> pages;
};

TBitmap Load(const std::string& path) {
  TGraphic g = LoadGraphicFile(path);
  EXPECT_TRUE(g.Bitmap) << path;
  return g.Bitmap ? *g.Bitmap : TBitmap();
}

TEST(RasterExport, PaintsEachPageIntoItsOwnPng) {
  TempDir dir;
  HandPage src(2);
  TfrxRasterExport r;
  r.ShowDialog = false;
  r.DefaultPath = dir.path;
  r.FileName = "card.png";
  ASSERT_TRUE(ExportPages(src, &r));
  ASSERT_EQ(r.Files(), (std::vector<std::string>{dir.path + "/card-1.png", dir.path + "/card-2.png"}));

  const TBitmap p1 = Load(dir.path + "/card-1.png");
  // 60 × 40 mm at 96 dpi.
  ASSERT_EQ(p1.Width(), 227);
  ASSERT_EQ(p1.Height(), 151);
  const int m = 19;                                              // 5 mm margin: round(18.9)
  EXPECT_EQ(p1.Color(3, 3), clWhite);                            // paper outside the margins
  EXPECT_EQ(p1.Color(m + 2, m + 2), RGB(255, 250, 230));         // page colour inside
  EXPECT_EQ(p1.Color(m, m + 30), RGB(0, 0, 160));                // page frame on the left margin
  EXPECT_EQ(p1.Color(m + 30, m + 15), RGB(200, 230, 255));       // memo fill
  EXPECT_EQ(p1.Color(m + 30, m + 4), clBlack);                   // memo frame (2 px)
  EXPECT_EQ(p1.Color(m + 25, m + 40 + 20), RGB(220, 40, 40));    // rectangle
  EXPECT_EQ(p1.Color(m + 155, m + 40 + 24), RGB(40, 160, 40));   // ellipse centre
  EXPECT_EQ(p1.Color(m + 135, m + 40 + 6), RGB(255, 250, 230));  // ellipse corner stays page-coloured

  // The second page is a mirrored odd page: the same margins on both sides
  // here, so it looks the same.
  const TBitmap p2 = Load(dir.path + "/card-2.png");
  EXPECT_EQ(p2.Color(m + 25, m + 40 + 20), RGB(220, 40, 40));
}

TEST(RasterExport, ResolutionScalesThePage) {
  HandPage src;
  src.pages[0]->RightMargin = 15;  // an odd, mirrored page would start further right
  TfrxRasterExport r;
  r.ShowDialog = false;
  r.SaveFiles = false;
  r.KeepPages = true;
  r.Resolution = 192;
  ASSERT_TRUE(ExportPages(src, &r));
  ASSERT_EQ(r.Pages().size(), 1u);
  const TBitmap& p = r.Pages()[0];
  EXPECT_EQ(p.Width(), 454);
  EXPECT_EQ(p.Height(), 302);
  const int m = 38;  // 5 mm at 192 dpi
  EXPECT_EQ(p.Color(m + 50, m + 2 * (40 + 20)), RGB(220, 40, 40));
  EXPECT_TRUE(r.Files().empty());
}

TEST(RasterExport, BadResolutionAndFailedPagesLeaveNoFiles) {
  TempDir dir;
  HandPage src(3);
  TfrxRasterExport r;
  r.ShowDialog = false;
  r.FileName = dir.path + "/x.png";
  r.Resolution = 0;
  EXPECT_THROW(ExportPages(src, &r), Exception);
  EXPECT_TRUE(fs::is_empty(dir.path));

  // A page too large to paint fails the export after two pages were written:
  // those are removed again.
  src.pages[2]->SetPaperWidth(5000);
  src.pages[2]->SetPaperHeight(5000);
  r.Resolution = 300;
  EXPECT_THROW(ExportPages(src, &r), Exception);
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(RasterExport, HandBuiltPageMatchesTheKeptImage) {
  HandPage src;
  TfrxRasterExport r;
  r.ShowDialog = false;
  r.SaveFiles = false;
  r.KeepPages = true;
  r.Resolution = 144;
  ASSERT_TRUE(ExportPages(src, &r));
  const TBitmap& page = r.Pages().at(0);
  const std::string reference = std::string(LAPORA_SOURCE_DIR) + "/tests/export/data/hand_page.png";
  SaveFile(std::string(LAPORA_BINARY_DIR) + "/hand_page_actual.png", EncodePng(page));
  if (std::getenv("LAPORA_UPDATE_REFERENCE")) SaveFile(reference, EncodePng(page));
  const TBitmap ref = Load(reference);
  ASSERT_EQ(ref.Width(), page.Width());
  ASSERT_EQ(ref.Height(), page.Height());
  int differing = 0;
  for (int y = 0; y < page.Height(); ++y)
    for (int x = 0; x < page.Width(); ++x) differing += page.Color(x, y) != ref.Color(x, y);
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace lapora
