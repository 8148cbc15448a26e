/*
 * Reads the server env file as KEY=VALUE lines once per process and turns the PG, MY or FB entries
 * into connection settings, or into a skip reason when that server's host entry is absent.
 * TempDir, HeapInUse and FilesOpenIn give tests three more things: a scratch folder for this
 * process, the allocator's count of bytes in use, and a count of descriptors open in one folder,
 * read from /proc/self/fd. The env path and the parsed facts are function-local statics, so each
 * is computed on first use and never read again.
 */
#include "test_servers.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace lapora::testing {

namespace {

// LAPORA_TEST_SERVERS_ENV names the file itself; otherwise the file is servers.env in
// LAPORA_TEST_SERVERS_DIR, or in /tmp/lapora-test-servers when that variable is unset or empty.
const std::string& EnvPath() {
  static const std::string path = [] {
    const char* p = std::getenv("LAPORA_TEST_SERVERS_ENV");
    if (p && *p) return std::string(p);
    const char* d = std::getenv("LAPORA_TEST_SERVERS_DIR");
    return std::string(d && *d ? d : "/tmp/lapora-test-servers") + "/servers.env";
  }();
  return path;
}

const std::map<std::string, std::string>& Facts() {
  static const std::map<std::string, std::string> facts = [] {
    std::map<std::string, std::string> m;
    std::ifstream in(EnvPath());
    std::string line;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      // Splits at the first '=', so a value may contain '='. A repeated key keeps its last value,
      // lines without '=' are skipped, and a missing file gives an empty map.
      if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
  }();
  return facts;
}

}  // namespace

std::string ServerFact(const std::string& key) {
  auto it = Facts().find(key);
  return it == Facts().end() ? std::string() : it->second;
}

bool ServerSettings(const std::string& prefix, DbConnectionSettings& s, std::string& why) {
  static const std::map<std::string, const char*> kProtocols = {
      {"PG", "postgresql-8"}, {"MY", "mysql-5"}, {"FB", "firebird-2.1"}};
  if (ServerFact(prefix + "_HOST").empty()) {
    why =
        "no " + prefix + " test server listed in " + EnvPath() + " (scripts/test_servers.sh start runs them)";
    return false;
  }
  s = DbConnectionSettings{};
  // at throws for any prefix other than the three listed.
  s.protocol = kProtocols.at(prefix);
  s.host = ServerFact(prefix + "_HOST");
  // atoi gives 0 when the port entry is missing.
  s.port = std::atoi(ServerFact(prefix + "_PORT").c_str());
  s.database = ServerFact(prefix + "_DATABASE");
  s.user = ServerFact(prefix + "_USER");
  s.password = ServerFact(prefix + "_PASSWORD");
  return true;
}

std::string TempDir() {
  static const std::string dir = [] {
    // The process id in the name keeps parallel test programs apart, and remove_all clears a
    // folder left over under a reused id.
    auto d = std::filesystem::temp_directory_path() / ("lapora-db-tests-" + std::to_string(::getpid()));
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    // The exit handler runs after static strings are gone: keep a copy.
    static char path[4096];
    std::snprintf(path, sizeof path, "%s", d.c_str());
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    });
    return d.string();
  }();
  return dir;
}

std::size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  // Bytes handed out from the heap arenas plus those in separately mapped blocks.
  return m.uordblks + m.hblkhd;
}

int FilesOpenIn(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Symlink targets in /proc are absolute paths, so the folder is made canonical before parent
  // paths are compared.
  const fs::path want = fs::weakly_canonical(folder, ec);
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code ec2;
    const fs::path target = fs::read_symlink(e.path(), ec2);
    // A file without a name reads "<folder>/#<inode> (deleted)".
    if (!ec2 && target.is_absolute() && target.parent_path() == want) ++n;
  }
  return n;
}

}  // namespace lapora::testing

// The Firebird client keeps process-wide tables (big-number and character set
// converters) that it never frees; those are not leaks of this code.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfbclient.so\n";
}
