// Set-up shared by the job benchmarks: the example listing's database grown
// to a given number of products, a program folder around the lapora binary,
// and running a child program (or a whole job) for its peak memory.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace lapora::bench {

namespace fs = std::filesystem;

// A new folder "<name>-<pid>" in the system's temporary folder.
inline fs::path MakeBenchFolder(const std::string& name) {
  fs::path d = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  fs::create_directories(d);
  return d;
}

// Writes the example database to path with `products` products (ids from
// 1001, names and prices varied from the example's 150).
inline void MakeListingDatabase(const fs::path& path, int products) {
  const std::string db = path.string();
  const std::string cmd = "python3 " LAPORA_SOURCE_DIR "/examples/make_db.py " + db +
                          " > /dev/null && sqlite3 " + db +
                          " \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                          std::to_string(products) +
                          ") INSERT INTO products (id, code, name, category, unit, price, stock) "
                          "SELECT 1000 + i, printf('Q%06d', i), p.name || ' ' || i, p.category, p.unit, "
                          "p.price + i % 97, p.stock + i % 13 FROM n JOIN products p ON p.id = 1 + i % 150; "
                          "DELETE FROM products WHERE id < 1000;\"";
  if (std::system(cmd.c_str()) != 0) std::abort();
}

// Makes dir a folder for the listing: fr3/listing.fr3, output/ and
// lapora_demo.db with `products` products.
inline void MakeListingFolder(const fs::path& dir, int products) {
  fs::create_directories(dir / "fr3");
  fs::create_directories(dir / "output");
  fs::copy_file(LAPORA_SOURCE_DIR "/examples/program/fr3/listing.fr3", dir / "fr3/listing.fr3",
                fs::copy_options::overwrite_existing);
  MakeListingDatabase(dir / "lapora_demo.db", products);
}

// Makes dir a program folder for the listing: the listing folder above and
// the binary exe as "lapora". Job files are the caller's.
inline void MakeListingProgramFolder(const fs::path& dir, const std::string& exe, int products) {
  MakeListingFolder(dir, products);
  fs::copy_file(exe, dir / "lapora", fs::copy_options::overwrite_existing);
}

// Runs a program (args[0], looked up on PATH when bare) in dir with its
// standard output thrown away; aborts unless it exits with 0. Answers the
// child's peak resident memory in KB.
inline long RunChild(const fs::path& dir, const std::vector<std::string>& args) {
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

// Runs the program folder's binary on `job` writing `output` once per
// iteration. Counters: the child's peak resident memory ("peak_rss_kb", KB)
// and the document's size ("bytes"); an error unless the last run ended
// with its ok marker.
inline void RunListingJob(benchmark::State& state, const fs::path& dir, const std::string& job,
                          const std::string& output) {
  const fs::path marker = dir / "output" / (fs::path(output).stem().string() + ".ok");
  long rss = 0;
  for (auto _ : state) {
    fs::remove(marker);
    rss = RunChild(dir, {(dir / "lapora").string(), job, output});
  }
  if (!fs::exists(marker)) {
    state.SkipWithError("the job did not end with its ok marker");
    return;
  }
  state.counters["peak_rss_kb"] = double(rss);
  state.counters["bytes"] = double(fs::file_size(dir / "output" / output));
}

}  // namespace lapora::bench
