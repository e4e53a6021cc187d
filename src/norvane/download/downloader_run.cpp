// The task lifecycle: start, pause, continue, delete, the watcher, failure
// and the running-task queue.
#include <algorithm>
#include <filesystem>

#include "norvane/download/downloader.h"
#include "norvane/protocol/http/records.h"
#include "norvane/util/filename.h"
#include "norvane/util/fs.h"

namespace norvane::download {
namespace {

bool Is(const base::Status& s, std::string_view want) { return s == want; }

Error NotFound() { return Error{ErrorKind::kNotFound, "task not found"}; }

}  // namespace

void Downloader::interrupt(const TaskPtr& t) {
  if (auto* i = dynamic_cast<fetcher::Interruptible*>(t->fetcher.get())) i->Interrupt();
}

std::size_t Downloader::countRunningLocked() {
  std::size_t n = 0;
  for (const auto& t : tasks_) {
    std::lock_guard status(t->rt->statusLock);
    if (Is(t->Status, base::kStatusRunning)) ++n;
  }
  return n;
}

void Downloader::unqueueLocked(const TaskPtr& t) {
  const auto it = std::find(waitTasks_.begin(), waitTasks_.end(), t);
  if (it != waitTasks_.end()) waitTasks_.erase(it);
}

// Queues a task (engine lock held); one already queued keeps its place.
void Downloader::enqueueLocked(const TaskPtr& t) {
  {
    std::lock_guard status(t->rt->statusLock);
    SetStatus(*t, base::kStatusWait);
  }
  if (std::find(waitTasks_.begin(), waitTasks_.end(), t) == waitTasks_.end())
    waitTasks_.push_back(t);
}

Status Downloader::doStartLocked(const TaskPtr& t) {
  std::uint64_t turn = 0;
  {
    std::lock_guard status(t->rt->statusLock);
    if (Is(t->Status, base::kStatusRunning) || Is(t->Status, base::kStatusDone)) return Ok();
    if (auto st = restoreTask(t); !st) {
      Logger.Error().Err(st.error()).Msgf("restore fetcher failed, task id: %s", t->ID.c_str());
      Logger.Error().Err(st.error()).Msgf("start task failed, task id: %s", t->ID.c_str());
      return st;
    }
    t->UpdatedAt = Time::Now();
    SetStatus(*t, base::kStatusRunning);
    t->Failure.clear();
    t->FailureCode.clear();
    turn = t->rt->TakeTurn();
  }
  unqueueLocked(t);
  jobs_.Go([this, t, turn] {
    t->rt->WaitTurn(turn);
    if (auto st = startWorkSteps(t); !st) {
      // A wait the fetcher gave up because the task was paused or deleted
      // meanwhile is no failure of the task.
      bool stopped = false;
      {
        std::lock_guard status(t->rt->statusLock);
        stopped = !Is(t->Status, base::kStatusRunning) || !t->rt->listed;
      }
      if (!(stopped && st.error().Is(ErrorKind::kCancelled))) doOnError(t, st.error());
    }
    t->rt->EndTurn();
  });
  return Ok();
}

// Runs in the task's line of work, so one start's decision that it is the
// first and the marking of it cannot interleave with another start's.
Status Downloader::startWorkSteps(const TaskPtr& t) {
  std::shared_ptr<fetcher::Fetcher> f;
  std::shared_ptr<fetcher::FetcherManager> fm;
  base::Request req;
  bool resolved = false;
  bool first = false;
  {
    std::lock_guard status(t->rt->statusLock);
    // Paused or deleted before its turn came: nothing to start.
    if (!Is(t->Status, base::kStatusRunning) || !t->rt->listed) return Ok();
    first = !t->Started;
    f = t->fetcher;
    fm = t->fetcherManager;
    resolved = t->Meta->Res.has_value();
  }
  triggerOnStart(t);
  {
    // The hooks may have paused or deleted the task, and their changes to
    // its request are what the worker resolves and starts with.
    std::lock_guard status(t->rt->statusLock);
    if (!Is(t->Status, base::kStatusRunning) || !t->rt->listed) return Ok();
    req = t->Meta->Req;
    if (!resolved) {
      t->rt->resolving = true;
      t->rt->resolvingName = t->Name();
    }
  }

  if (!resolved) {
    // The fetcher writes the resource into the meta it shares with the
    // task; nothing saves or reads the resource of an unresolved task.
    const Status st = f->Resolve(req);
    std::lock_guard status(t->rt->statusLock);
    t->rt->resolving = false;
    if (!st) return st;
    if (auto meta = f->Meta(); meta != t->Meta && meta && meta->Res) t->Meta->Res = meta->Res;
    if (!t->Meta->Res) return Fail("unresolved resource");
  }

  // Held from the choice of a unique name through the worker's start and
  // the save, so two tasks cannot pick the same free name.
  std::unique_lock<std::mutex> dup;
  if (first) {
    if (fm->AutoRename()) {
      dup = std::unique_lock(checkDuplicateLock_);
      fetcher::FetcherMeta probe;
      {
        std::lock_guard status(t->rt->statusLock);
        probe.Opts = t->Meta->Opts;
        probe.Res = t->Meta->Res;
      }
      probe.Opts.Name = util::ReplaceInvalidFilename(probe.Opts.Name);
      Result<std::string> name;
      if (!probe.Res->Name.empty()) {
        probe.Res->Name = util::ReplaceInvalidFilename(probe.Res->Name);
        name = util::CheckDuplicateAndRename(probe.FolderPath());
      } else if (!probe.Res->Files.empty()) {
        probe.Res->Files.front().Name = util::ReplaceInvalidFilename(probe.Res->Files.front().Name);
        name = util::CheckDuplicateAndRename(probe.SingleFilepath());
      } else {
        name = probe.Opts.Name;
      }
      if (!name) return std::unexpected(name.error());
      std::lock_guard status(t->rt->statusLock);
      t->Meta->Res = probe.Res;
      t->Meta->Opts.Name = *name;
    }
    {
      std::lock_guard status(t->rt->statusLock);
      t->Meta->Res->CalcSize(t->Meta->Opts.SelectFiles);
      t->Started = true;
    }
    // Stored before the worker makes the file: a process that dies in
    // between must find the name taken by this task, not pick the next free
    // one and leave the first file behind.
    if (auto st = saveTask(t, false); !st) return st;
  }

  std::int64_t limit = 0;
  {
    std::lock_guard status(t->rt->statusLock);
    t->Progress.Speed = 0;
    t->rt->timer.Start();
    limit = t->Limit;
  }
  if (auto* l = dynamic_cast<fetcher::Limitable*>(f.get())) l->SetLimit(limit);
  if (auto st = f->Start(); !st) return st;
  {
    // The worker may have found less than the task last showed (its file
    // went away): the figures follow it at once, not as a negative speed.
    std::lock_guard status(t->rt->statusLock);
    t->Progress.Downloaded = fetcher::TotalDownloaded(f->GetProgress());
    t->rt->speedArr.clear();
  }
  if (auto st = saveTask(t, true); !st) return st;
  dup = {};
  emit(std::string(kEventKeyStart), t);
  return Ok();
}

Status Downloader::restoreTask(const TaskPtr& t) {
  if (!t->fetcher) {
    if (auto st = restoreFetcher(t); !st) return st;
  }
  watchers_.Go([this, t] { watch(t); });
  (void)t->fetcher->Create(t->Meta->Opts);
  return Ok();
}

Status Downloader::restoreFetcher(const TaskPtr& t) {
  std::shared_ptr<fetcher::FetcherManager> fm;
  for (const auto& m : cfg_.FetchManagers) {
    if (m->Name() == t->Protocol) {
      fm = m;
      break;
    }
  }
  if (!fm) return Fail("unsupported protocol", ErrorKind::kInvalidArgument);
  t->fetcherManager = fm;

  // The worker's state stays in the store until a later save replaces it: a
  // start that fails after a restart must not lose where the transfer was.
  // Unreadable state is logged and the worker starts afresh.
  auto saved = storage_->Get(storage::kBucketSave, t->ID);
  if (!saved && !saved.error().Is(ErrorKind::kCorrupt)) return std::unexpected(saved.error());
  json::Json state;
  if (!saved) {
    Logger.Error()
        .Err(saved.error())
        .Str("bucket", storage::kBucketSave)
        .Str("key", t->ID)
        .Msg("skip stored entry that cannot be read");
  } else if (*saved) {
    // Tasks stored before the flag existed: saved state means a start ran.
    t->Started = true;
    state = std::move(**saved);
  }
  std::shared_ptr<fetcher::Fetcher> f;
  if (auto builder = fm->Restore()) f = (*builder)(t->Meta, state);
  if (!f) f = fm->Build();
  if (!f) return Fail("unsupported protocol", ErrorKind::kInvalidArgument);
  setupFetcher(*fm, *f);
  auto meta = f->Meta();
  if (meta && meta != t->Meta) {
    if (meta->Req.URL.empty()) meta->Req = t->Meta->Req;
    if (!meta->Res) meta->Res = t->Meta->Res;
    meta->Opts = t->Meta->Opts;
    t->Meta = meta;  // the task and its worker share one meta
  }
  t->fetcher = std::move(f);
  return Ok();
}

std::optional<std::uint64_t> Downloader::doPauseLocked(const TaskPtr& t) {
  std::uint64_t turn = 0;
  {
    std::lock_guard status(t->rt->statusLock);
    if (Is(t->Status, base::kStatusPause) || Is(t->Status, base::kStatusDone)) return std::nullopt;
    t->UpdatedAt = Time::Now();
    SetStatus(*t, base::kStatusPause);
    t->rt->timer.Pause();
    t->Progress.Used = t->rt->timer.Used();
    turn = t->rt->TakeTurn();
    interrupt(t);
  }
  unqueueLocked(t);
  jobs_.Go([this, t, turn] {
    t->rt->WaitTurn(turn);
    std::shared_ptr<fetcher::Fetcher> f;
    bool started = false;
    {
      std::lock_guard status(t->rt->statusLock);
      f = t->fetcher;
      started = t->Started;
    }
    Status st = f ? f->Pause() : Ok();
    // A task that has run keeps its fetcher's state as of the pause, and
    // shows and stores the same figure: where the transfer stopped, not the
    // last refresh.
    if (st && f && started) {
      std::lock_guard status(t->rt->statusLock);
      t->Progress.Downloaded = fetcher::TotalDownloaded(f->GetProgress());
      t->Progress.Speed = 0;
    }
    if (st) st = saveTask(t, started);
    if (st) {
      emit(std::string(kEventKeyPause), t);
    } else {
      Logger.Error().Err(st.error()).Msgf("pause task handle failed, task id: %s", t->ID.c_str());
    }
    t->rt->EndTurn();
  });
  return turn;
}

std::vector<std::pair<TaskPtr, std::uint64_t>> Downloader::pauseAllLocked() {
  std::vector<std::pair<TaskPtr, std::uint64_t>> pauses;
  waitTasks_.clear();
  for (const auto& t : tasks_) {
    if (auto turn = doPauseLocked(t)) pauses.emplace_back(t, *turn);
  }
  return pauses;
}

// A pause answers once the transfer stopped and the task is stored, so what
// the caller then sees is what a restart shows. Only a pause that is next in
// its task's line is waited for: one behind a start still resolving would
// hold the caller for the whole resolve, and that start has moved no bytes.
// The wait is bounded all the same.
void Downloader::awaitPauses(const std::vector<std::pair<TaskPtr, std::uint64_t>>& pauses) {
  std::vector<std::pair<TaskPtr, std::uint64_t>> next;
  for (const auto& [t, turn] : pauses) {
    if (t->rt->IsNext(turn)) next.emplace_back(t, turn);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (const auto& [t, turn] : next) (void)t->rt->WaitEnded(turn, deadline);
}

Status Downloader::Pause(const std::optional<TaskFilter>& filter) {
  std::vector<std::pair<TaskPtr, std::uint64_t>> pauses;
  if (!filter || filter->IsEmpty()) {
    {
      std::lock_guard lock(lock_);
      pauses = pauseAllLocked();
    }
    awaitPauses(pauses);
    return Ok();
  }
  TaskFilter f = *filter;
  f.NotStatuses = {std::string(base::kStatusPause), std::string(base::kStatusError),
                   std::string(base::kStatusDone)};
  {
    std::lock_guard lock(lock_);
    std::vector<TaskPtr> matched;
    for (const auto& t : tasks_) {
      std::lock_guard status(t->rt->statusLock);
      if (f.Match(*t)) matched.push_back(t);
    }
    if (matched.empty()) return std::unexpected(NotFound());
    for (const auto& t : matched) {
      if (auto turn = doPauseLocked(t)) pauses.emplace_back(t, *turn);
    }
  }
  notifyRunning();
  awaitPauses(pauses);
  return Ok();
}

Status Downloader::Continue(const std::optional<TaskFilter>& filter) {
  std::vector<TaskPtr> starts;
  // The chosen tasks start before the engine lock is let go: a queue
  // notification in between would otherwise fill the room they were given.
  std::lock_guard lock(lock_);
  {
    const auto max = static_cast<std::size_t>(settings()->MaxRunning);
    const std::size_t running = countRunningLocked();
    if (!filter || filter->IsEmpty()) {
      const std::size_t room = running < max ? max - running : 0;
      for (const auto& t : tasks_) {
        base::Status s;
        {
          std::lock_guard status(t->rt->statusLock);
          s = t->Status;
        }
        if (Is(s, base::kStatusRunning) || Is(s, base::kStatusDone)) continue;
        if (starts.size() < room) {
          starts.push_back(t);
        } else {
          enqueueLocked(t);
        }
      }
    } else {
      TaskFilter f = *filter;
      f.NotStatuses = {std::string(base::kStatusRunning), std::string(base::kStatusDone)};
      std::vector<TaskPtr> matched;
      for (const auto& t : tasks_) {
        std::lock_guard status(t->rt->statusLock);
        if (f.Match(*t)) matched.push_back(t);
      }
      if (matched.empty()) return std::unexpected(NotFound());
      const std::size_t end = std::min(max, matched.size());
      const auto over = static_cast<std::int64_t>(end + running) - static_cast<std::int64_t>(max);
      // Room for what the user asked for: the oldest running tasks wait.
      std::int64_t moved = 0;
      for (const auto& t : tasks_) {
        if (moved >= over) break;
        bool running_now;
        {
          std::lock_guard status(t->rt->statusLock);
          running_now = Is(t->Status, base::kStatusRunning);
        }
        if (!running_now) continue;
        (void)doPauseLocked(t);
        enqueueLocked(t);
        ++moved;
      }
      for (std::size_t i = 0; i < matched.size(); ++i) {
        if (i < end) {
          starts.push_back(matched[i]);
        } else {
          enqueueLocked(matched[i]);
        }
      }
    }
  }
  Status first = Ok();
  for (const auto& t : starts) {
    if (auto st = doStartLocked(t); !st && first) first = st;
  }
  return first;
}

Status Downloader::ContinueBatch(const std::optional<TaskFilter>& filter) {
  if (!filter || filter->IsEmpty()) return Continue(filter);
  Status first = Ok();
  for (const auto& t : GetTasksByFilter(filter)) {
    std::lock_guard lock(lock_);
    if (!t->rt->listed) continue;
    if (auto st = doStartLocked(t); !st && first) first = st;
  }
  return first;
}

Status Downloader::Delete(const std::optional<TaskFilter>& filter, bool force) {
  std::vector<TaskPtr> victims;
  const bool all = !filter || filter->IsEmpty();
  {
    std::lock_guard lock(lock_);
    if (all) {
      victims.swap(tasks_);
      waitTasks_.clear();
    } else {
      for (const auto& t : tasks_) {
        std::lock_guard status(t->rt->statusLock);
        if (filter->Match(*t)) victims.push_back(t);
      }
      if (victims.empty()) return Ok();
      std::erase_if(tasks_, [&](const TaskPtr& t) {
        return std::find(victims.begin(), victims.end(), t) != victims.end();
      });
      for (const auto& t : victims) unqueueLocked(t);
    }
    for (const auto& t : victims) t->rt->listed = false;
  }
  // Every task has left the list; each is removed even when an earlier one
  // failed, so none comes back after a restart.
  Status first = Ok();
  for (const auto& t : victims) {
    if (auto st = doDelete(t, force); !st && first) first = st;
  }
  if (!all) notifyRunning();
  return first;
}

Status Downloader::doDelete(const TaskPtr& t, bool force) {
  auto fail = [&](const Error& e) -> Status {
    Logger.Error().Err(e).Msgf("delete task failed, task id: %s", t->ID.c_str());
    return std::unexpected(e);
  };
  {
    // Under the save lock, so a save that was under way cannot put the
    // entries back after they are gone.
    std::lock_guard save(t->rt->saveLock);
    if (auto st = storage_->Delete(storage::kBucketTask, t->ID); !st) return fail(st.error());
    if (auto st = storage_->Delete(storage::kBucketSave, t->ID); !st) return fail(st.error());
  }
  std::shared_ptr<fetcher::Fetcher> f;
  std::uint64_t turn = 0;
  {
    std::lock_guard status(t->rt->statusLock);
    f = t->fetcher;
    turn = t->rt->TakeTurn();
    interrupt(t);
  }
  // After the task's pending start or pause work, never beside it.
  t->rt->WaitTurn(turn);
  Status closed = f ? f->Close() : Ok();
  t->rt->EndTurn();
  if (!closed) return fail(closed.error());

  std::optional<base::Resource> res;
  std::string target;
  {
    std::lock_guard status(t->rt->statusLock);
    res = t->Meta->Res;
    if (res) target = res->Name.empty() ? t->Meta->SingleFilepath() : t->Meta->FolderPath();
  }
  if (force && res) {
    if (!res->Name.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(target, ec);
      if (ec) return fail(util::IoError("remove", target, ec));
    } else if (auto st = util::SafeRemove(target); !st) {
      return fail(st.error());
    }
  }
  emit(std::string(kEventKeyDelete), t);
  return Ok();
}

void Downloader::applyMaxRunning() {
  std::vector<std::pair<TaskPtr, std::uint64_t>> pauses;
  {
    std::lock_guard lock(lock_);
    if (closed_.load()) return;
    const auto max = static_cast<std::size_t>(std::max(settings()->MaxRunning, 1));
    std::vector<TaskPtr> running;
    for (const auto& t : tasks_) {
      std::lock_guard status(t->rt->statusLock);
      if (Is(t->Status, base::kStatusRunning)) running.push_back(t);
    }
    // Newest first to the head of the queue, so the oldest of them is the
    // first to run again.
    for (std::size_t i = running.size(); i > max; --i) {
      const TaskPtr& t = running[i - 1];
      if (auto turn = doPauseLocked(t)) pauses.emplace_back(t, *turn);
      {
        std::lock_guard status(t->rt->statusLock);
        SetStatus(*t, base::kStatusWait);
      }
      unqueueLocked(t);
      waitTasks_.push_front(t);
    }
  }
  notifyRunning();
  awaitPauses(pauses);
}

void Downloader::notifyRunning() {
  jobs_.Go([this] {
    std::lock_guard lock(lock_);
    if (closed_.load()) return;
    const auto max = static_cast<std::size_t>(settings()->MaxRunning);
    while (!waitTasks_.empty() && countRunningLocked() < max) {
      TaskPtr t = waitTasks_.front();
      waitTasks_.pop_front();
      if (auto st = doStartLocked(t); st) continue;
      // A queued task that cannot start would otherwise wait forever
      // outside the queue; it fails visibly and the next one gets the room.
      std::lock_guard status(t->rt->statusLock);
      t->UpdatedAt = Time::Now();
      SetStatus(*t, base::kStatusError);
    }
  });
}

void Downloader::watch(const TaskPtr& t) {
  {
    std::lock_guard lock(watchedLock_);
    if (!watchedTasks_.emplace(t->ID, true).second) return;
  }
  struct Unmark {
    Downloader* d;
    const std::string& id;
    bool armed = true;
    void Release() {
      if (!armed) return;
      armed = false;
      std::lock_guard lock(d->watchedLock_);
      d->watchedTasks_.erase(id);
    }
    ~Unmark() { Release(); }
  } unmark{this, t->ID};

  std::shared_ptr<fetcher::Fetcher> f;
  bool uploading = false;
  bool done = false;
  {
    std::lock_guard status(t->rt->statusLock);
    f = t->fetcher;
    uploading = t->Uploading;
    done = Is(t->Status, base::kStatusDone);
  }
  if (uploading && f) {
    if (auto shared = f; auto* up = dynamic_cast<fetcher::Uploader*>(shared.get())) {
      watchers_.Go([this, t, shared, up] {
        if (auto st = up->WaitUpload(); !st) {
          Logger.Warn().Err(st.error()).Msgf("task wait upload failed, task id: %s", t->ID.c_str());
        }
        std::lock_guard lock(lock_);
        // The engine closing ends every upload wait; the seeding resumes
        // at the next start, so the mark stays.
        if (!t->rt->listed || closed_.load()) return;
        {
          std::lock_guard status(t->rt->statusLock);
          SetUploading(*t, false);
          t->Progress.Uploaded = up->UploadedBytes();
        }
        // With the worker's state: its last upload figures (what the
        // seeding limit was reached with) come after the last refresh.
        (void)saveTask(t, true);
      });
    }
  }
  if (!f || done) return;

  Status st = f->Wait();
  // An expired link is renewed while the watcher goes on waiting: the run
  // with the fresh link (or, when the task stopped meanwhile, its next
  // start) answers the next wait.
  std::optional<Renewal> unrenewed;
  while (!st && st.error().Is(ErrorKind::kLinkExpired) && !closed_.load() && t->rt->listed) {
    Renewal r = renewLink(t, f, st.error());
    if (!r.renewed && r.err) {
      unrenewed = std::move(r);
      break;
    }
    st = f->Wait();
  }
  // This watcher is done with the worker: a task the failure hooks below
  // continue needs a watcher of its own, which must not find it watched.
  unmark.Release();
  // A deleted task's worker, or the engine's own shutdown, ends the wait
  // without that being a failure of the download.
  if (closed_.load() || !t->rt->listed) return;
  if (unrenewed) {
    doOnError(t, *unrenewed->err, unrenewed->code);
    return;
  }
  if (!st) {
    // The source now holds another file (the fetcher saw it change under
    // the parts it has): shown as such, like a fresh link to another file.
    doOnError(t, st.error(),
              st.error().Is(ErrorKind::kFileChanged) ? kFailureFileChanged : std::string_view());
    return;
  }
  {
    std::lock_guard status(t->rt->statusLock);
    if (!t->Meta->Res) return;
  }
  complete(t);
}

void Downloader::complete(const TaskPtr& t) {
  {
    std::lock_guard lock(lock_);
    std::lock_guard status(t->rt->statusLock);
    t->rt->timer.Pause();
    t->Progress.Used = t->rt->timer.Used();
    auto& res = *t->Meta->Res;
    if (res.Size == 0 && t->fetcher) res.Size = fetcher::TotalDownloaded(t->fetcher->GetProgress());
    const std::int64_t secs = std::max<std::int64_t>(1, t->Progress.Used / 1'000'000'000);
    t->Progress.Speed = res.Size / secs;
    t->Progress.Downloaded = res.Size;
    t->UpdatedAt = Time::Now();
    SetStatus(*t, base::kStatusDone);
    unqueueLocked(t);
  }
  (void)saveTask(t, false);
  emit(std::string(kEventKeyDone), t);
  emit(std::string(kEventKeyFinally), t);
  notifyRunning();
  triggerOnDone(t);
  autoCreateTorrent(t);
}

void Downloader::autoCreateTorrent(const TaskPtr& t) {
  std::string path;
  std::string folder;
  {
    std::lock_guard status(t->rt->statusLock);
    Extra extra = t->Meta->Opts.Extra;
    if (!ParseExtra<protocol::http::OptsExtra>(extra)) return;
    const auto* opts = extra.As<protocol::http::OptsExtra>();
    if (!opts || !opts->AutoTorrent || !t->Meta->Res || t->Meta->Res->Files.empty()) return;
    path = t->Meta->SingleFilepath();
    folder = t->Meta->Opts.Path;
  }
  if (!path.ends_with(".torrent")) return;
  jobs_.Go([this, path, folder, id = t->ID] {
    base::Options opts;
    opts.Path = folder;
    opts.SelectFiles = json::List<int>::Empty();
    auto created = CreateDirect(base::Request{.URL = path}, std::move(opts));
    if (!created) {
      Logger.Error()
          .Err(created.error())
          .Msgf("auto create torrent task failed, task id: %s", id.c_str());
    }
  });
}

Downloader::Renewal Downloader::renewLink(const TaskPtr& t,
                                          const std::shared_ptr<fetcher::Fetcher>& f,
                                          const Error& err) {
  LinkRefreshAsk ask;
  {
    std::lock_guard status(t->rt->statusLock);
    if (!Is(t->Status, base::kStatusRunning) || !t->rt->listed) return {};
    ask.TaskID = t->ID;
    ask.Req = t->Meta->Req;
    ask.Size = t->Meta->Res ? t->Meta->Res->Size : 0;
  }
  const LinkRefresher refresh = refresher();
  // Only a task with bytes to go on from is renewed; before that an expired
  // link is an ordinary failure.
  if (!refresh || !dynamic_cast<fetcher::Relinkable*>(f.get()) ||
      fetcher::TotalDownloaded(f->GetProgress()) == 0) {
    return {.err = err};
  }
  const auto at = now();
  {
    std::lock_guard status(t->rt->statusLock);
    if (t->rt->lastRefresh && at - *t->rt->lastRefresh < kLinkRefreshInterval) {
      return {.err = Error{ErrorKind::kLinkExpired,
                           "the link expired again within a minute of its renewal (" + err.message +
                               ")"},
              .code = std::string(kFailureExpiredAgain)};
    }
  }
  Logger.Info().Msgf("task link expired, asking for a fresh one, task id: %s", t->ID.c_str());
  auto fresh = refresh(ask);
  if (!fresh) {
    if (fresh.error().Is(ErrorKind::kNotFound)) return {.err = err};
    std::string code;
    if (fresh.error().Is(ErrorKind::kLinkExpired)) code = kFailureLinkExpired;
    if (fresh.error().Is(ErrorKind::kFileChanged)) code = kFailureFileChanged;
    return {.err = fresh.error(), .code = std::move(code)};
  }
  {
    std::lock_guard status(t->rt->statusLock);
    t->rt->lastRefresh = at;
  }
  auto started = swapLink(t, f, *fresh, true);
  if (!started) {
    return {.err = started.error(),
            .code = started.error().Is(ErrorKind::kFileChanged) ? std::string(kFailureFileChanged)
                                                                : std::string()};
  }
  return {.renewed = *started};
}

Result<bool> Downloader::swapLink(const TaskPtr& t, const std::shared_ptr<fetcher::Fetcher>& f,
                                  const base::Request& req, bool restart) {
  auto* relink = dynamic_cast<fetcher::Relinkable*>(f.get());
  if (!relink)
    return Fail("the task's protocol cannot change its link", ErrorKind::kInvalidArgument);
  if (auto st = relink->CheckLink(req); !st) return std::unexpected(st.error());
  std::uint64_t turn = 0;
  {
    std::lock_guard status(t->rt->statusLock);
    turn = t->rt->TakeTurn();
  }
  // In the task's line of work, so a start or pause decided meanwhile
  // never sees half of the change.
  t->rt->WaitTurn(turn);
  Status st = Ok();
  bool run = false;
  {
    std::lock_guard status(t->rt->statusLock);
    t->Meta->Req = req;
    run = restart && Is(t->Status, base::kStatusRunning) && t->rt->listed;
  }
  if (run) st = f->Start();
  t->rt->EndTurn();
  if (t->rt->listed) (void)saveTask(t, true);
  if (!st) return std::unexpected(st.error());
  return run;
}

Status Downloader::Relink(const std::string& id, const base::Request& req) {
  TaskPtr t = GetTask(id);
  if (!t) return std::unexpected(NotFound());
  std::shared_ptr<fetcher::Fetcher> f;
  {
    std::lock_guard status(t->rt->statusLock);
    if (!Is(t->Status, base::kStatusError) || t->FailureCode != kFailureLinkExpired)
      return Fail("the task's link has not expired", ErrorKind::kInvalidArgument);
    if (!t->fetcher) {
      if (auto st = restoreFetcher(t); !st) return st;
    }
    f = t->fetcher;
  }
  auto swapped = swapLink(t, f, req, false);
  if (!swapped) {
    if (swapped.error().Is(ErrorKind::kFileChanged)) {
      {
        std::lock_guard status(t->rt->statusLock);
        t->Failure = swapped.error().message;
        t->FailureCode = kFailureFileChanged;
        t->UpdatedAt = Time::Now();
      }
      (void)saveTask(t, false);
    }
    return std::unexpected(swapped.error());
  }
  return Continue(TaskFilter{.IDs = {id}});
}

void Downloader::doOnError(const TaskPtr& t, const Error& err, std::string_view code) {
  Logger.Warn().Err(err).Msgf("task download failed, task id: %s", t->ID.c_str());
  {
    std::lock_guard lock(lock_);
    std::lock_guard status(t->rt->statusLock);
    t->UpdatedAt = Time::Now();
    SetStatus(*t, base::kStatusError);
    t->Failure = err.message;
    t->FailureCode = code;
    t->rt->timer.Pause();
    unqueueLocked(t);
  }
  triggerOnError(t, err);
  {
    std::lock_guard status(t->rt->statusLock);
    if (!Is(t->Status, base::kStatusError)) return;
  }
  emit(std::string(kEventKeyError), t, err);
  emit(std::string(kEventKeyFinally), t, err);
  notifyRunning();
}

Result<json::Json> Downloader::Stats(const std::string& id) {
  TaskPtr t = GetTask(id);
  if (!t) return std::unexpected(NotFound());
  std::shared_ptr<fetcher::Fetcher> f;
  {
    std::lock_guard status(t->rt->statusLock);
    if (!t->fetcher) {
      if (auto st = restoreFetcher(t); !st) return std::unexpected(st.error());
    }
    f = t->fetcher;
  }
  return f->Stats();
}

}  // namespace norvane::download
