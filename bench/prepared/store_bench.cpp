// The prepared pages store under a listing's load: pages of 50 printed
// bands with 6 memos each are appended with the file cache on, then every
// page is built back once, as a writer reads it (the page cache emptied
// after each page). Reports the time per object (appended and built once)
// and the process's peak resident memory after the run; run the benchmark
// alone (--benchmark_filter) for the peak of one page count in a fresh
// process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <memory>
#include <string>

#include "model/bands.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "prepared/preview_pages.h"

namespace {

using namespace lapora;

struct Running : TfrxPreviewPagesEngine {
  bool running = true;
  bool IsRunning() const override { return running; }
  bool IsFinalPass() const override { return true; }
};

// This thread's processor time in seconds: the machine may be shared, so
// the phases are timed by the work done rather than by the wall clock.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double PeakRssMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

constexpr int kBandsPerPage = 50;
constexpr int kMemosPerBand = 6;

void BM_StoreListing(benchmark::State& state) {
  const int pageCount = static_cast<int>(state.range(0));
  double objects = 0, appendSeconds = 0, buildSeconds = 0;
  for (auto _ : state) {
    TfrxReport report;
    report.EngineOptions()->UseFileCache = true;
    auto* page = new TfrxReportPage(&report);
    page->SetName("Page1");
    auto* band = new TfrxMasterData(page);
    band->SetName("MasterData1");
    band->SetBounds(0, 0, 718, 18.89765);
    TfrxMemoView* memos[kMemosPerBand];
    for (int i = 0; i < kMemosPerBand; ++i) {
      auto* m = new TfrxMemoView(band);
      m->SetName("Memo" + std::to_string(i + 1));
      m->SetBounds(i * 118, 0, 110, 18.89765);
      m->Frame()->Typ = 15;
      m->SetText(u"[Orders.\"Field\"]");
      memos[i] = m;
    }
    TfrxPreviewPages pages(&report);
    Running engine;
    pages.Engine = &engine;
    pages.PrepareStore();
    pages.RegisterSourcePage(page);
    std::u16string text;
    int row = 0;
    const double t0 = CpuSeconds();
    for (int p = 0; p < pageCount; ++p) {
      pages.AppendPage(page);
      for (int b = 0; b < kBandsPerPage; ++b, ++row) {
        band->SetTop(b * 20.0);
        for (int i = 0; i < kMemosPerBand; ++i) {
          text = u"Row " + std::u16string(1, static_cast<char16_t>(u'0' + row % 10)) + u" value " +
                 std::u16string(1, static_cast<char16_t>(u'A' + i));
          memos[i]->Memo.assign(1, text);
        }
        pages.AppendObject(band);
      }
    }
    pages.FinishPreparation();
    engine.running = false;
    const double t1 = CpuSeconds();
    std::size_t seen = 0;
    for (int p = 0; p < pages.PageCount(); ++p) {
      TfrxReportPage* got = pages.InstantiatePage(p);
      seen += got->Objects().size();
      pages.ClearCache();
    }
    benchmark::DoNotOptimize(seen);
    const double t2 = CpuSeconds();
    appendSeconds += t1 - t0;
    buildSeconds += t2 - t1;
    objects += static_cast<double>(pageCount) * kBandsPerPage * (1 + kMemosPerBand);
  }
  state.counters["per_object"] =
      benchmark::Counter(objects, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Processor time per object of each phase, in microseconds.
  state.counters["append_us"] = appendSeconds / objects * 1e6;
  state.counters["build_us"] = buildSeconds / objects * 1e6;
  state.counters["peak_rss_MB"] = PeakRssMB();
}
BENCHMARK(BM_StoreListing)->Arg(2000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
