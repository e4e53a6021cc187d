// TaskRuntime: the engine's per-task state that is never stored — the task's
// locks, its stopwatch, its speed samples and its line of background work.
//
// Locks, in the order they may be taken (after the engine lock):
//   saveLock   — serialises the saves of one task, so a later save is never
//                overwritten by an earlier one, and no save follows a delete;
//   statusLock — guards the task's Status, UpdatedAt, Progress, the engine's
//                writes to its Meta, its fetcher and manager pointers, its
//                Started flag and the samples;
// and apart from them the work turn (workMu guards the two counters):
// background start and pause work of the task runs one at a time, in the
// order the engine decided on it, so a pause that follows a start waits for
// the start to finish (a plain mutex would let the later job win the race).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "norvane/util/timer.h"

namespace norvane::download {

struct TaskRuntime {
  explicit TaskRuntime(std::int64_t used = 0) : timer(used) {}

  std::mutex saveLock;
  std::mutex statusLock;

  // A place in the line of background work, taken when the work is decided.
  std::uint64_t TakeTurn() {
    std::lock_guard lock(workMu);
    return workNext++;
  }
  // Blocks until every earlier work has ended; pair with EndTurn.
  void WaitTurn(std::uint64_t turn) {
    std::unique_lock lock(workMu);
    workCv.wait(lock, [&] { return workServing == turn; });
  }
  void EndTurn() {
    {
      std::lock_guard lock(workMu);
      ++workServing;
    }
    workCv.notify_all();
  }
  // True when no earlier work is pending: that turn is next in line.
  bool IsNext(std::uint64_t turn) {
    std::lock_guard lock(workMu);
    return workServing == turn;
  }
  // Blocks until the work of that turn has ended, or the deadline passed;
  // true when it ended.
  template <class Clock, class Duration>
  bool WaitEnded(std::uint64_t turn, std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(workMu);
    return workCv.wait_until(lock, deadline, [&] { return workServing > turn; });
  }

  util::Timer timer;
  // Bytes moved per refresh interval, newest last.
  std::deque<std::int64_t> speedArr;
  std::deque<std::int64_t> uploadSpeedArr;
  // While the fetcher resolves a task created without a resource, it writes
  // the shared meta; readers then show the name the task had before.
  bool resolving = false;
  std::string resolvingName;

  // When the task's link was last renewed without the user (statusLock).
  std::optional<std::chrono::steady_clock::time_point> lastRefresh;

  // Cleared under the engine lock when the task leaves the task list; no
  // save is written after that.
  std::atomic<bool> listed{true};
  // Running or uploading: what the refresh loop looks at. Written with the
  // status (under statusLock), read without it to skip idle tasks cheaply.
  std::atomic<bool> active{false};

 private:
  std::mutex workMu;
  std::condition_variable workCv;
  std::uint64_t workNext = 0;
  std::uint64_t workServing = 0;
};

}  // namespace norvane::download
