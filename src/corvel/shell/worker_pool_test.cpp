/*
 * Checks how WorkerPool grows, shrinks and shuts down. The jobs of a Gate block until Open is
 * called, which holds the pool's threads busy and makes the number of jobs running at once visible
 * to the test.
 */
#include "corvel/shell/worker_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace corvel::shell {
namespace {

using namespace std::chrono_literals;

// Jobs that block until released, counting how many run at once.
class Gate {
 public:
  std::function<void()> Job() {
    return [this] {
      std::unique_lock lock(mu_);
      // Raised and compared under mu_, so peak_ keeps the largest number of jobs that were inside
      // at the same time.
      peak_ = std::max(peak_, ++running_);
      cv_.notify_all();
      cv_.wait(lock, [this] { return open_; });
      --running_;
      ++done_;
      cv_.notify_all();
    };
  }
  // True once n jobs run at the same time (waits at most 10 s).
  bool WaitRunning(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return running_ >= n; });
  }
  bool WaitDone(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return done_ >= n; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    // The gate stays open, so jobs that start later pass without blocking: of 10 jobs on 4
    // threads, the other 6 run straight through.
    open_ = true;
    cv_.notify_all();
  }
  int peak() {
    std::lock_guard lock(mu_);
    return peak_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0, peak_ = 0, done_ = 0;
  bool open_ = false;
};

bool WaitThreads(WorkerPool& pool, std::size_t n) {
  // Threads end on their own some time after the idle timeout, so the count is polled, up to 1000
  // times 10 ms or about 10 s.
  for (int i = 0; i < 1000 && pool.threads() != n; ++i) std::this_thread::sleep_for(10ms);
  return pool.threads() == n;
}

TEST(WorkerPoolTest, GrowsToTheBurstUpToItsLimitAndShrinksWhenIdle) {
  for (const std::size_t keep : {0u, 1u}) {
    WorkerPool pool({.max_threads = 4, .keep_idle = keep, .idle_timeout = 20ms});
    EXPECT_EQ(pool.threads(), 0u);
    Gate gate;
    for (int i = 0; i < 10; ++i) pool.Submit(gate.Job());
    ASSERT_TRUE(gate.WaitRunning(4));  // four at once, the rest wait their turn
    EXPECT_EQ(pool.threads(), 4u);
    gate.Open();
    ASSERT_TRUE(gate.WaitDone(10));
    EXPECT_EQ(gate.peak(), 4);
    // After 20 ms without work the 4 threads shrink to keep, which is 0 or 1.
    EXPECT_TRUE(WaitThreads(pool, keep)) << "keep_idle " << keep << ": " << pool.threads();

    // A quiet pool serves the next burst as well.
    Gate again;
    for (int i = 0; i < 3; ++i) pool.Submit(again.Job());
    ASSERT_TRUE(again.WaitRunning(3));
    again.Open();
    ASSERT_TRUE(again.WaitDone(3));
  }
}

TEST(WorkerPoolTest, ShutdownRunsWhatIsQueuedAndDropsLaterJobs) {
  std::atomic<int> ran{0};
  Gate gate;
  {
    WorkerPool pool({.max_threads = 1, .keep_idle = 1, .idle_timeout = 10s});
    pool.Submit(gate.Job());
    ASSERT_TRUE(gate.WaitRunning(1));
    // The only thread is held by the gate, so these 5 jobs queue up behind it.
    for (int i = 0; i < 5; ++i) pool.Submit([&] { ++ran; });
    // Shutdown joins the blocked worker, so another thread has to open the gate; the delay lets
    // Shutdown begin first.
    std::thread opener([&] {
      std::this_thread::sleep_for(50ms);
      gate.Open();
    });
    pool.Shutdown();
    opener.join();
    EXPECT_EQ(ran.load(), 5);
    EXPECT_EQ(pool.threads(), 0u);
    // Dropped, so ran is still 5 after the destructor has called Shutdown a second time.
    pool.Submit([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 5);
}

}  // namespace
}  // namespace corvel::shell
