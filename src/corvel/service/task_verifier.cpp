#include "corvel/service/task_verifier.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>

#include <nlohmann/json.hpp>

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

std::optional<std::string> ChecksumLabelOf(const TaskVerifier::TaskView& task) {
  const auto it = task.Labels.find(std::string(kChecksumLabel));
  if (it == task.Labels.end()) return std::nullopt;
  return it->second;
}

// Size and modification time (ns) of a file; none when it cannot be read.
std::optional<std::pair<std::int64_t, std::int64_t>> SizeAndTime(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::pair<std::int64_t, std::int64_t>{
      st.st_size, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

TaskVerifier::TaskVerifier(Lookup lookup, Journal journal)
    : lookup_(lookup ? std::move(lookup) : Lookup(EngineLookup)), journal_(std::move(journal)) {
  if (!journal_.stored.empty()) restore(journal_.stored);
}

void TaskVerifier::restore(const std::string& stored) {
  const auto doc = nlohmann::json::parse(stored, nullptr, false);
  if (!doc.is_object()) {
    log::Warn("文件校验记录无法读取", {});
    return;
  }
  std::lock_guard lock(mu_);
  for (const auto& [id, v] : doc.items()) {
    if (!v.is_object()) continue;
    const std::string state = v.value("state", "");
    Outcome o;
    o.seen.checksum = v.value("checksum", "");
    o.seen.size = v.value("size", std::int64_t{-1});
    o.seen.mtime_ns = v.value("mtime", std::int64_t{-1});
    if (state == "ok") {
      o.state = State::kOk;
    } else if (state == "failed") {
      o.state = State::kFailed;
    } else {
      continue;
    }
    // Only while it still describes the task's file: the same digest asked
    // for, the task done, the file as it was checked.
    const auto task = lookup_(id);
    if (!task || task->Status != norvane::base::kStatusDone ||
        ChecksumLabelOf(*task) != o.seen.checksum) {
      continue;
    }
    const auto now = SizeAndTime(task->FilePath);
    if (!now || now->first != o.seen.size || now->second != o.seen.mtime_ns) continue;
    states_[id] = std::move(o);
  }
}

void TaskVerifier::persist() {
  if (!journal_.store) return;
  nlohmann::json doc = nlohmann::json::object();
  std::uint64_t version = 0;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, o] : states_) {
      if (o.state == State::kChecking) continue;
      doc[id] = {{"state", o.state == State::kOk ? "ok" : "failed"},
                 {"checksum", o.seen.checksum},
                 {"size", o.seen.size},
                 {"mtime", o.seen.mtime_ns}};
    }
    version = ++journal_version_;
  }
  std::lock_guard lock(journal_mu_);
  if (version < journal_written_) return;  // a newer picture is stored already
  journal_written_ = version;
  journal_.store(doc.dump());
}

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
    bool had_outcome = false;
    {
      std::lock_guard lock(mu_);
      const auto it = states_.find(id);
      had_outcome = it != states_.end() && it->second.state != State::kChecking;
      if (it != states_.end()) states_.erase(it);
      std::erase(queue_, id);
      if (current_ == id) cancel_ = true;
    }
    if (had_outcome) persist();
  }
}

std::string TaskVerifier::RowState(const TaskView& task) const {
  if (!ChecksumOf(task)) return "";
  std::lock_guard lock(mu_);
  const auto it = states_.find(task.ID);
  if (it == states_.end()) return "pending";
  switch (it->second.state) {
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
  states_[id] = Outcome{};
  queue_.push_back(id);
  if (running_) return;
  // The previous worker found the queue empty and is ending (or has ended).
  if (worker_.joinable()) worker_.join();
  running_ = true;
  worker_ = std::thread([this] { run(); });
}

void TaskVerifier::run() {
  // Named for profiles; it would otherwise carry the name of whichever
  // thread started it (a bridge thread, the engine's watcher).
  ::pthread_setname_np(::pthread_self(), "corvel-verify");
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
    Seen seen;
    const State outcome = check(id, seen);
    {
      std::lock_guard lock(mu_);
      current_.clear();
      if (cancel_ || stop_) {
        // Deleted, downloading again, or no longer finished: no outcome, and
        // no "checking" left behind unless a new check is queued.
        const auto it = states_.find(id);
        if (it != states_.end() && it->second.state == State::kChecking &&
            std::ranges::find(queue_, id) == queue_.end()) {
          states_.erase(it);
        }
        continue;
      }
      states_[id] = Outcome{outcome, std::move(seen)};
    }
    persist();
  }
}

TaskVerifier::State TaskVerifier::check(const std::string& id, Seen& seen) {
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
  // Taken before the read: a file changed while it is read shows as
  // changed at the next start.
  seen.checksum = ChecksumLabelOf(*task).value_or("");
  if (const auto st = SizeAndTime(task->FilePath)) std::tie(seen.size, seen.mtime_ns) = *st;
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
