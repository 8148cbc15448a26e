#include "base/stack_guard.h"

#include <pthread.h>

#include <cstdint>

namespace lapora {

namespace {

// Lowest usable address of this thread's stack; 0 when it cannot be learnt,
// in which case no check is made (the callers' depth bounds still hold).
std::uintptr_t StackLimit() {
  thread_local std::uintptr_t limit = [] {
    std::uintptr_t low = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) low = reinterpret_cast<std::uintptr_t>(addr);
      pthread_attr_destroy(&attr);
    }
    return low;
  }();
  return limit;
}

}  // namespace

bool StackSpaceLow(std::size_t reserve) {
  const std::uintptr_t low = StackLimit();
  if (low == 0) return false;
  char here;
  const auto sp = reinterpret_cast<std::uintptr_t>(&here);
  return sp < low + reserve;
}

}  // namespace lapora
