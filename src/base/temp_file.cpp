#include "base/temp_file.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/error.h"

namespace lapora {

std::string CreateTempFile(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string folder = dir;
  if (folder.empty() || !fs::is_directory(folder, ec)) folder = fs::temp_directory_path(ec).string();
  if (folder.empty()) folder = "/tmp";
  if (folder.back() != '/') folder += '/';
  std::string path = folder + "frXXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) throw EFileError("Cannot create temporary file in \"" + folder + "\"");
  ::close(fd);
  return path;
}

}  // namespace lapora
