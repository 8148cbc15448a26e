// A pseudo-terminal for tests of what is shown only on a terminal (the
// export progress line): the work writes to the terminal's slave end, and
// what it wrote is read back from the master end.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace lapora::testutil {

// Calls `work` with the descriptor of a fresh terminal and returns all it
// wrote there. A terminal that cannot be opened fails the test.
inline std::string OnPseudoTerminal(const std::function<void(int fd)>& work) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return {};
  }
  int slave = -1;
  if (grantpt(master) != 0 || unlockpt(master) != 0 ||
      (slave = open(ptsname(master), O_RDWR | O_NOCTTY)) < 0) {
    ADD_FAILURE() << "pseudo-terminal cannot be opened";
    close(master);
    return {};
  }
  work(slave);
  close(slave);
  fcntl(master, F_SETFL, O_NONBLOCK);
  std::string shown;
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<std::size_t>(n));
  close(master);
  return shown;
}

}  // namespace lapora::testutil
