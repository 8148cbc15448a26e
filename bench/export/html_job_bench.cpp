// The whole job: the example listing with 100,000 products read from SQLite
// and written by the lapora binary through a job file, once to HTML and once
// to PDF, side by side. Wall time per run; peak resident memory of the child
// and the size of the document as counters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kProducts = 100000;

// A program folder with the binary, the listing template, one job file per
// format and a database of kProducts products.
const fs::path& Folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("lapora-html-job-bench-" + std::to_string(getpid()));
    fs::create_directories(d / "fr3");
    fs::create_directories(d / "output");
    fs::copy_file(LAPORA_EXE, d / "lapora", fs::copy_options::overwrite_existing);
    fs::copy_file(LAPORA_SOURCE_DIR "/examples/program/fr3/listing.fr3", d / "fr3/listing.fr3",
                  fs::copy_options::overwrite_existing);
    for (const char* format : {"HTML", "PDF"})
      std::ofstream(d / (std::string(format) + ".job"))
          << "ReportName=listing.fr3\nOutputType=" << format << "\nTitle=Daftar Produk\n";
    const std::string db = (d / "lapora_demo.db").string();
    std::string cmd = "python3 " LAPORA_SOURCE_DIR "/examples/make_db.py " + db + " > /dev/null && sqlite3 " +
                      db + " \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(kProducts) +
                      ") INSERT INTO products (id, code, name, category, unit, price, stock) "
                      "SELECT 1000 + i, printf('Q%06d', i), p.name || ' ' || i, p.category, p.unit, "
                      "p.price + i % 97, p.stock + i % 13 FROM n JOIN products p ON p.id = 1 + i % 150; "
                      "DELETE FROM products WHERE id < 1000;\"";
    if (std::system(cmd.c_str()) != 0) std::abort();
    return d;
  }();
  return dir;
}

// Runs the binary in the folder; answers its peak resident memory in KB.
long RunJob(const std::string& job, const std::string& output) {
  const std::string exe = (Folder() / "lapora").string();
  std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(job.c_str()),
                             const_cast<char*>(output.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, Folder().c_str());
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return ru.ru_maxrss;
}

void Job(benchmark::State& state, const std::string& format, const std::string& ext) {
  const fs::path dir = Folder();
  const std::string output = "listing." + ext;
  long rss = 0;
  for (auto _ : state) {
    fs::remove(dir / "output/listing.ok");
    rss = RunJob(format + ".job", output);
  }
  if (!fs::exists(dir / "output/listing.ok")) state.SkipWithError("the job did not end with its ok marker");
  state.counters["peak_rss_kb"] = double(rss);
  state.counters["bytes"] = double(fs::file_size(dir / "output" / output));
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
