// Prompt wake-ups for the threads that answer the pages: the calling
// thread asks the scheduler for a short time slice. On a busy machine a
// thread that wakes with a shorter slice than the one running takes the
// CPU at once instead of waiting out that thread's slice (several
// milliseconds for a compiler or a download's transfer); its share of the
// CPU does not change. Kernels before 6.12 take the request and ignore it.
#pragma once

#include <chrono>

#include "norvane/base/error.h"

namespace corvel::shell {

// For the calling thread; its policy and nice value stay as they are.
// Threads under a real-time policy are left alone.
[[nodiscard]] norvane::Status RequestShortSlice(std::chrono::microseconds slice);

}  // namespace corvel::shell
