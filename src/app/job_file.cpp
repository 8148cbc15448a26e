#include "app/job_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"

namespace lapora {

bool JobLineReader::Next(JobLine& out) {
  const std::size_t n = text_.size();
  if (pos_ >= n) return false;
  std::size_t end = pos_;
  while (end < n && text_[end] != '\r' && text_[end] != '\n') ++end;
  const std::string_view line = text_.substr(pos_, end - pos_);
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos)
    out = {std::string_view(), line.empty() ? line : line.substr(1)};
  else
    out = {line.substr(0, eq), line.substr(eq + 1)};
  if (end < n && text_[end] == '\r') ++end;
  if (end < n && text_[end] == '\n') ++end;  // LF, or the LF of a CR LF pair
  pos_ = end;
  return true;
}

std::vector<JobLine> SplitJobLines(std::string_view text) {
  std::vector<JobLine> lines;
  JobLineReader reader(text);
  for (JobLine line; reader.Next(line);) lines.push_back(line);
  return lines;
}

std::string ReadJobFile(const std::string& path) {
  // Non-blocking open: a FIFO without a writer must not hang the job.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw EFileError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  const std::string too_large = "Cannot read file \"" + path + "\". The file is too large";
  struct stat st {};
  std::string data;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (static_cast<std::size_t>(st.st_size) > kMaxJobFileSize) throw EReadError(too_large);
    data.reserve(static_cast<std::size_t>(st.st_size));
  } else {
    // A pipe with a writer is read to its end, blocking as usual.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  // Read to the end rather than trusting the size: devices and pipes have none.
  char buf[1 << 16];
  for (;;) {
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw EReadError("Cannot read file \"" + path + "\". " + std::strerror(errno));
    }
    if (got == 0) break;
    if (data.size() + static_cast<std::size_t>(got) > kMaxJobFileSize) throw EReadError(too_large);
    data.append(buf, static_cast<std::size_t>(got));
  }
  if (data.starts_with("\xEF\xBB\xBF")) data.erase(0, 3);
  return data;
}

}  // namespace lapora
