// The example listing with 100,000 products read from SQLite, prepared once,
// then written by the binary workbook writer and by the XLSX writer with the
// settings jobs use (file cache on). Each export runs in a forked child so
// that its peak resident memory is its own: counters "peak_rss_kb" (the
// child's peak, the prepared report included) and "export_rss_kb" (above
// what the prepared report already held); time per row as "us_per_row"
// (wall clock) and "cpu_us_per_row" (the child's user and system time, the
// steadier figure on a busy machine), both of the fastest iteration.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "app/data_module.h"
#include "app/report_job_report.h"
#include "app/writers.h"
#include "common/listing_job.h"
#include "engine/report_runtime.h"

namespace {

namespace fs = std::filesystem;
using namespace lapora;

constexpr int kProducts = 100000;

struct Prepared {
  fs::path dir;
  std::unique_ptr<ReportJobReport> report;
  std::unique_ptr<WriterRegistry> registry;
  std::unique_ptr<Tdm> dm;
  long rssKb = 0;
};

Prepared& Report() {
  static Prepared p = [] {
    Prepared r;
    r.dir = lapora::bench::MakeBenchFolder("lapora-biff-bench");
    lapora::bench::MakeListingFolder(r.dir, kProducts);
    RegisterReportEngine();
    const std::string root = r.dir.string() + "/";
    r.report = std::make_unique<ReportJobReport>(root);
    r.registry = std::make_unique<WriterRegistry>();
    RegisterBuiltInWriters(*r.registry);
    r.dm = std::make_unique<Tdm>(root, *r.report, *r.registry, std::cerr);
    r.dm->DataModuleCreate();
    r.report->SetProperty("EngineOptions.NewSilentMode", "simReThrow");
    r.report->LoadFromFile(root + "fr3/listing.fr3");
    r.report->SetJobVariable("Title", "'Daftar Produk'");
    r.report->PrepareReport();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    r.rssKb = ru.ru_maxrss;
    // The folder goes when the benchmark ends, unless LAPORA_BENCH_KEEP asks
    // to keep the written files (to compare them between builds).
    static const fs::path dir = r.dir;
    std::atexit([] {
      if (!std::getenv("LAPORA_BENCH_KEEP")) {
        std::error_code ec;
        fs::remove_all(dir, ec);
      } else {
        std::cerr << "files kept in " << dir.string() << "\n";
      }
    });
    return r;
  }();
  return p;
}

void RunWriter(benchmark::State& state, std::size_t writer, const char* file) {
  Prepared& p = Report();
  long rss = 0;
  // The fastest of the iterations: the machine may be busy with other work.
  double seconds = 1e30, cpu = 1e30;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      try {
        p.dm->ExportTo(writer, "listing.pdf");
      } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        _exit(1);
      }
      _exit(0);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(wall);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the export failed");
    rss = ru.ru_maxrss;
    seconds = std::min(seconds, wall);
    cpu = std::min(cpu, double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                            (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6);
  }
  state.counters["us_per_row"] = seconds * 1e6 / kProducts;
  state.counters["cpu_us_per_row"] = cpu * 1e6 / kProducts;
  state.counters["peak_rss_kb"] = double(rss);
  state.counters["export_rss_kb"] = double(rss - p.rssKb);
  state.counters["bytes"] = double(fs::file_size(p.dir / "output" / file));
}

void BM_ListingToXls(benchmark::State& state) {
  RunWriter(state, 2, "listing.xls");
}
void BM_ListingToXlsx(benchmark::State& state) {
  RunWriter(state, 8, "listing.xlsx");
}
BENCHMARK(BM_ListingToXls)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ListingToXlsx)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
