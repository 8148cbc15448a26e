// The whole job: the example listing with 10,000, 30,000 and 100,000
// products read from SQLite and written to PDF by the lapora binary through
// a job file, side by side with ReportLab's platypus laying out the same
// rows as a table with a repeated header and "Page N of M", and with libharu
// writing the same number of texts. Wall time per run; peak resident memory
// of the child as a counter (KB). Platypus grows much faster than linearly
// with the row count: it runs at 100,000 rows only when
// LAPORA_BENCH_PLATYPUS_FULL is set (it takes far longer than a quarter of
// an hour there).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/listing_job.h"

#ifdef HAVE_HPDF
extern "C" long haru_listing(const char* path, int pages, int rows, int cols);
#endif

namespace {

namespace fs = std::filesystem;
using lapora::bench::RunChild;

// A program folder with the binary, the listing template, a job file and a
// database of `products` products (made once per count).
fs::path Folder(int products) {
  static std::map<int, fs::path> dirs;
  fs::path& dir = dirs[products];
  if (dir.empty()) {
    fs::path d = lapora::bench::MakeBenchFolder("lapora-pdf-job-bench-" + std::to_string(products));
    lapora::bench::MakeListingProgramFolder(d, LAPORA_EXE, products);
    std::ofstream(d / "listing.job") << "ReportName=listing.fr3\nOutputType=PDF\nTitle=Daftar Produk\n";
    dir = d;
  }
  return dir;
}

// 10,000, 30,000 and 100,000 products, twice each, wall time in ms.
void ListingSizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
}

void BM_LaporaListingJobToPdf(benchmark::State& state) {
  lapora::bench::RunListingJob(state, Folder(int(state.range(0))), "listing.job", "listing.pdf");
}
BENCHMARK(BM_LaporaListingJobToPdf)->Apply(ListingSizes);

void BM_ReportlabPlatypusListing(benchmark::State& state) {
  const fs::path dir = Folder(int(state.range(0)));
  long rss = 0;
  for (auto _ : state)
    rss = RunChild(dir, {"/usr/bin/python3", LAPORA_SOURCE_DIR "/bench/export/listing_platypus.py",
                         (dir / "lapora_demo.db").string(), (dir / "platypus.pdf").string()});
  state.counters["peak_rss_kb"] = double(rss);
  state.counters["bytes"] = double(fs::file_size(dir / "platypus.pdf"));
}
BENCHMARK(BM_ReportlabPlatypusListing)
    ->Apply([](benchmark::internal::Benchmark* b) {
      b->Arg(10000)->Arg(30000);
      if (std::getenv("LAPORA_BENCH_PLATYPUS_FULL")) b->Arg(100000);
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

#ifdef HAVE_HPDF
// The same number of texts: a row of six cells per product on pages of 50
// rows.
void BM_LibharuSameTexts(benchmark::State& state) {
  const std::string path =
      (fs::temp_directory_path() / ("haru-" + std::to_string(getpid()) + ".pdf")).string();
  for (auto _ : state) haru_listing(path.c_str(), int(state.range(0)) / 50, 50, 6);
  state.counters["bytes"] = double(fs::file_size(path));
  fs::remove(path);
}
BENCHMARK(BM_LibharuSameTexts)->Apply(ListingSizes);
#endif

}  // namespace
