#include "corvel/shell/worker_pool.h"

#include <pthread.h>

#include <algorithm>

namespace corvel::shell {

namespace {

WorkerPool::Options AtLeastOneThread(WorkerPool::Options o) {
  o.max_threads = std::max<std::size_t>(o.max_threads, 1);
  return o;
}

}  // namespace

WorkerPool::WorkerPool(Options options) : options_(AtLeastOneThread(options)) {}

WorkerPool::~WorkerPool() { Shutdown(); }

void WorkerPool::Shutdown() {
  std::list<std::thread> all;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Threads only take themselves out of threads_ through ended_, which is
  // drained under mu_; once stopping_ is set no thread is started, so this
  // list is complete. A thread ending meanwhile is joined here just as well.
  {
    std::lock_guard lock(mu_);
    all.splice(all.end(), threads_);
    ended_.clear();
  }
  for (auto& t : all) {
    if (t.joinable()) t.join();
  }
}

void WorkerPool::Submit(std::function<void()> job) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    // Each queued job is taken by a distinct idle thread; start one more
    // only when the queue outnumbers them.
    if (jobs_.size() > idle_ && live_ < options_.max_threads) {
      threads_.emplace_front();
      const Handle self = threads_.begin();
      ++live_;
      *self = std::thread([this, self] { Loop(self); });
    }
    for (Handle h : ended_) {
      ended.push_back(std::move(*h));
      threads_.erase(h);
    }
    ended_.clear();
  }
  cv_.notify_one();
  JoinEnded(std::move(ended));
}

std::size_t WorkerPool::threads() {
  std::lock_guard lock(mu_);
  return live_;
}

void WorkerPool::JoinEnded(std::vector<std::thread> ended) {
  for (auto& t : ended) t.join();
}

void WorkerPool::Loop(Handle self) {
  if (options_.name) ::pthread_setname_np(::pthread_self(), options_.name);
  std::unique_lock lock(mu_);
  for (;;) {
    if (jobs_.empty() && !stopping_) {
      ++idle_;
      const bool woken =
          cv_.wait_for(lock, options_.idle_timeout, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (!woken && idle_ >= options_.keep_idle) break;  // enough others stay idle
      continue;
    }
    if (jobs_.empty()) break;  // stopping, nothing left to run
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // whatever the job holds is released outside mu_
    lock.lock();
  }
  --live_;
  if (!stopping_) ended_.push_back(self);
}

}  // namespace corvel::shell
