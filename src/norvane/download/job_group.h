// JobGroup: background jobs of the engine, each on a thread of its own, that
// can all be waited for. Finished threads are joined as new jobs come, so the
// group holds only the jobs that still run. Safe from any thread; mu_ guards
// jobs_. A job may start further jobs; Join waits for those too.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace norvane::download {

class JobGroup {
 public:
  JobGroup() = default;
  JobGroup(const JobGroup&) = delete;
  JobGroup& operator=(const JobGroup&) = delete;
  ~JobGroup() { Join(); }

  void Go(std::function<void()> job);
  // Waits until every job, including those started meanwhile, has ended.
  // Must not be called from a job of this group.
  void Join();

 private:
  struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::vector<Job> jobs_;
};

}  // namespace norvane::download
