// Task and the records around it: one download with its live figures, the
// filter that selects tasks, a resolve's result, and the events the engine
// raises. A Task's fields are guarded by the engine (see the downloader);
// the records here carry no locks of their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norvane/base/json_codec.h"
#include "norvane/base/options.h"
#include "norvane/fetcher/fetcher.h"
#include "norvane/fetcher/fetcher_meta.h"

namespace norvane::download {

struct TaskRuntime;

struct Progress {
  std::int64_t Used = 0;  // nanoseconds spent running, over all runs
  std::int64_t Speed = 0;
  std::int64_t Downloaded = 0;
  std::int64_t UploadSpeed = 0;
  std::int64_t Uploaded = 0;

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("used", &Progress::Used), Field("speed", &Progress::Speed),
                      Field("downloaded", &Progress::Downloaded),
                      Field("uploadSpeed", &Progress::UploadSpeed),
                      Field("uploaded", &Progress::Uploaded)};
  }
};

struct Task {
  std::string ID;
  std::string Protocol;
  std::shared_ptr<fetcher::FetcherMeta> Meta;
  base::Status Status;
  bool Uploading = false;
  download::Progress Progress;
  Time CreatedAt;
  Time UpdatedAt;
  // The first start (unique naming, size of the selection) has been done.
  // Kept with the task, so a restart, or a start that fails after one, never
  // names or sizes it a second time.
  bool Started = false;
  // The user's speed limit for this task, bytes per second; 0: none.
  std::int64_t Limit = 0;
  // Why the task last failed, kept with the task until it starts again:
  // the error's text and, for the failures the page tells apart, a code
  // (kFailureLinkExpired: the link expired and only the user may renew it;
  // kFailureFileChanged: a fresh link led to another file;
  // kFailureExpiredAgain: it expired again soon after a renewal).
  std::string Failure;
  std::string FailureCode;

  // Not stored: the task's protocol and worker.
  std::shared_ptr<fetcher::FetcherManager> fetcherManager;
  std::shared_ptr<fetcher::Fetcher> fetcher;
  // Not stored: locks, stopwatch and samples; set by the engine.
  std::shared_ptr<TaskRuntime> rt;

  // A task with a fresh ID, status "ready", created and updated now.
  [[nodiscard]] static Result<Task> NewTask();

  // Options name, else resource name or first file name, else the protocol's
  // name for the URL, else "unknown".
  std::string Name() const;

  // The stored form: the fields in order, "started" and "limit" when set,
  // then "name". Reading ignores "name".
  json::Json ToJson() const;
  static norvane::Status FromJson(const json::Json& j, Task& out, const json::Path& path);
};

struct TaskFilter {
  std::vector<std::string> IDs;
  std::vector<base::Status> Statuses;
  std::vector<base::Status> NotStatuses;

  bool IsEmpty() const { return IDs.empty() && Statuses.empty() && NotStatuses.empty(); }
  bool Match(const Task& t) const;
};

struct ResolveResult {
  std::string ID;
  base::Resource Res;

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("id", &ResolveResult::ID), Field("res", &ResolveResult::Res)};
  }
};

inline constexpr std::string_view kFailureLinkExpired = "link_expired";
inline constexpr std::string_view kFailureFileChanged = "file_changed";
inline constexpr std::string_view kFailureExpiredAgain = "expired_again";

using EventKey = std::string;
inline constexpr std::string_view kEventKeyStart = "start";
inline constexpr std::string_view kEventKeyPause = "pause";
inline constexpr std::string_view kEventKeyProgress = "progress";
inline constexpr std::string_view kEventKeyDone = "done";
inline constexpr std::string_view kEventKeyError = "error";
inline constexpr std::string_view kEventKeyFinally = "finally";
inline constexpr std::string_view kEventKeyDelete = "delete";

struct Event {
  EventKey Key;
  std::shared_ptr<download::Task> Task;
  std::optional<Error> Err;
};

using Listener = std::function<void(const Event&)>;

}  // namespace norvane::download
