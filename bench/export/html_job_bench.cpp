// The whole job: the example listing with 100,000 products read from SQLite
// and written by the lapora binary through a job file, once to HTML and once
// to PDF, side by side. Wall time per run; peak resident memory of the child
// and the size of the document as counters.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/listing_job.h"

namespace {

namespace fs = std::filesystem;

constexpr int kProducts = 100000;

// A program folder with the binary, the listing template, one job file per
// format and a database of kProducts products.
const fs::path& Folder() {
  static const fs::path dir = [] {
    fs::path d = lapora::bench::MakeBenchFolder("lapora-html-job-bench");
    lapora::bench::MakeListingProgramFolder(d, LAPORA_EXE, kProducts);
    for (const char* format : {"HTML", "PDF"})
      std::ofstream(d / (std::string(format) + ".job"))
          << "ReportName=listing.fr3\nOutputType=" << format << "\nTitle=Daftar Produk\n";
    return d;
  }();
  return dir;
}

void Job(benchmark::State& state, const std::string& format, const std::string& ext) {
  lapora::bench::RunListingJob(state, Folder(), format + ".job", "listing." + ext);
}

void BM_ListingJobToHtml(benchmark::State& state) {
  Job(state, "HTML", "html");
}
void BM_ListingJobToPdf(benchmark::State& state) {
  Job(state, "PDF", "pdf");
}
BENCHMARK(BM_ListingJobToHtml)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ListingJobToPdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
