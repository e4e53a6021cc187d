// Downloader: the engine's core. It owns every task of the process, turns
// requests into tasks through the protocols' fetchers, runs at most
// MaxRunning tasks at once and queues the rest, watches running tasks until
// they end, refreshes their figures every RefreshInterval, and keeps every
// task and its fetcher's state in the store so they come back after a
// restart.
//
// Threads: callers' threads, the refresh loop, one watcher per started task
// and short background jobs (start work, pause work, queue notifications).
// Every method is safe from any thread; none blocks on network work except
// Resolve, Create and CreateDirect's own fetcher calls.
//
// Locks, in the only order they may nest:
//   lock_ (the engine lock) — guards tasks_, waitTasks_ and every decision
//     about how many tasks run; a start or pause it decides on begins while
//     it is held (only the status change; the work runs in the background);
//   then a task's saveLock, then its statusLock (see TaskRuntime).
// A task's workLock is taken only by background work, without the above.
// Apart: fetcherMapLock_ guards fetcherCache_ (resolves waiting for their
// one creation; dropped and their workers closed when they expire or the
// engine closes), cfgLock_ guards cfg_'s stored
// settings, checkDuplicateLock_ serialises the choice of unique target
// names, listenerLock_ guards listener_.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "norvane/base/downloader_store_config.h"
#include "norvane/download/context_storage.h"
#include "norvane/download/downloader_config.h"
#include "norvane/download/job_group.h"
#include "norvane/download/task.h"
#include "norvane/download/task_runtime.h"
#include "norvane/extension/manager.h"
#include "norvane/logger/logger.h"

namespace norvane::download {

using TaskPtr = std::shared_ptr<Task>;

class Downloader {
 public:
  // A missing configuration becomes an empty one; its defaults are filled.
  explicit Downloader(std::optional<DownloaderConfig> cfg = std::nullopt);
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;
  // Closes the engine when it was not closed.
  ~Downloader();

  logger::Logger Logger;
  logger::Logger ExtensionLogger;

  // Opens the store's buckets, loads the settings and restores the stored
  // tasks (none comes back running), then starts the background loops.
  [[nodiscard]] Status Setup();

  // Whether one of the protocols takes the URL (the choice Resolve makes).
  bool Supports(const std::string& url);
  [[nodiscard]] Result<ResolveResult> Resolve(const base::Request& req);
  // The resource of a resolve that no creation has used yet; none when the
  // ID is unknown or used.
  std::optional<base::Resource> Resolved(const std::string& rid);
  // Keeps a resource the extensions answered a resolve with (it has no
  // worker and no resolve ID) under a new resolve ID, for one creation as a
  // resolve would be: Create then makes one task per selected file, each
  // from that file's own request, and answers the first task's ID.
  [[nodiscard]] Result<std::string> KeepResource(base::Resource res);
  // One creation attempt per resolve ID.
  [[nodiscard]] Result<std::string> Create(const std::string& rid,
                                           std::optional<base::Options> opts);
  [[nodiscard]] Result<std::string> CreateDirect(const base::Request& req,
                                                 std::optional<base::Options> opts);
  [[nodiscard]] Result<std::vector<std::string>> CreateDirectBatch(
      const std::vector<base::Request>& reqs, std::optional<base::Options> opts);

  [[nodiscard]] Status Pause(const std::optional<TaskFilter>& filter);
  [[nodiscard]] Status Continue(const std::optional<TaskFilter>& filter);
  [[nodiscard]] Status ContinueBatch(const std::optional<TaskFilter>& filter);
  [[nodiscard]] Status Delete(const std::optional<TaskFilter>& filter, bool force);
  [[nodiscard]] Result<json::Json> Stats(const std::string& id);
  // The task's own speed limit (bytes per second, 0: none): stored with the
  // task and applied to its running download at once.
  [[nodiscard]] Status SetTaskLimit(const std::string& id, std::int64_t bytes_per_second);
  // Sets what a task whose link expired asks for a fresh one (see
  // LinkRefresher); replaces the configuration's.
  void SetLinkRefresher(LinkRefresher refresher);
  // Gives a task that failed with an expired link (code kFailureLinkExpired)
  // the fresh request the user got for it, checks that it leads to the same
  // file and continues the task from where each part stopped. kNotFound for
  // an unknown task, kInvalidArgument for one whose link has not expired,
  // kFileChanged (and the task failed so) for another file.
  [[nodiscard]] Status Relink(const std::string& id, const base::Request& req);

