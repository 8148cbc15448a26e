// The whole job in one process: the example listing with 100,000 products
// (six memos a row) read from SQLite, prepared by the engine and written as
// XLSX. Counters: seconds preparing and exporting, and the process's peak
// resident memory (run it in its own process for a clean figure).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/listing_job.h"
#include "engine/band_engine.h"
#include "engine/report_runtime.h"
#include "export/ooxml/xlsx_export.h"
#include "export/report_export.h"
#include "model/report.h"

namespace {

namespace fs = std::filesystem;
using namespace lapora;

constexpr int kProducts = 100000;

// The folder and its SQLite database of kProducts products are made once per process, on the first
// call, by the function-local static; removing the folder at the end of the benchmark does not
// reset it.
const fs::path& Folder() {
  static const fs::path dir = [] {
    fs::path d = lapora::bench::MakeBenchFolder("lapora-xlsx-job-bench");
    lapora::bench::MakeListingDatabase(d / "lapora_demo.db", kProducts);
    return d;
  }();
  return dir;
}

// Reads the example listing template and replaces the first occurrence of each pair: the relative
// database name becomes the absolute path of the benchmark's database (calling Folder() here
// creates it), and the [Title] placeholder becomes the listing title.
std::string Template() {
  std::ifstream f(LAPORA_SOURCE_DIR "/examples/program/fr3/listing.fr3");
  std::string xml((std::istreambuf_iterator<char>(f)), {});
  for (const auto& [from, to] : {std::pair<std::string, std::string>{
                                     "DatabaseName=\"lapora_demo.db\"",
                                     "DatabaseName=\"" + (Folder() / "lapora_demo.db").string() + "\""},
                                 {"[Title]", "Daftar Produk"}}) {
    const std::size_t at = xml.find(from);
    // A template without either string aborts the run, so that it never goes on to time a report
    // that reads another database.
    if (at == std::string::npos) std::abort();
    xml.replace(at, from.size(), to);
  }
  return xml;
}

// ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives megabytes.
double PeakMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

void BM_ListingJobToXlsx(benchmark::State& state) {
  const std::string xml = Template();
  // Both engines are registered once, before the timed loop.
  RegisterReportEngine();
  RegisterLayoutEngine();
  using Clock = std::chrono::steady_clock;
  double preparing = 0, exporting = 0, pages = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    TfrxReport report;
    report.LoadFromString(xml);
    // simReThrow makes preparation errors throw out of the run rather than being swallowed.
    report.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
    ReportRuntime& rt = ReportRuntimeOf(report);
    // The number-spelling functions the job runner adds (their words do not matter here).
    rt.AddFunction("function TerbilangId(N : Double; WithCurr : boolean = True) : String", "Terbilang");
    rt.AddFunction("function TerbilangEn(N : Double; WithCurr : boolean = True) : String;", "Terbilang");
    // Every script call of a user function answers the same word, so the spelled-out numbers cost
    // no real work.
    rt.OnUserFunction = [](std::string_view, std::span<const Variant>) { return Variant("words"); };
    if (!rt.PrepareReport()) state.SkipWithError("prepare failed");
    // The time from t0 to t1 covers parsing the template and preparing the pages; the time from t1
    // to t2 covers only the XLSX export.
    const auto t1 = Clock::now();
    TfrxXLSXExport x;
    x.ShowDialog = false;
    x.ShowProgress = false;
    x.FileName = (Folder() / "listing.xlsx").string();
    ExportPages(rt.PreviewPages(), &x);
    const auto t2 = Clock::now();
    preparing += std::chrono::duration<double>(t1 - t0).count();
    exporting += std::chrono::duration<double>(t2 - t1).count();
    pages = rt.PreviewPages().PageCount();
  }
  // With Iterations(1), n is 1 and each counter is the single run's figure.
  const double n = double(state.iterations());
  state.counters["prepare_s"] = preparing / n;
  state.counters["export_s"] = exporting / n;
  state.counters["pages"] = pages;
  state.counters["bytes"] = double(fs::file_size(Folder() / "listing.xlsx"));
  state.counters["peak_MB"] = PeakMB();
  // The folder is removed only after its workbook's size has been read.
  fs::remove_all(Folder());
}
BENCHMARK(BM_ListingJobToXlsx)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
