// Painting a full A4 page at 300 dpi (2480 × 3508 pixels) covered with
// gradient-filled, framed views: milliseconds per page.
#include <benchmark/benchmark.h>

#include "platform/view_painting.h"

namespace {

using namespace lapora;

constexpr int kPageW = 2480, kPageH = 3508;

// Views of 20 × 10 mm (236 × 118 pixels at 300 dpi) with 2 mm gaps.
void PaintPage(TCanvas& c, bool mixed) {
  TFrameParams f;
  f.Typ = kFrameLeft | kFrameRight | kFrameTop | kFrameBottom;
  f.Width = 1;
  f.Color = clBlack;
  for (TFrameLineParams* l : {&f.LeftLine, &f.TopLine, &f.RightLine, &f.BottomLine}) *l = {clBlack, 1};
  const double scale = 300.0 / 96;  // report pixels to device pixels
  int k = 0;
  // Each view is 76 × 38 report pixels, stepped by 83 and 45 so that 7 pixels separate neighbours;
  // a row or column is placed only if its far edge fits the page at device scale. At scale 3.125:
  // (58 + 45n) · 3.125 < 3508 gives 24 rows, and (96 + 83m) · 3.125 < 2480 gives 9 columns, so 216
  // views.
  for (double top = 20; (top + 38) * scale < kPageH; top += 45)
    for (double left = 20; (left + 76) * scale < kPageW; left += 83, ++k) {
      // k counts views across the whole page, so every fifth view gets a drop shadow.
      f.DropShadow = k % 5 == 0;
      TDeviceRect d = PrepareDeviceRect(left, top, 76, 38, scale, scale, 0, 0, f);
      TRect fill = FillRectUnderFrame(d.X, d.Y, d.X1, d.Y1, scale, scale, f);
      // Without mixing, k % 2 alternates between kinds 0 and 1 only, which the label calls
      // horizontal and vertical.
      TGradientKind kind = mixed ? TGradientKind(k % 6) : TGradientKind(k % 2);
      PaintGradientFillRect(c, fill.Left, fill.Top, fill.Right, fill.Bottom, RGB(240, 120, k & 0xFF), clWhite, kind);
      // The frame is painted after the fill so that it lies on top of the gradient.
      PaintFrameRect(c, d.X, d.Y, d.X1, d.Y1, scale, scale, f);
    }
}

void BM_A4PageWarm(benchmark::State& state) {
  TBitmap page(kPageW, kPageH);
  for (auto _ : state) {
    // The bitmap is reused across iterations, so it is reset to white before each page.
    page.Fill(clWhite);
    TCanvas c(page);
    PaintPage(c, state.range(0) != 0);
    // Reading one row keeps the painted page observable, so the painting cannot be dropped.
    benchmark::DoNotOptimize(page.Row(100));
  }
  state.SetLabel(state.range(0) ? "all six gradient kinds" : "horizontal and vertical gradients");
}
BENCHMARK(BM_A4PageWarm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_A4PageCold(benchmark::State& state) {
  for (auto _ : state) {
    TBitmap page(kPageW, kPageH);  // fresh memory each page
    TCanvas c(page);
    PaintPage(c, state.range(0) != 0);
    benchmark::DoNotOptimize(page.Row(100));
  }
}
BENCHMARK(BM_A4PageCold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
