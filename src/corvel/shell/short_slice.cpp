#include "corvel/shell/short_slice.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace corvel::shell {
namespace {

// The kernel's struct sched_attr in its first version (the C library has
// neither the calls nor the type; the kernel's header clashes with
// <sched.h>).
struct SchedAttr {
  std::uint32_t size = sizeof(SchedAttr);
  std::uint32_t policy = 0;
  std::uint64_t flags = 0;
  std::int32_t nice = 0;
  std::uint32_t priority = 0;
  std::uint64_t runtime = 0;  // for the fair policies: the slice asked for, in ns
  std::uint64_t deadline = 0;
  std::uint64_t period = 0;
};
static_assert(sizeof(SchedAttr) == 48);

constexpr std::uint64_t kResetOnFork = 0x01;  // SCHED_FLAG_RESET_ON_FORK

std::unexpected<norvane::Error> Errno(const char* call) {
  return norvane::Fail(std::string(call) + ": " + std::strerror(errno), norvane::ErrorKind::kIo);
}

}  // namespace

norvane::Status RequestShortSlice(std::chrono::microseconds slice) {
  SchedAttr attr;
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) {
    return Errno("sched_getattr");
  }
  if (attr.policy != SCHED_OTHER && attr.policy != SCHED_BATCH) return norvane::Ok();
  attr.size = sizeof attr;
  attr.runtime = static_cast<std::uint64_t>(std::chrono::nanoseconds(slice).count());
  // Threads this one starts (a download's transfer, a check) take the
  // default slice, not this one.
  attr.flags = kResetOnFork;
  if (::syscall(SYS_sched_setattr, 0, &attr, 0) != 0) {
    return Errno("sched_setattr");
  }
  return norvane::Ok();
}

}  // namespace corvel::shell
