// TaskVerifier: checks finished downloads against the checksum their drive
// listed (the task's "checksum" label) and keeps each task's outcome for the
// downloads page. The outcome is reported beside the task's status and never
// changes it, and the file is always kept.
//
// Threads: the engine's watcher threads only hand it task IDs (OnEvent,
// never blocking on a file); callers' threads read states and ask for
// checks; the files are read on one worker thread of its own, started when
// there is work and ended when there is none. mu_ guards states_, queue_,
// current_, running_ and worker_; cancel_ and stop_ are read by the worker
// between blocks.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "norvane/download/downloader.h"

namespace corvel::service {

class TaskVerifier {
 public:
  using TaskView = norvane::download::Downloader::TaskView;
  // A task's figures by ID; none when the engine has no such task.
  using Lookup = std::function<std::optional<TaskView>(const std::string& id)>;
  enum class Start { kStarted, kNotFound, kNotDone, kNoChecksum };

  // By default tasks are looked up in the process's engine.
  explicit TaskVerifier(Lookup lookup = {});
  TaskVerifier(const TaskVerifier&) = delete;
  TaskVerifier& operator=(const TaskVerifier&) = delete;
  // Ends a check under way and waits for the worker.
  ~TaskVerifier();

  // The engine's events (start-up hands them over): a task that ends
  // "done" with a checksum is checked, a deleted one forgotten. The verifier
  // must outlive the engine's events (start-up keeps it until the process
  // ends).
  void OnEvent(const norvane::download::Event& e);

  // "" when the task has no usable checksum; else "pending" (not checked
  // since this process started), "checking", "ok" or "failed".
  std::string RowState(const TaskView& task) const;
  // Starts a check of a finished task with a checksum (again, if it was).
  Start Verify(const std::string& id);

 private:
  enum class State { kChecking, kOk, kFailed };
  // Queues the task unless it is queued or being checked; mu_ held.
  void enqueueLocked(const std::string& id);
  void run();
  State check(const std::string& id);

  Lookup lookup_;
  mutable std::mutex mu_;
  std::map<std::string, State> states_;
  std::deque<std::string> queue_;
  std::string current_;  // the task being checked, "" when none
  bool running_ = false;
  std::thread worker_;
  std::atomic<bool> cancel_{false};  // the current task was deleted
  std::atomic<bool> stop_{false};
};

}  // namespace corvel::service
