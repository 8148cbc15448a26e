// The XLSX writer alone: a listing of 100,000 rows × 10 memos (2,000 pages
// of 50 rows) written through the writer protocol and the layout matrix,
// side by side with libxlsxwriter writing the same strings in its
// constant-memory mode. Each benchmark reports the process's peak resident
// memory ("peak_MB") and how much it grew while the benchmark ran
// ("grew_MB"); run them one per process (--benchmark_filter) for clean
// memory figures.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/strings.h"
#include "export/ooxml/xlsx_export.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"

#ifdef HAVE_XLSXWRITER
extern "C" int xlsxwriter_listing(const char* path, int rows, int cols);
#endif

namespace {

using namespace lapora;

constexpr int kRowsPerPage = 50, kPages = 2000, kCols = 10;

std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

double PeakMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

void BM_LaporaXlsxWriter(benchmark::State& state) {
  TfrxReport report;
  auto* page = new TfrxReportPage(&report);
  page->UpdateDimensions();
  std::vector<TfrxMemoView*> memos;
  for (int r = 0; r < kRowsPerPage; ++r)
    for (int c = 0; c < kCols; ++c) {
      auto* m = new TfrxMemoView(page);
      m->SetBounds(20 + c * 70, 40 + r * 20, 70, 20);
      memos.push_back(m);
    }
  const std::string path = TempPath("lapora_bench.xlsx");
  char text[64];
  const double before = PeakMB();
  double placing = 0, ending = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    TfrxXLSXExport x;
    x.ShowDialog = false;
    x.ShowProgress = false;
    x.FileName = path;
    x.Report = &report;
    x.BeginDocument();
    for (int p = 0; p < kPages; ++p) {
      x.BeginPage(page, p);
      for (int r = 0; r < kRowsPerPage; ++r)
        for (int c = 0; c < kCols; ++c) {
          const int row = p * kRowsPerPage + r;
          std::snprintf(text, sizeof text, "Row %d item %d value %d", row, c, (row * 13 + c) % 1000);
          TfrxMemoView* m = memos[std::size_t(r * kCols + c)];
          m->Memo.assign(1, Utf8ToUtf16(text));
          x.WriteObject(m);
        }
      x.EndPage(page, p);
    }
    const auto t1 = Clock::now();
    x.EndDocument();
    x.CommitOutput();
    placing += std::chrono::duration<double>(t1 - t0).count();
    ending += std::chrono::duration<double>(Clock::now() - t1).count();
  }
  // Wall seconds spent placing the objects into the matrix, and in the
  // end (grid, sheets, styles, strings, zip).
  state.counters["place_s"] = placing / double(state.iterations());
  state.counters["end_s"] = ending / double(state.iterations());
  state.counters["bytes"] = double(std::filesystem::file_size(path));
  state.counters["peak_MB"] = PeakMB();
  state.counters["grew_MB"] = PeakMB() - before;
  // LAPORA_BENCH_KEEP names where to keep the workbook (to compare outputs).
  if (const char* keep = std::getenv("LAPORA_BENCH_KEEP"))
    std::filesystem::copy_file(path, keep, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove(path);
}
BENCHMARK(BM_LaporaXlsxWriter)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

#ifdef HAVE_XLSXWRITER
void BM_LibxlsxwriterPeer(benchmark::State& state) {
  const std::string path = TempPath("xlsxwriter_bench.xlsx");
  const double before = PeakMB();
  for (auto _ : state)
    if (xlsxwriter_listing(path.c_str(), kRowsPerPage * kPages, kCols) != 0)
      state.SkipWithError("write failed");
  state.counters["bytes"] = double(std::filesystem::file_size(path));
  state.counters["peak_MB"] = PeakMB();
  state.counters["grew_MB"] = PeakMB() - before;
  std::filesystem::remove(path);
}
BENCHMARK(BM_LibxlsxwriterPeer)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
#endif

}  // namespace
