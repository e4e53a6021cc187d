// WorkerPool: runs submitted jobs in order of arrival on threads it starts
// only when a job finds no idle thread, up to max_threads; past that jobs
// wait their turn. A thread idle for idle_timeout ends unless it is one of
// the last keep_idle, so a quiet process holds next to no threads and a
// burst still gets up to max_threads at once. Slow bound methods thus never
// run on the window's main thread or the server's accepting thread.
// Submit may be called from any thread. mu_ guards every member but options_;
// the destructor (or Shutdown) lets queued jobs finish, then joins every
// thread it started.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace corvel::shell {

class WorkerPool {
 public:
  struct Options {
    std::size_t max_threads = 16;
    std::size_t keep_idle = 1;
    std::chrono::milliseconds idle_timeout{10'000};
    // The threads' name (at most 15 characters), so that profiles tell them
    // apart; none: the process's.
    const char* name = nullptr;
  };

  explicit WorkerPool(Options options);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> job);
  // Runs what is queued, then ends every thread; later jobs are dropped.
  void Shutdown();
  // Threads alive now (running a job or idle).
  std::size_t threads();

 private:
  using Handle = std::list<std::thread>::iterator;
  void Loop(Handle self);
  // Joins the threads that ended on their own; called without mu_ held.
  void JoinEnded(std::vector<std::thread> ended);

  const Options options_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> threads_;  // every thread started and not yet joined
  std::vector<Handle> ended_;       // threads that returned, to be joined
  std::size_t live_ = 0;            // threads not yet returned
  std::size_t idle_ = 0;            // threads waiting for a job
  bool stopping_ = false;
};

}  // namespace corvel::shell
