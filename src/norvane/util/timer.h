// Timer: a pausable stopwatch that sums the time a task spends running.
//
// Owned by one task; the task's start, pause and refresh work may run on
// different threads, so mu_ guards both fields.
#pragma once

#include <cstdint>
#include <mutex>

namespace norvane::util {

class Timer {
 public:
  // Nanoseconds since the Unix epoch; replaceable for tests.
  using Clock = std::int64_t (*)();
  static std::int64_t SystemNanos();

  // A timer that was never started, with `used` nanoseconds already
  // accumulated (a task restored from the store keeps its running time).
  explicit Timer(std::int64_t used = 0, Clock clock = &SystemNanos) : used_(used), clock_(clock) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void Start();
  // Adds the time since the last Start. Pausing a timer that is not running
  // (never started, or already paused) adds nothing.
  void Pause();
  // Accumulated nanoseconds, plus the current run while running.
  [[nodiscard]] std::int64_t Used() const;

 private:
  mutable std::mutex mu_;  // guards t_ and used_
  std::int64_t t_ = 0;     // start of the current run; 0 while not running
  std::int64_t used_;
  const Clock clock_;
};

}  // namespace norvane::util
