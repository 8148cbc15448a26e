// Progress of a long export in a program without windows: one line on
// standard error, "Exporting page N", rewritten in place, and only when
// standard error is a terminal, so that callers' logs stay clean.
#pragma once

#include <string>

namespace lapora {

class TfrxExportProgress {
 public:
  // Nothing is shown unless `enabled` and the progress descriptor is a terminal.
  explicit TfrxExportProgress(bool enabled);
  ~TfrxExportProgress();
  TfrxExportProgress(const TfrxExportProgress&) = delete;
  TfrxExportProgress& operator=(const TfrxExportProgress&) = delete;

  void Page(int number);
  // Any other step of the export, e.g. "Packing entry 3 of 12".
  void Show(const std::string& text);
  // Clears the line; later calls do nothing.
  void Stop();

 private:
  int fd_ = -1;  // -1: silent
  bool shown_ = false;
};

// The descriptor progress goes to (standard error unless a test says otherwise).
int ExportProgressFd();
void SetExportProgressFd(int fd);

}  // namespace lapora
