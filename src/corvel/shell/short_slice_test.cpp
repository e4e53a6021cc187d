#include "corvel/shell/short_slice.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace corvel::shell {
namespace {

// The calling thread's scheduling as the kernel reports it.
struct Sched {
  std::uint32_t size = sizeof(Sched);
  std::uint32_t policy = 0;
  std::uint64_t flags = 0;
  std::int32_t nice = 0;
  std::uint32_t priority = 0;
  std::uint64_t runtime = 0;  // the slice, on kernels that report one
  std::uint64_t deadline = 0;
  std::uint64_t period = 0;
};

Sched Current() {
  Sched s;
  EXPECT_EQ(::syscall(SYS_sched_getattr, 0, &s, sizeof s, 0), 0) << std::strerror(errno);
  return s;
}

// Each case runs on a thread of its own, set up as a user could have set up
// the process (a lower priority, the batch policy); the request must change
// the slice alone, and only for the thread that made it.
TEST(ShortSliceTest, ChangesOnlyTheCallersSlice) {
  struct Case {
    const char* name;
    int policy;
    int nice;
  };
  const Case cases[] = {
      {"default", SCHED_OTHER, 0},
      {"niced", SCHED_OTHER, 5},
      {"batch", SCHED_BATCH, 3},
  };
  constexpr std::chrono::microseconds kSlice{250};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread([&] {
      const sched_param none{};
      ASSERT_EQ(::sched_setscheduler(0, c.policy, &none), 0) << std::strerror(errno);
      ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), c.nice), 0);
      const Sched before = Current();
      ASSERT_TRUE(RequestShortSlice(kSlice).has_value());
      const Sched after = Current();
      EXPECT_EQ(after.policy, static_cast<std::uint32_t>(c.policy));
      EXPECT_EQ(after.nice, c.nice);
      // Kernels before 6.12 report no slice and ignore the request.
      if (before.runtime != 0) {
        EXPECT_EQ(after.runtime, 250'000u);
      }
      std::thread([&] {
        const Sched child = Current();
        EXPECT_EQ(child.policy, static_cast<std::uint32_t>(c.policy));
        EXPECT_EQ(child.nice, c.nice);
        EXPECT_EQ(child.runtime, before.runtime);
      }).join();
    }).join();
  }
}

}  // namespace
}  // namespace corvel::shell
