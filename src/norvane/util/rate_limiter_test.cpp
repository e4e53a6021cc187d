#include "norvane/util/rate_limiter.h"

#include <gtest/gtest.h>

namespace norvane::util {
namespace {

using namespace std::chrono_literals;
using Clock = RateLimiter::Clock;

TEST(RateLimiterTest, ChargesEveryByteAndSaysWhenTheDebtIsPaid) {
  RateLimiter l(1'000'000);  // 1 MB/s: burst 50 KB
  const auto t0 = Clock::now() + 1s;
  // A quiet second earns only the burst.
  EXPECT_EQ(l.Take(50'000, t0), t0);
  // 100 KB more is a debt of 100 ms.
  const auto ready = l.Take(100'000, t0);
  EXPECT_NEAR(std::chrono::duration<double>(ready - t0).count(), 0.1, 1e-6);
  // Another connection overdrawing meanwhile waits behind the first.
  const auto later = l.Take(100'000, t0 + 50ms);
  EXPECT_NEAR(std::chrono::duration<double>(later - t0).count(), 0.2, 1e-6);
  // Over a long run the bytes taken match the rate.
  auto now = later;
  std::int64_t taken = 0;
  const auto start = now;
  while (now < start + 10s) {
    now = l.Take(16'384, now);
    taken += 16'384;
  }
  EXPECT_NEAR(static_cast<double>(taken) / 10.0, 1'000'000, 1'000'000 * 0.01);
}

TEST(RateLimiterTest, NoLimitAndAChangeOfRateForgiveTheDebt) {
  RateLimiter none;
  const auto t0 = Clock::now();
  EXPECT_EQ(none.Take(1 << 30, t0), t0);

  RateLimiter l(1000);
  const auto epoch = l.Epoch();
  const auto far = l.Take(100'000, Clock::now());
  EXPECT_GT(far, Clock::now() + 50s);
  l.SetRate(0);
  EXPECT_NE(l.Epoch(), epoch);
  const auto now = Clock::now();
  EXPECT_EQ(l.Take(100'000, now), now);
  l.SetRate(-5);
  EXPECT_EQ(l.Rate(), 0);
}

}  // namespace
}  // namespace norvane::util
