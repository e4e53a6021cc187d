// TaskVerifier: checks finished downloads against the checksum their drive
// listed (the task's "checksum" label) and keeps each task's outcome for the
// downloads page. The outcome is reported beside the task's status and never
// changes it, and the file is always kept.
//
// Outcomes outlive the process through a journal (the application keeps it
// as a setting): each with the checksum it was checked against and the
// file's size and modification time at the check. At start-up an outcome
// counts again only while the task is still done with that checksum and
// its file unchanged; anything else shows as not checked.
//
// Threads: the engine's watcher threads only hand it task IDs (OnEvent,
// never blocking on a file); callers' threads read states and ask for
// checks; the files are read on one worker thread of its own, started when
// there is work and ended when there is none. mu_ guards states_, queue_,
// current_, running_, worker_ and journal_version_; cancel_ and stop_ are
// read by the worker between blocks. journal_mu_ serialises writes of the
// journal and guards journal_written_; it is taken only without mu_.
#pragma once

#include <atomic>
#include <cstdint>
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

  // Where outcomes are kept between runs: what was stored (a JSON object;
  // "" none) and how to store a newer one. No store: nothing is kept.
  struct Journal {
    std::string stored;
    std::function<void(const std::string&)> store;
  };

  // By default tasks are looked up in the process's engine.
  explicit TaskVerifier(Lookup lookup = {}, Journal journal = {});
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
  // What a finished check saw; kept in the journal.
  struct Seen {
    std::string checksum;  // the label checked against
    std::int64_t size = -1;
    std::int64_t mtime_ns = -1;
  };
  struct Outcome {
    State state = State::kChecking;
    Seen seen;
  };
  // Queues the task unless it is queued or being checked; mu_ held.
  void enqueueLocked(const std::string& id);
  void run();
  State check(const std::string& id, Seen& seen);
  // Outcomes of earlier runs that still describe their files.
  void restore(const std::string& stored);
  // Stores the finished outcomes; mu_ not held.
  void persist();

  Lookup lookup_;
  mutable std::mutex mu_;
  std::map<std::string, Outcome> states_;
  std::deque<std::string> queue_;
  std::string current_;  // the task being checked, "" when none
  bool running_ = false;
  std::thread worker_;
  std::atomic<bool> cancel_{false};  // the current task was deleted
  std::atomic<bool> stop_{false};
  Journal journal_;
  std::uint64_t journal_version_ = 0;  // bumped per picture taken; guarded by mu_
  std::mutex journal_mu_;
  std::uint64_t journal_written_ = 0;  // guarded by journal_mu_
};

}  // namespace corvel::service
