/*
 * Totals running time by keeping the start reading of the current run and folding it into the sum
 * when the run ends.
 */
#include "norvane/util/timer.h"

#include <chrono>

namespace norvane::util {

std::int64_t Timer::SystemNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Timer::Start() {
  std::lock_guard lock(mu_);
  t_ = clock_();
}

void Timer::Pause() {
  std::lock_guard lock(mu_);
  // Without this, an idle Pause would add the whole clock reading.
  if (t_ == 0) return;
  used_ += clock_() - t_;
  t_ = 0;
}

std::int64_t Timer::Used() const {
  std::lock_guard lock(mu_);
  return t_ == 0 ? used_ : used_ + (clock_() - t_);
}

}  // namespace norvane::util
