/*
 * Checks the timer first against a hand-driven clock, where the expected sums are exact, then
 * against the system clock, where only bounds can be tested.
 */
#include "norvane/util/timer.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace norvane::util {
namespace {

// Timer takes a plain function pointer, which cannot carry state, so the fake time is a global
// that each test using it sets first.
std::int64_t g_now = 0;
std::int64_t FakeNow() { return g_now; }

TEST(TimerTest, SumsRunsAcrossPauses) {
  // Not 0, because a start reading of 0 would count as not running.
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

  // 300 + 5 = 305: the second Pause, 5 ns later, finds no run to add.
  restored.Start();
  g_now += 5;
  restored.Pause();
  g_now += 5;
  restored.Pause();
  EXPECT_EQ(restored.Used(), 305);
}

std::int64_t WallNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(TimerTest, RealClockIsNanosecondsSinceTheEpochAndARunningTimerFollowsIt) {
  const std::int64_t before = WallNanos();
  const std::int64_t read = Timer::SystemNanos();
  const std::int64_t after = WallNanos();
  EXPECT_GE(read, before);
  EXPECT_LE(read, after);

  // Waits on the clock itself, however busy the machine is.
  const auto wait_past = [](std::int64_t until) {
    // Ends the wait should the wall clock stall or be set back.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (WallNanos() <= until && std::chrono::steady_clock::now() < give_up)
      std::this_thread::yield();
  };
  Timer timer;
  timer.Start();
  // Read after Start, so the run began no later than this and Used covers at least the same 2 ms.
  const std::int64_t started = WallNanos();
  wait_past(started + 2'000'000);
  EXPECT_GE(timer.Used(), 2'000'000) << "a running timer counts the time that passed";
  timer.Pause();
  const std::int64_t used = timer.Used();
  wait_past(WallNanos() + 2'000'000);
  EXPECT_EQ(timer.Used(), used) << "a paused one does not";
}

}  // namespace
}  // namespace norvane::util