  TaskPtr GetTask(const std::string& id);
  std::vector<TaskPtr> GetTasks();
  // At most 20 tasks, newest first.
  std::vector<TaskPtr> GetTaskOrderByTime();
  std::vector<TaskPtr> GetTasksByFilter(const std::optional<TaskFilter>& filter);

  void SetListener(Listener listener);

  [[nodiscard]] Status Close();
  [[nodiscard]] Status Clear();

  // The stored settings in use.
  base::DownloaderStoreConfig GetConfig();
  // Replaces the settings in use and stores them; the store's error is
  // returned (the settings in use are replaced even then).
  [[nodiscard]] Status PutConfig(base::DownloaderStoreConfig cfg);

  // The extension catalogue (extension::Manager, which holds its own locks).
  [[nodiscard]] Result<extension::Extension> InstallExtensionByGit(const std::string& address);
  [[nodiscard]] Result<extension::Extension> InstallExtensionByFolder(const std::string& folder,
                                                                      bool devMode);
  [[nodiscard]] Result<std::string> UpgradeCheckExtension(const std::string& identity);
  [[nodiscard]] Status UpgradeExtension(const std::string& identity);
  [[nodiscard]] Status UpdateExtensionSettings(const std::string& identity,
                                               const std::map<std::string, json::Json>& values);
  [[nodiscard]] Status SwitchExtension(const std::string& identity, bool enabled);
  [[nodiscard]] Status DeleteExtension(const std::string& identity);
  std::vector<extension::Extension> GetExtensions();
  [[nodiscard]] Result<extension::Extension> GetExtension(const std::string& identity);
  std::string ExtensionPath(const extension::Extension& ext) const;

  // Reads a task's figures consistently with the engine's writers.
  struct TaskView {
    std::string ID;
    std::string Name;
    std::int64_t Size = 0;
    std::int64_t Downloaded = 0;
    std::int64_t Speed = 0;
    std::int64_t Limit = 0;
    std::int64_t Uploaded = 0;
    bool Uploading = false;  // the fetcher still seeds (or will, once done)
    base::Status Status;
    Time UpdatedAt;
    json::Dict<std::string> Labels;  // the request's labels
    std::string FilePath;            // the target file of a one-file task, else ""
    std::string Folder;              // the folder holding what the task downloads
    std::string Failure;             // see Task
    std::string FailureCode;         // see Task
  };
  static TaskView View(const Task& task);

 private:
  // Lifecycle pieces (downloader_run.cpp).
  Status doStartLocked(const TaskPtr& t);
  Status startWorkSteps(const TaskPtr& t);
  // The turn of the pause work it decided on, none when nothing was to do.
  std::optional<std::uint64_t> doPauseLocked(const TaskPtr& t);
  // Waits (bounded) until the pause work of each task has ended.
  void awaitPauses(const std::vector<std::pair<TaskPtr, std::uint64_t>>& pauses);
  Status doDelete(const TaskPtr& t, bool force);
  Status restoreTask(const TaskPtr& t);
  Status restoreFetcher(const TaskPtr& t);
  void watch(const TaskPtr& t);
  void complete(const TaskPtr& t);
  // code: the task's FailureCode (see Task).
  void doOnError(const TaskPtr& t, const Error& err, std::string_view code = {});
  // A watched task's link expired: renews it through the refresher and
  // starts the fetcher again, or says how the task fails. On the watcher's
  // thread, outside every engine lock.
  struct Renewal {
    bool renewed = false;      // the fetcher runs again: the watcher waits on
    std::optional<Error> err;  // the task's failure; none when it stopped meanwhile
    std::string code;          // its FailureCode
  };
  Renewal renewLink(const TaskPtr& t, const std::shared_ptr<fetcher::Fetcher>& f, const Error& err);
  // Checks req against the task's resource and swaps it into the meta in
  // the task's line of work; restart: start the fetcher again at once when
  // the task still runs. Answers whether it started.
  Result<bool> swapLink(const TaskPtr& t, const std::shared_ptr<fetcher::Fetcher>& f,
                        const base::Request& req, bool restart);
  LinkRefresher refresher();
  std::chrono::steady_clock::time_point now() const;
  void notifyRunning();
  // Brings the running tasks to the current MaxRunning: the newest running
  // tasks beyond it wait at the head of the queue, room left is filled.
  void applyMaxRunning();
  void autoCreateTorrent(const TaskPtr& t);

