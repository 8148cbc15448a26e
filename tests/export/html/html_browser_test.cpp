// The example listing, prepared by the band engine over the example
// database, written by the HTML writer and opened in a real browser
// (headless Chromium). The browser's screenshot is compared with the page
// rasterizer's picture of page 1 of the same prepared report.
//
// How the two are compared: the HTML table starts at the body margin and
// rows are written about 1/1.03 of their height (rounded to whole pixels),
// so the rasterized page is mapped onto the screenshot (the top-left corners
// of their ink aligned, heights divided by the vertical scale between 1 and
// 1.08 that fits best); both are then averaged over 8 × 8 pixel blocks in
// grey and the blocks compared. A block counts as different when the
// averages differ by more than 48 of 255. Measured on Debian 12 with
// Chromium 156 (best scale 1.055): 0.11 % of blocks differ, mean block
// difference 5.8 (font hinting and row rounding); page 2 of the same
// report against the same screenshot: 7.7 % and 18.1. The test allows
// 1.5 % and 9 for page 1 and asks that page 2 stays well apart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../example_report.h"
#include "engine/band_engine.h"
#include "engine/report_runtime.h"
#include "export/html/html_export.h"
#include "export/raster_export.h"
#include "export/report_export.h"
#include "model/report.h"
#include "platform/picture.h"

