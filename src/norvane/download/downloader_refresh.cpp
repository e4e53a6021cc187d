// The refresh loop, saving tasks, and the resumption of seeding.
#include <pthread.h>

#include <cmath>

#include "norvane/download/downloader.h"

namespace norvane::download {
namespace {

// Appends one interval's byte count and answers the moving average in bytes
// per second over the last five seconds (at least one sample).
std::int64_t Sample(std::deque<std::int64_t>& samples, std::int64_t moved, double interval_s) {
  // Less than before means the worker started over: no bytes moved, and a
  // speed is never negative.
  samples.push_back(std::max<std::int64_t>(0, moved));
  const auto window =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(5.0 / interval_s)));
  while (samples.size() > window) samples.pop_front();
  double sum = 0;
  for (const auto v : samples) sum += static_cast<double>(v);
  return static_cast<std::int64_t>(sum / static_cast<double>(samples.size()) / interval_s);
}

}  // namespace

void Downloader::refreshLoop() {
  // Named so that its CPU use can be told apart (top -H, the benchmark).
  ::pthread_setname_np(::pthread_self(), "norvane-refresh");
  const auto interval = std::chrono::milliseconds(cfg_.RefreshInterval);
  const double interval_s = static_cast<double>(cfg_.RefreshInterval) / 1000.0;
  std::vector<TaskPtr> active;
  while (!closed_.load()) {
    {
      // Most tasks are done or paused: only the active ones are copied out.
      std::lock_guard lock(lock_);
      active.clear();
      for (const auto& t : tasks_) {
        if (t->rt->active.load(std::memory_order_relaxed)) active.push_back(t);
      }
    }
    for (const auto& t : active) refresh(t, interval_s);
    active.clear();
    dropResolves(false);
    std::unique_lock lock(refreshMu_);
    refreshCv_.wait_for(lock, interval, [&] { return closed_.load(); });
  }
}

void Downloader::refresh(const TaskPtr& t, double interval_s) {
  bool changed = false;
  {
    std::lock_guard status(t->rt->statusLock);
    const bool running = t->Status == base::kStatusRunning;
    if (!running && !t->Uploading) return;
    if (!t->rt->listed || !t->fetcher) return;
    if (running) {
      const std::int64_t total = fetcher::TotalDownloaded(t->fetcher->GetProgress());
      t->Progress.Used = t->rt->timer.Used();
      t->Progress.Speed = Sample(t->rt->speedArr, total - t->Progress.Downloaded, interval_s);
      changed = total != t->Progress.Downloaded;
      t->Progress.Downloaded = total;
    }
    if (t->Uploading) {
      if (auto* up = dynamic_cast<fetcher::Uploader*>(t->fetcher.get())) {
        const std::int64_t uploaded = up->UploadedBytes();
        t->Progress.UploadSpeed =
            Sample(t->rt->uploadSpeedArr, uploaded - t->Progress.Uploaded, interval_s);
        changed = changed || uploaded != t->Progress.Uploaded;
        t->Progress.Uploaded = uploaded;
      }
    }
  }
  emit(std::string(kEventKeyProgress), t);
  // A failed save is logged by saveTask; the next change saves again.
  if (changed) (void)saveTask(t, true);
}

Status Downloader::saveTask(const TaskPtr& t, bool with_fetcher) {
  std::lock_guard save(t->rt->saveLock);
  if (!t->rt->listed) return Ok();
  json::Json task;
  std::shared_ptr<fetcher::Fetcher> f;
  std::shared_ptr<fetcher::FetcherManager> fm;
  {
    std::lock_guard status(t->rt->statusLock);
    task = json::Encode(*t);
    f = t->fetcher;
    fm = t->fetcherManager;
  }
  if (with_fetcher && f && fm) {
    auto data = fm->Store(*f);
    if (!data) {
      Logger.Error().Err(data.error()).Msgf("serialize fetcher failed: %s", t->ID.c_str());
      return std::unexpected(data.error());
    }
    if (auto st = storage_->Put(storage::kBucketSave, t->ID, *data); !st) {
      Logger.Error().Err(st.error()).Msgf("persist fetcher failed: %s", t->ID.c_str());
      return st;
    }
  }
  if (auto st = storage_->Put(storage::kBucketTask, t->ID, task); !st) {
    Logger.Error().Err(st.error()).Msgf("persist task failed: %s", t->ID.c_str());
    return st;
  }
  return Ok();
}

void Downloader::resumeSeeding() {
  for (const auto& t : snapshot()) {
    if (closed_.load()) return;
    std::shared_ptr<fetcher::Fetcher> f;
    {
      std::lock_guard status(t->rt->statusLock);
      if (t->Status != base::kStatusDone || !t->Uploading) continue;
      if (auto st = restoreTask(t); !st) {
        Logger.Error()
            .Err(st.error())
            .Msgf("task upload restore fetcher failed, task id: %s", t->ID.c_str());
        continue;
      }
      f = t->fetcher;
    }
    if (auto* up = dynamic_cast<fetcher::Uploader*>(f.get())) {
      if (auto st = up->Upload(); !st) {
        Logger.Error().Err(st.error()).Msgf("task upload failed, task id: %s", t->ID.c_str());
      }
    }
  }
}

}  // namespace norvane::download
