#include "norvane/util/rate_limiter.h"

#include <algorithm>

namespace norvane::util {
namespace {

// What may be taken at once after a quiet spell: a twentieth of a second of
// the rate, but at least one read's worth so a slow limit still moves.
double Burst(std::int64_t rate) { return std::max<double>(static_cast<double>(rate) / 20, 16384); }

}  // namespace

void RateLimiter::SetRate(std::int64_t bytes_per_second) {
  std::lock_guard lock(mu_);
  rate_ = std::max<std::int64_t>(bytes_per_second, 0);
  tokens_ = 0;
  last_ = Clock::now();
  limited_.store(rate_ > 0, std::memory_order_release);
  epoch_.fetch_add(1, std::memory_order_acq_rel);
}

std::int64_t RateLimiter::Rate() const {
  std::lock_guard lock(mu_);
  return rate_;
}

RateLimiter::Clock::time_point RateLimiter::Take(std::int64_t n, Clock::time_point now) {
  if (!limited_.load(std::memory_order_acquire)) return now;  // the common case, lock-free
  std::lock_guard lock(mu_);
  if (rate_ <= 0) return now;
  if (now > last_) {
    const double earned =
        std::chrono::duration<double>(now - last_).count() * static_cast<double>(rate_);
    tokens_ = std::min(tokens_ + earned, Burst(rate_));
    last_ = now;
  }
  tokens_ -= static_cast<double>(n);
  if (tokens_ >= 0) return now;
  const double wait_s = -tokens_ / static_cast<double>(rate_);
  return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait_s));
}

RateLimiter& GlobalDownloadLimiter() {
  static RateLimiter limiter;
  return limiter;
}

}  // namespace norvane::util
