// The layout matrix on a listing the size of the example's product listing:
// 50 records of six memos per page plus page header, group headers and page
// footer (10^5 records: 2,000 pages, about 620,000 objects), placed page by
// page, the grid built, and every cell's object and text read back the way
// a writer reads them. Reported: time per object and the peak resident
// memory of the run (the process's peak is reset before each run), with the
// file cache on and off; three runs each, the median reported.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>

#include "export/export_matrix.h"
#include "model/bands.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"

namespace lapora {
namespace {

double PeakRssMb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

void ResetPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::u16string U(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

struct Listing {
  TfrxReport report;
  TfrxReportPage* page = new TfrxReportPage(&report);
  TfrxPageHeader* header = new TfrxPageHeader(page);
  TfrxGroupHeader* group = new TfrxGroupHeader(page);
  TfrxMasterData* data = new TfrxMasterData(page);
  TfrxPageFooter* footer = new TfrxPageFooter(page);
  std::vector<TfrxMemoView*> heads, cells;
  TfrxMemoView* category = nullptr;
  TfrxMemoView* pageNumbers = nullptr;

  Listing() {
    const double lefts[] = {0, 70, 330, 390, 500, 580}, widths[] = {70, 260, 60, 110, 80, 138.1107};
    for (int i = 0; i < 6; ++i) {
      auto make = [&](TfrxBand* band, double h) {
        auto* m = new TfrxMemoView(band);
        m->SetBounds(lefts[i], 0, widths[i], h);
        m->Frame()->Typ = 15;
        if (i >= 3) m->HAlign = TfrxHAlign::haRight;
        return m;
      };
      auto* h = make(header, 20);
      h->Font()->SetStyle(fsBold);
      h->SetColor(clSilver);
      h->SetText(U("Head " + std::to_string(i)));
      heads.push_back(h);
      cells.push_back(make(data, 18));
    }
    category = new TfrxMemoView(group);
    category->SetBounds(0, 4, 718.1107, 20);
    category->Font()->SetStyle(fsBold);
    pageNumbers = new TfrxMemoView(footer);
    pageNumbers->SetBounds(518.1107, 4, 200, 18);
    pageNumbers->HAlign = TfrxHAlign::haRight;
  }

  // Places the whole listing; answers the number of objects placed.
  std::int64_t Place(TfrxIEMatrix& m, int records) {
    const double top = 37.7953, bottom = 1085;  // 10 mm margins on A4
    int pageIndex = 0;
    double y = top;
    auto startPage = [&] {
      header->SetTop(y);
      for (auto* h : heads) m.PlaceView(h);
      y += 22;
    };
    auto endPage = [&] {
      footer->SetTop(bottom);
      pageNumbers->SetText(U("Page " + std::to_string(pageIndex + 1)));
      m.PlaceView(pageNumbers);
      m.BeginMatrixPage(TPrinterOrientation::poPortrait, 793.7, 1122.5, 10, 10, 10, 10, false, pageIndex++);
      y = top;
    };
    startPage();
    for (int r = 0; r < records; ++r) {
      if (y + 18 + 26 > bottom) {
        endPage();
        startPage();
      }
      if (r % 20 == 0) {
        group->SetTop(y);
        category->SetText(U("Category " + std::to_string(r / 20)));
        m.PlaceView(category);
        y += 26;
      }
      data->SetTop(y);
      const std::string n = std::to_string(r);
      cells[0]->SetText(U("P" + n));
      cells[1]->SetText(U("Product name number " + n));
      cells[2]->SetText(u"pcs");
      cells[3]->SetText(U("Rp. " + n + ".500,00"));
      cells[4]->SetText(U(std::to_string(r % 997)));
      cells[5]->SetText(U("Rp. " + std::to_string(r * 7) + ".000,00"));
      for (auto* c : cells) m.PlaceView(c);
      y += 18;
    }
    endPage();
    return m.ObjectsCount();
  }
};

void BM_ListingThroughMatrix(benchmark::State& state) {
  const int records = int(state.range(0));
  const bool cache = state.range(1) != 0;
  Listing listing;
  std::int64_t objects = 0, chars = 0;
  double peak = 0, seconds = 0, cpuSeconds = 0;
  for (auto _ : state) {
    ResetPeak();
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    TfrxIEMatrix m(cache, "");
    m.Inaccuracy = 0.5;
    objects = listing.Place(m, records);
    m.BuildGrid();
    // Read like a writer: every row's cells, each object's text once.
    chars = 0;
    for (int y = 0; y + 1 < m.Height(); ++y)
      for (int x = 0; x + 1 < m.Width(); ++x) {
        int px, py, dx, dy;
        const int i = m.Cell(x, y);
        if (i < 0) continue;
        m.GetObjectPos(i, px, py, dx, dy);
        if (px != x || py != y) continue;
        for (const auto& l : m.GetObjectById(i)->Memo()) chars += std::int64_t(l.size());
      }
    benchmark::DoNotOptimize(chars);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpuSeconds = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    peak = PeakRssMb();
  }
  state.counters["objects"] = double(objects);
  // Wall time and processor time: on a busy machine the second is the steadier.
  state.counters["ns_per_object"] = objects ? seconds * 1e9 / double(objects) : 0;
  state.counters["cpu_ns_per_object"] = objects ? cpuSeconds * 1e9 / double(objects) : 0;
  state.counters["peak_rss_MB"] = peak;
}

BENCHMARK(BM_ListingThroughMatrix)
    ->ArgNames({"records", "file_cache"})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lapora