namespace lapora {
namespace {

namespace fs = std::filesystem;

using testutil::ReadFile;

std::string Chromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}

struct Ink {
  int Left = 0, Top = 0;
};

int Grey(TColor c) {
  return (int(c & 0xFF) * 30 + int((c >> 8) & 0xFF) * 59 + int((c >> 16) & 0xFF) * 11) / 100;
}

// Top-left corner of everything darker than light grey.
Ink InkBox(const TBitmap& b) {
  Ink ink{b.Width(), b.Height()};
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (Grey(b.Color(x, y)) < 160) {
        ink.Left = std::min(ink.Left, x);
        ink.Top = std::min(ink.Top, y);
      }
  return ink;
}

struct Difference {
  double DifferentBlocks = 0;  // fraction of 8 × 8 blocks
  double MeanBlock = 0;        // mean absolute difference of block averages
};

// The page mapped onto the screenshot as the HTML lays it out, compared
// block by block over the page's height (down to `bottom` on the page).
Difference CompareAt(const TBitmap& page, const TBitmap& shot, int bottom, double scale) {
  const Ink pi = InkBox(page), si = InkBox(shot);
  const int w = std::min(page.Width() - pi.Left, shot.Width() - si.Left);
  const int h = std::min(int((bottom - pi.Top) / scale), shot.Height() - si.Top);
  constexpr int kBlock = 8;
  int blocks = 0, different = 0;
  double sum = 0;
  for (int by = 0; by + kBlock <= h; by += kBlock) {
    for (int bx = 0; bx + kBlock <= w; bx += kBlock) {
      int a = 0, b = 0;
      for (int y = by; y < by + kBlock; ++y) {
        const int py = std::min(page.Height() - 1, pi.Top + int(std::lround(y * scale)));
        for (int x = bx; x < bx + kBlock; ++x) {
          a += Grey(page.Color(pi.Left + x, py));
          b += Grey(shot.Color(si.Left + x, si.Top + y));
        }
      }
      const double d = std::abs(a - b) / double(kBlock * kBlock);
      sum += d;
      ++blocks;
      if (d > 48) ++different;
    }
  }
  return {blocks ? double(different) / blocks : 1.0, blocks ? sum / blocks : 255.0};
}

// Rows are rounded after the division, so the page is compared at the
// vertical scale between 1 and 1.08 that fits best.
Difference Compare(const TBitmap& page, const TBitmap& shot, int bottom, double* bestScale = nullptr) {
  Difference best{1.0, 255.0};
  for (double scale = 1.0; scale <= 1.0801; scale += 0.0025) {
    const Difference d = CompareAt(page, shot, bottom, scale);
    if (d.MeanBlock < best.MeanBlock) {
      best = d;
      if (bestScale) *bestScale = scale;
    }
  }
  return best;
}

class ListingInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("html_browser_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ListingInBrowser, LooksLikeTheRasterizedPage) {
  const std::string chromium = Chromium();
  if (chromium.empty())
    GTEST_SKIP() << "Chromium is not installed (Debian package \"chromium\"; scripts/setup.sh installs it): "
                    "the browser check of the HTML writer is skipped";

  TfrxReport report;
  ASSERT_TRUE(testutil::PrepareExample(report, "listing.fr3", (dir_ / "demo.db").string()));
  ReportRuntime& rt = ReportRuntimeOf(report);
  ASSERT_GE(rt.PreviewPages().PageCount(), 2);

  TfrxHTMLExport html;
  html.ShowDialog = false;
  html.ShowProgress = false;
  html.FileName = (dir_ / "listing.html").string();
  ASSERT_TRUE(ExportPages(rt.PreviewPages(), &html));
  const std::string doc = ReadFile(dir_ / "listing.html");
  ASSERT_NE(doc.find("Kategori: Alat Tulis"), std::string::npos);
  // Every file the document refers to exists.
  const std::regex re("(?:src|background)=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), re); it != std::sregex_iterator(); ++it)
    EXPECT_TRUE(fs::exists(dir_ / (*it)[1].str())) << (*it)[1];

  TfrxRasterExport raster;
  raster.ShowDialog = false;
  raster.ShowProgress = false;
  raster.SaveFiles = false;
  raster.KeepPages = true;
  raster.PageNumbers = "1-2";
  ASSERT_TRUE(ExportPages(rt.PreviewPages(), &raster));
  ASSERT_EQ(raster.Pages().size(), 2u);
  const TBitmap& page1 = raster.Pages()[0];

  const fs::path shotPath = dir_ / "shot.png";
  const std::string cmd =
      "timeout 120 " + chromium +
      " --headless --no-sandbox --disable-gpu --hide-scrollbars --force-device-scale-factor=1"
      " --user-data-dir='" +
      (dir_ / "profile").string() + "' --window-size=" + std::to_string(page1.Width()) + "," +
      std::to_string(page1.Height()) + " --screenshot='" + shotPath.string() + "' 'file://" +
      (dir_ / "listing.html").string() + "' > '" + (dir_ / "chromium.log").string() + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadFile(dir_ / "chromium.log");
  const std::string png = ReadFile(shotPath);
  const TBitmap shot = DecodePng(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  ASSERT_EQ(shot.Width(), page1.Width());

  // Page 1 down to its last printed line (the page footer).
  int bottom = page1.Height() - 1;
  while (bottom > 0) {
    bool ink = false;
    for (int x = 0; x < page1.Width() && !ink; ++x) ink = Grey(page1.Color(x, bottom)) < 160;
    if (ink) break;
    --bottom;
  }
  double scale = 0;
  const Difference same = Compare(page1, shot, bottom + 1, &scale);
  const Difference other = Compare(raster.Pages()[1], shot, bottom + 1);
  std::printf(
      "page 1 (scale %.4f): %.2f %% of blocks differ, mean block difference %.2f; page 2: %.2f %%, %.2f\n",
      scale, same.DifferentBlocks * 100, same.MeanBlock, other.DifferentBlocks * 100, other.MeanBlock);
  EXPECT_LT(same.DifferentBlocks, 0.015);
  EXPECT_LT(same.MeanBlock, 9.0);
  // The measure tells pages apart.
  EXPECT_GT(other.DifferentBlocks, 0.04);
  EXPECT_GT(other.MeanBlock, 1.5 * same.MeanBlock);
  if (::testing::Test::HasFailure() || std::getenv("LAPORA_KEEP_SCREENSHOT")) {
    fs::copy_file(shotPath, fs::path(LAPORA_BINARY_DIR) / "listing_html_screenshot.png",
                  fs::copy_options::overwrite_existing);
    SaveFile((fs::path(LAPORA_BINARY_DIR) / "listing_page1.png").string(), EncodePng(page1));
  }
}

}  // namespace
}  // namespace lapora
