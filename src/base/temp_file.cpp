/*
 * Creates uniquely named temporary files, and reads or writes whole byte ranges at fixed offsets,
 * retrying after interrupted or short transfers.
 */
#include "base/temp_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/error.h"

namespace lapora {

std::string CreateTempFile(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string folder = dir;
  // A missing or non-folder dir falls back to the system folder, and /tmp is used when that lookup
  // fails too.
  if (folder.empty() || !fs::is_directory(folder, ec)) folder = fs::temp_directory_path(ec).string();
  if (folder.empty()) folder = "/tmp";
  if (folder.back() != '/') folder += '/';
  std::string path = folder + "frXXXXXX";
  // mkstemp rewrites the six X's in place and creates the file exclusively, so path must be a
  // writable buffer. The descriptor is closed at once and only the name is kept.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) throw EFileError("Cannot create temporary file in \"" + folder + "\"");
  ::close(fd);
  return path;
}

bool WriteAllAt(int fd, const void* data, std::size_t n, std::uint64_t at) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, off_t(at));
    if (w < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure so the loop cannot spin forever.
    if (w <= 0) return false;
    p += w;
    n -= std::size_t(w);
    at += std::uint64_t(w);
  }
  return true;
}

bool ReadAllAt(int fd, void* data, std::size_t n, std::uint64_t at) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, off_t(at));
    if (r < 0 && errno == EINTR) continue;
    // Zero bytes read means the file ended before n bytes.
    if (r <= 0) return false;
    p += r;
    n -= std::size_t(r);
    at += std::uint64_t(r);
  }
  return true;
}

}  // namespace lapora
