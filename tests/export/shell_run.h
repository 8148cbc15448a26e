// Helpers of the writers' tests: run an outside reader through the shell and
// read files back whole.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace lapora::testutil {

struct ShellRun {
  int code = -1;
  std::string out;  // standard output and standard error together
};

inline ShellRun Shell(const std::string& cmd) {
  ShellRun r;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The same, for callers that want the output: `code` (when given) receives
// the exit status.
inline std::string ShellOut(const std::string& cmd, int* code = nullptr) {
  ShellRun r = Shell(cmd);
  if (code) *code = r.code;
  return std::move(r.out);
}

// LibreOffice converting `file` to `target` (its --convert-to argument) into
// folder `out`. Each conversion has a profile of its own in `out`: instances
// that share one (the user's default) hand their work to each other or fail
// when several run at once, as they do under a parallel test run.
inline ShellRun LibreOfficeConvert(const std::filesystem::path& file, const std::string& target,
                                   const std::filesystem::path& out) {
  return Shell("cd '" + out.string() + "' && soffice -env:UserInstallation=file://" +
               (out / "lo-profile").string() + " --headless --convert-to '" + target + "' --outdir '" +
               out.string() + "' '" + file.string() + "'");
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace lapora::testutil
