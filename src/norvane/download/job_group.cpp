/*
 * Runs each job on its own thread and collects the ended ones whenever another is started. Every
 * thread is paired with a flag shared with its job, which tells Go what it can join without a long
 * wait.
 */
#include "norvane/download/job_group.h"

#include <pthread.h>

#include <utility>

namespace norvane::download {

void JobGroup::Go(std::function<void()> job) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::vector<Job> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (it->done->load(std::memory_order_acquire)) {
        finished.push_back(std::move(*it));
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
    jobs_.push_back(Job{std::thread([job = std::move(job), done] {
                          // Named for profiles; it would otherwise carry the
                          // name of whichever thread started it.
                          ::pthread_setname_np(::pthread_self(), "norvane-job");
                          job();
                          done->store(true, std::memory_order_release);
                        }),
                        done});
  }
  // Joined after mu_ is released, so other callers are not held up.
  for (auto& f : finished) f.thread.join();
}

void JobGroup::Join() {
  for (;;) {
    std::vector<Job> running;
    {
      std::lock_guard lock(mu_);
      if (jobs_.empty()) return;
      // Taken out under the lock but joined without it: a running job that calls Go needs mu_, and
      // the loop then picks up what it added.
      running.swap(jobs_);
    }
    for (auto& j : running) j.thread.join();
  }
}

}  // namespace norvane::download
