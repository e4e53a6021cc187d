// RateLimiter: a byte budget per second shared by every connection that
// takes from it — one per task, and one for the whole engine. Bytes that
// already arrived are always charged, so the budget can go into debt; the
// caller then waits until the debt is paid, which staggers the connections
// in the order they overdrew. Safe from any thread; mu_ guards all state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace norvane::util {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateLimiter(std::int64_t bytes_per_second = 0) { SetRate(bytes_per_second); }

  // 0 (or less) lifts the limit. A change forgives any debt, so connections
  // held back under the old rate may go on at once.
  void SetRate(std::int64_t bytes_per_second);
  std::int64_t Rate() const;
  // Bumped by every SetRate: a waiter that saw another value re-checks.
  std::uint64_t Epoch() const { return epoch_.load(std::memory_order_acquire); }

  // Charges n bytes received at now; the time from which the next bytes
  // may be taken (now or earlier when the budget covers them).
  Clock::time_point Take(std::int64_t n, Clock::time_point now);

  // Connections taking from this limit right now: HTTP transfers count
  // theirs in and out, and the BitTorrent client weighs the share it asks
  // of the engine-wide limit against them.
  void Join(std::int64_t connections) {
    members_.fetch_add(connections, std::memory_order_relaxed);
  }
  void Leave(std::int64_t connections) {
    members_.fetch_sub(connections, std::memory_order_relaxed);
  }
  std::int64_t Members() const { return members_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex mu_;
  std::int64_t rate_ = 0;
  double tokens_ = 0;  // negative: a debt
  Clock::time_point last_{};
  std::atomic<std::uint64_t> epoch_{0};
  std::atomic<bool> limited_{false};  // rate_ > 0, read without the lock
  std::atomic<std::int64_t> members_{0};
};

// The engine-wide download limit every HTTP transfer takes from.
RateLimiter& GlobalDownloadLimiter();

}  // namespace norvane::util
