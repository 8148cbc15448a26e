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
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#ifdef HAVE_HPDF
extern "C" long haru_listing(const char* path, int pages, int rows, int cols);
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A program folder with the binary, the listing template, a job file and a
// database of `products` products (made once per count).
fs::path Folder(int products) {
  static std::map<int, fs::path> dirs;
  fs::path& dir = dirs[products];
  if (dir.empty()) {
    fs::path d = fs::temp_directory_path() /
                 ("lapora-pdf-job-bench-" + std::to_string(getpid()) + "-" + std::to_string(products));
    fs::create_directories(d / "fr3");
    fs::create_directories(d / "output");
    fs::copy_file(LAPORA_EXE, d / "lapora", fs::copy_options::overwrite_existing);
    fs::copy_file(LAPORA_SOURCE_DIR "/examples/program/fr3/listing.fr3", d / "fr3/listing.fr3",
                  fs::copy_options::overwrite_existing);
    std::ofstream(d / "listing.job") << "ReportName=listing.fr3\nOutputType=PDF\nTitle=Daftar Produk\n";
    const std::string db = (d / "lapora_demo.db").string();
    std::string cmd = "python3 " LAPORA_SOURCE_DIR "/examples/make_db.py " + db + " > /dev/null && sqlite3 " +
                      db + " \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(products) +
                      ") INSERT INTO products (id, code, name, category, unit, price, stock) "
                      "SELECT 1000 + i, printf('Q%06d', i), p.name || ' ' || i, p.category, p.unit, "
                      "p.price + i % 97, p.stock + i % 13 FROM n JOIN products p ON p.id = 1 + i % 150; "
                      "DELETE FROM products WHERE id < 1000;\"";
    if (std::system(cmd.c_str()) != 0) std::abort();
    dir = d;
  }
  return dir;
}

// Runs a program in the folder; answers its peak resident memory in KB.
long RunChild(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return ru.ru_maxrss;
}

void BM_LaporaListingJobToPdf(benchmark::State& state) {
  const fs::path dir = Folder(int(state.range(0)));
  long rss = 0;
  for (auto _ : state) rss = RunChild(dir, {(dir / "lapora").string(), "listing.job", "listing.pdf"});
  if (!fs::exists(dir / "output/listing.ok")) state.SkipWithError("the job did not end with its ok marker");
  state.counters["peak_rss_kb"] = double(rss);
  state.counters["bytes"] = double(fs::file_size(dir / "output/listing.pdf"));
}
BENCHMARK(BM_LaporaListingJobToPdf)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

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
BENCHMARK(BM_LibharuSameTexts)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
#endif

}  // namespace
