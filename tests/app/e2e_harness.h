// A temporary program folder holding a copy of the lapora binary (the program
// folder is the executable's folder), its fr3/ and output/ folders, and a way
// to run the binary and read back what it left.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lapora::e2e {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The first line of a job's error file.
inline const std::string kErrors = "The following error(s) have occured:\r\n";

// Text as an attribute value of a template: markup characters as entities,
// a line feed as CR LF (how templates store multi-line texts).
inline std::string XmlAttribute(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '&':
        o += "&amp;";
        break;
      case '"':
        o += "&quot;";
        break;
      case '\n':
        o += "&#13;&#10;";
        break;
      default:
        o += c;
    }
  }
  return o;
}

// Copies the example program's templates and jobs into a program folder and
// makes its SQLite database there; false when the database script fails.
inline bool CopyExampleProgram(const fs::path& root) {
  const fs::path src = LAPORA_SOURCE_DIR "/examples";
  for (const char* t : {"invoice.fr3", "listing.fr3"})
    fs::copy_file(src / "program/fr3" / t, root / "fr3" / t);
  for (const char* j : {"invoice.job", "listing.job"}) fs::copy_file(src / "program" / j, root / j);
  const std::string cmd =
      "python3 " + (src / "make_db.py").string() + " " + (root / "lapora_demo.db").string() + " > /dev/null";
  return std::system(cmd.c_str()) == 0;
}

struct RunResult {
  int exit_code = -1;  // -1: killed by a signal or timed out
  std::string out, err;
  double seconds = 0;
};

class ProgramFolder {
 public:
  ProgramFolder() {
    std::string tmpl = (fs::temp_directory_path() / "lapora-e2e-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    root_ = fs::canonical(tmpl);
    fs::copy_file(LAPORA_BINARY_DIR "/src/app/lapora", root_ / "lapora");
    fs::create_directory(root_ / "fr3");
    fs::create_directory(root_ / "output");
  }
  ~ProgramFolder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  const fs::path& Root() const { return root_; }
  std::string Folder() const { return root_.string() + "/"; }

  // Runs the binary with the program folder as current folder.
  RunResult Run(const std::vector<std::string>& args, int timeout_seconds = 120) const {
    RunResult r;
    const fs::path out_path = root_ / ".stdout", err_path = root_ / ".stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, root_.c_str());
    const std::string exe = (root_ / "lapora").string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return r;
    int status = 0;
    for (;;) {
      const pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) break;
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(timeout_seconds)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        status = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != -1 && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    r.out = ReadFile(out_path);
    r.err = ReadFile(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return r;
  }

  // Name -> content of every entry in output/ (folders show as "<dir>").
  std::map<std::string, std::string> Outputs() const {
    std::map<std::string, std::string> m;
    if (!fs::is_directory(root_ / "output")) return m;
    for (const auto& e : fs::directory_iterator(root_ / "output"))
      m[e.path().filename().string()] = e.is_directory() ? "<dir>" : ReadFile(e.path());
    return m;
  }

 private:
  fs::path root_;
};

}  // namespace lapora::e2e
