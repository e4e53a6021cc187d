// Recorder: an engine listener for tests. It records every event but
// "progress" (which is only counted) and lets the test wait for a condition
// on them. mu_ guards the records; the engine calls it from its threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "norvane/download/task.h"

namespace corvel::testing {

class Recorder {
 public:
  void operator()(const ::norvane::download::Event& e) {
    std::lock_guard lock(mu_);
    if (e.Key == ::norvane::download::kEventKeyProgress) {
      ++progress_[e.Task->ID];
    } else {
      log_.push_back({e.Key, e.Task->ID, e.Err ? e.Err->message : ""});
    }
    cv_.notify_all();
  }
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), done);
  }
  bool WaitCount(const std::string& key, const std::string& id, int n) {
    return WaitFor([&] { return countLocked(key, id) >= n; });
  }
  int Count(const std::string& key, const std::string& id) {
    std::lock_guard lock(mu_);
    return countLocked(key, id);
  }
  // Keys raised for one task, in order; errors carry their text.
  std::vector<std::string> Keys(const std::string& id) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : log_) {
      if (e.id == id) out.push_back(e.err.empty() ? e.key : e.key + ":" + e.err);
    }
    return out;
  }
  int Progress(const std::string& id) {
    std::lock_guard lock(mu_);
    return progress_[id];
  }

 private:
  struct Entry {
    std::string key, id, err;
  };
  int countLocked(const std::string& key, const std::string& id) {
    if (key == ::norvane::download::kEventKeyProgress) return progress_[id];
    int n = 0;
    for (const auto& e : log_) n += e.key == key && e.id == id;
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Entry> log_;
  std::map<std::string, int> progress_;
};

}  // namespace corvel::testing
