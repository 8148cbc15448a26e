/*
 * Writes one self-overwriting progress line to a process-wide descriptor, standard error unless
 * SetExportProgressFd replaces it. A TfrxExportProgress takes that descriptor at construction, and
 * only when it is enabled and the descriptor is a terminal. Page and Show rewrite the line. Stop,
 * which the destructor also runs, erases the line once if anything was shown and then silences the
 * object.
 */
#include "export/export_progress.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace lapora {
namespace {

int g_progressFd = STDERR_FILENO;

void WriteAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(fd, s.data() + done, s.size() - done);
    // A write interrupted by a signal is tried again, and a partial write carries on from the byte
    // where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a progress line is not worth failing an export for
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int ExportProgressFd() {
  return g_progressFd;
}

void SetExportProgressFd(int fd) {
  g_progressFd = fd;
}

TfrxExportProgress::TfrxExportProgress(bool enabled) {
  // The descriptor is read only here, so a later SetExportProgressFd does not redirect a progress
  // object that already exists.
  if (enabled && isatty(g_progressFd)) fd_ = g_progressFd;
}

TfrxExportProgress::~TfrxExportProgress() {
  Stop();
}

void TfrxExportProgress::Page(int number) {
  if (fd_ < 0) return;
  // Carriage return and erase-to-end-of-line: the line is rewritten in place.
  WriteAll(fd_, "\rExporting page " + std::to_string(number) + "\x1b[K");
  shown_ = true;
}

void TfrxExportProgress::Show(const std::string& text) {
  if (fd_ < 0) return;
  WriteAll(fd_, "\r" + text + "\x1b[K");
  shown_ = true;
}

void TfrxExportProgress::Stop() {
  if (fd_ >= 0 && shown_) WriteAll(fd_, "\r\x1b[K");
  fd_ = -1;
}

}  // namespace lapora
