#include "corvel/service/task_verifier.h"

#include <algorithm>

#include "corvel/log/logger.h"
#include "corvel/service/checksum.h"
#include "norvane/rest/server.h"

namespace corvel::service {
namespace {

namespace nd = norvane::download;

std::optional<TaskVerifier::TaskView> EngineLookup(const std::string& id) {
  auto engine = norvane::rest::Engine();
  if (!engine) return std::nullopt;
  auto t = engine->GetTask(id);
  if (!t) return std::nullopt;
  return nd::Downloader::View(*t);
}

std::optional<Checksum> ChecksumOf(const TaskVerifier::TaskView& task) {
  const auto it = task.Labels.find(std::string(kChecksumLabel));
  if (it == task.Labels.end()) return std::nullopt;
  return ParseChecksumLabel(it->second);
}

}  // namespace

TaskVerifier::TaskVerifier(Lookup lookup)
    : lookup_(lookup ? std::move(lookup) : Lookup(EngineLookup)) {}

TaskVerifier::~TaskVerifier() {
  std::thread worker;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    cancel_ = true;
    queue_.clear();
    worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
}

void TaskVerifier::OnEvent(const nd::Event& e) {
  if (!e.Task) return;
  const std::string& id = e.Task->ID;
  if (e.Key == nd::kEventKeyDone) {
    if (!ChecksumOf(nd::Downloader::View(*e.Task))) return;
    std::lock_guard lock(mu_);
    states_.erase(id);
    enqueueLocked(id);
  } else if (e.Key == nd::kEventKeyDelete || e.Key == nd::kEventKeyStart) {
    // A deleted task, or one that downloads again: an earlier outcome no
    // longer describes its file.
    std::lock_guard lock(mu_);
    states_.erase(id);
    std::erase(queue_, id);
    if (current_ == id) cancel_ = true;
  }
}

std::string TaskVerifier::RowState(const TaskView& task) const {
  if (!ChecksumOf(task)) return "";
  std::lock_guard lock(mu_);
  const auto it = states_.find(task.ID);
  if (it == states_.end()) return "pending";
  switch (it->second) {
    case State::kChecking:
      return "checking";
    case State::kOk:
      return "ok";
    case State::kFailed:
      return "failed";
  }
  return "pending";
}

TaskVerifier::Start TaskVerifier::Verify(const std::string& id) {
  const auto task = lookup_(id);
  if (!task) return Start::kNotFound;
  if (task->Status != norvane::base::kStatusDone) return Start::kNotDone;
  if (!ChecksumOf(*task)) return Start::kNoChecksum;
  std::lock_guard lock(mu_);
  enqueueLocked(id);
  return Start::kStarted;
}

void TaskVerifier::enqueueLocked(const std::string& id) {
  // A check under way that was called off (the task downloads again) does
  // not stand for the one asked for now.
  if ((current_ == id && !cancel_) || std::ranges::find(queue_, id) != queue_.end()) return;
  states_[id] = State::kChecking;
  queue_.push_back(id);
  if (running_) return;
  // The previous worker found the queue empty and is ending (or has ended).
  if (worker_.joinable()) worker_.join();
  running_ = true;
  worker_ = std::thread([this] { run(); });
}

void TaskVerifier::run() {
  for (;;) {
    std::string id;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty() || stop_) {
        running_ = false;
        return;
      }
      id = std::move(queue_.front());
      queue_.pop_front();
      current_ = id;
      cancel_ = false;
    }
    const State outcome = check(id);
    std::lock_guard lock(mu_);
    current_.clear();
    if (cancel_ || stop_) {
      // Deleted, downloading again, or no longer finished: no outcome, and
      // no "checking" left behind unless a new check is queued.
      const auto it = states_.find(id);
      if (it != states_.end() && it->second == State::kChecking &&
          std::ranges::find(queue_, id) == queue_.end()) {
        states_.erase(it);
      }
      continue;
    }
    states_[id] = outcome;
  }
}

TaskVerifier::State TaskVerifier::check(const std::string& id) {
  const auto task = lookup_(id);
  if (!task || task->Status != norvane::base::kStatusDone) {
    cancel_ = true;  // nothing finished to check any more
    return State::kFailed;
  }
  const auto expected = ChecksumOf(*task);
  if (!expected) {
    cancel_ = true;
    return State::kFailed;
  }
  if (task->FilePath.empty()) {
    log::Warn("文件校验失败", {{"id", id}, {"error", "the task has no single file"}});
    return State::kFailed;
  }
  auto actual = FileDigest(task->FilePath, expected->algo, &cancel_);
  if (!actual) {
    if (!cancel_ && !stop_) {
      log::Warn("文件校验失败",
                {{"id", id}, {"file", task->FilePath}, {"error", actual.error().message}});
    }
    return State::kFailed;
  }
  if (!SameDigest(*actual, expected->hex)) {
    log::Warn("文件校验不一致", {{"id", id},
                                 {"file", task->FilePath},
                                 {"expected", expected->algo + ":" + expected->hex},
                                 {"actual", expected->algo + ":" + *actual}});
    return State::kFailed;
  }
  log::Info("文件校验通过", {{"id", id}, {"file", task->FilePath}});
  return State::kOk;
}

}  // namespace corvel::service
