#include "norvane/util/timer.h"

#include <gtest/gtest.h>

namespace norvane::util {
namespace {

std::int64_t g_now = 0;
std::int64_t FakeNow() { return g_now; }

TEST(TimerTest, SumsRunsAcrossPauses) {
  g_now = 1'000;
  Timer timer(0, &FakeNow);
  EXPECT_EQ(timer.Used(), 0);

  timer.Start();
  g_now += 50;
  EXPECT_EQ(timer.Used(), 50);
  timer.Pause();
  g_now += 1'000;  // paused time does not count
  EXPECT_EQ(timer.Used(), 50);

  timer.Start();
  g_now += 7;
  EXPECT_EQ(timer.Used(), 57);
  timer.Pause();
  EXPECT_EQ(timer.Used(), 57);
}

TEST(TimerTest, PauseWithoutRunningAddsNothing) {
  g_now = 1'700'000'000'000'000'000;
  Timer restored(300, &FakeNow);  // a task restored with 300 ns of running time
  restored.Pause();               // e.g. a waiting task being paused
  EXPECT_EQ(restored.Used(), 300);

  restored.Start();
  g_now += 5;
  restored.Pause();
  g_now += 5;
  restored.Pause();
  EXPECT_EQ(restored.Used(), 305);
}

TEST(TimerTest, RealClockAdvances) {
  Timer timer;
  timer.Start();
  const std::int64_t first = timer.Used();
  EXPECT_GE(first, 0);
  EXPECT_GE(timer.Used(), first);
}

}  // namespace
}  // namespace norvane::util