  // Creation and wiring (downloader.cpp).
  Result<std::shared_ptr<fetcher::FetcherManager>> parseFm(const std::string& url);
  Result<std::shared_ptr<fetcher::Fetcher>> buildFetcher(const std::string& url);
  void setupFetcher(fetcher::FetcherManager& fm, fetcher::Fetcher& f);
  Result<std::string> doCreate(std::shared_ptr<fetcher::Fetcher> f,
                               std::optional<base::Options> opts);
  // Takes the expired resolves (all with `all`) out of the cache and closes
  // their workers.
  void dropResolves(bool all);

  // Refresh and persistence (downloader_refresh.cpp).
  void refreshLoop();
  void refresh(const TaskPtr& t, double interval_s);
  // with_fetcher: also the fetcher's state into bucket "save" (first).
  Status saveTask(const TaskPtr& t, bool with_fetcher);
  void resumeSeeding();

  // The extension hooks (downloader_trigger.cpp), each run on its caller's
  // thread until every matching script has run. triggerOnResolve may
  // change the request and answers the resource the scripts supplied (none
  // when none did); a script's MessageError fails it.
  struct TriggerRun;
  std::optional<Error> doTrigger(
      TriggerRun& run,
      const std::function<void(const extension::Extension&, const json::Json&)>& after);
  Result<std::optional<base::Resource>> triggerOnResolve(base::Request& req);
  void triggerOnStart(const TaskPtr& t);
  void triggerOnError(const TaskPtr& t, const Error& err);
  void triggerOnDone(const TaskPtr& t);
  // Tasks for the selected files of a resource the extensions supplied.
  Result<std::string> createFromResource(const base::Resource& res, base::Options opts);

  // Sets the status (or the seeding flag) and keeps rt->active in step;
  // statusLock held.
  static void SetStatus(Task& t, std::string_view status);
  static void SetUploading(Task& t, bool uploading);
  // Ends a wait of the task's fetcher that may have no bound (its status
  // lock held), so the pause or delete that follows is not held up by it.
  static void interrupt(const TaskPtr& t);

  void emit(EventKey key, const TaskPtr& t, std::optional<Error> err = std::nullopt);
  std::size_t countRunningLocked();
  void unqueueLocked(const TaskPtr& t);
  // Status "wait" and the end of the queue; a queued task keeps its place.
  void enqueueLocked(const TaskPtr& t);
  std::vector<TaskPtr> snapshot();
  std::shared_ptr<const base::DownloaderStoreConfig> settings();
  // Pauses every task; the pause work decided on, for awaitPauses.
  std::vector<std::pair<TaskPtr, std::uint64_t>> pauseAllLocked();

  DownloaderConfig cfg_;
  std::shared_ptr<storage::Storage> storage_;

  struct PendingResolve {
    std::shared_ptr<fetcher::Fetcher> fetcher;  // null for a kept resource
    std::optional<base::Resource> resource;     // what KeepResource kept
    std::chrono::steady_clock::time_point at;   // when the resolve answered
  };
  std::shared_mutex fetcherMapLock_;
  std::unordered_map<std::string, PendingResolve> fetcherCache_;

  std::mutex lock_;
  std::vector<TaskPtr> tasks_;
  std::deque<TaskPtr> waitTasks_;

  std::mutex watchedLock_;  // guards watchedTasks_
  std::unordered_map<std::string, bool> watchedTasks_;

  std::mutex cfgLock_;
  std::shared_ptr<const base::DownloaderStoreConfig> store_cfg_;

  std::mutex checkDuplicateLock_;

  std::mutex listenerLock_;
  Listener listener_;
  LinkRefresher refresher_;  // guarded by listenerLock_

  std::atomic<bool> closed_{false};
  std::atomic<bool> setup_done_{false};
  // Built with the engine, filled from the store by Setup.
  std::unique_ptr<extension::Manager> extensions_;
  // Serialises each extension's storage rewrites (ContextStorage).
  StorageLocks storageLocks_;

  // Background work. refresh_ ends when closed_ is set (woken through
  // refreshCv_, under refreshMu_); jobs_ holds short work, watchers_ the
  // watchers and upload waiters, which end with their fetcher's wait.
  std::mutex refreshMu_;
  std::condition_variable refreshCv_;
  std::thread refresh_;
  JobGroup jobs_;
  JobGroup watchers_;
};

// Builds an engine that is not set up yet.
std::shared_ptr<Downloader> NewDownloader(std::optional<DownloaderConfig> cfg = std::nullopt);

}  // namespace norvane::download
