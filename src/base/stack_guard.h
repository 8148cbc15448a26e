// How much of the calling thread's stack is left. Recursive readers of
// untrusted input (nested expressions, blocks, elements) check it so that a
// deeply nested input ends with an error instead of overflowing the stack,
// whatever the frame sizes of the build (sanitizer builds use far larger ones).
#pragma once

#include <cstddef>

namespace lapora {

// True when fewer than `reserve` bytes of the calling thread's stack remain
// below the caller's frame. Cheap: one comparison after the first call on a
// thread.
bool StackSpaceLow(std::size_t reserve = 256 * 1024);

}  // namespace lapora
