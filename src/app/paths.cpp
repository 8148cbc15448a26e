/*
 * Path helpers on POSIX calls: the executable's folder from /proc/self/exe, textual absolute-path
 * folding, file-name extraction and an existence test that rejects folders.
 */
#include "app/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace lapora {

std::string ExecutableFolder() {
  std::string buf(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink writes no terminating NUL, so exactly n bytes are taken; on failure the path is
  // empty, has no '/', and the current folder is used.
  std::string path = n > 0 ? buf.substr(0, static_cast<std::size_t>(n)) : std::string();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? ExpandFileName(".") + "/" : path.substr(0, slash + 1);
}

std::string ExpandFileName(std::string_view path) {
  if (path.empty()) return {};
  std::string full;
  if (path[0] != '/') {
    std::string cwd(4096, '\0');
    if (getcwd(cwd.data(), cwd.size())) full = cwd.c_str();
    full += '/';
  }
  full += path;
  // Folding is textual, so links are not resolved and ".." at the root is dropped. Example:
  // "/a/./b/../c//" gives "/a/c/".
  std::vector<std::string_view> parts;
  std::string_view rest = full;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const auto part : parts) {
    out += '/';
    out += part;
  }
  // A trailing separator keeps the path a folder, whose file-name part is empty.
  if (out.empty() || full.back() == '/') out += '/';
  return out;
}

std::string ExtractFileName(std::string_view path) {
  const std::size_t sep = path.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

bool FileExists(const std::string& path) {
  // A NUL would end the name early and find another file.
  if (path.find('\0') != std::string::npos) return false;
  struct stat st {};
  // stat follows symbolic links, so a link to a file counts as existing.
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace lapora
