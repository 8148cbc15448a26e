// Helpers for tests that hand our files to readers we did not write.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../shell_run.h"

namespace lapora::testing_excel {

// A fresh folder under the system's temporary folder, removed at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag) {
    path_ = std::filesystem::temp_directory_path() / ("lapora_" + tag + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs a shell command and returns what it printed on standard output
// (standard error joined in); `status` receives the exit status.
inline std::string Shell(const std::string& command, int* status = nullptr) {
  return testutil::ShellOut(command, status);
}

// Debian's own interpreter, where the readers (olefile, xlrd...) are installed.
inline std::string Python() {
  return "/usr/bin/python3";
}

inline std::string Quote(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

}  // namespace lapora::testing_excel
