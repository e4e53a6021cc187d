/*
 * Runs the download engine: restores stored tasks, resolves addresses, creates tasks that start or
 * wait, and shuts down in order. An address selects a protocol manager, which builds a fetcher;
 * Resolve caches that fetcher under an ID for Create, while CreateDirect uses it at once, and both
 * ways lead to doCreate, which stores, lists and starts the task. Setup prepares the store and
 * comes before this work; Close ends background work before closing the store. lock_ guards the
 * task lists and each task's statusLock its changing fields, with statusLock taken inside lock_.
 */
#include "norvane/download/downloader.h"

#include <algorithm>
#include <filesystem>

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include "norvane/base/id.h"
#include "norvane/util/filename.h"
#include "norvane/util/map_to_struct.h"
#include "norvane/util/rate_limiter.h"

namespace norvane::download {
namespace {

// The engine-wide download limit, bytes per second in the settings' free
// part ("downloadLimit"); missing or not a whole number ≥ 0: none.
void ApplyDownloadLimit(const base::DownloaderStoreConfig& sc) {
  std::int64_t limit = 0;
  if (const auto it = sc.Extra.find("downloadLimit");
      it != sc.Extra.end() && it->second.is_number_integer()) {
    // A negative number counts as no limit: -5 becomes 0.
    limit = std::max<std::int64_t>(it->second.get<std::int64_t>(), 0);
  }
  // The limiter is shared by the whole process and is left alone when the rate is unchanged, for
  // instance when some other setting was saved.
  if (util::GlobalDownloadLimiter().Rate() != limit) util::GlobalDownloadLimiter().SetRate(limit);
}

constexpr std::size_t kTaskOrderLimit = 20;

// A target folder matches a white-list entry as a file-name pattern ("*"
// and "?" stop at "/"); a malformed pattern matches nothing.
bool InWhiteList(const json::List<std::string>& list, const std::string& dir) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& pattern) {
    return ::fnmatch(pattern.c_str(), dir.c_str(), FNM_PATHNAME) == 0;
  });
}

logger::Logger OpenLog(bool production, const std::string& dir, const char* name) {
  const std::string path =
      (std::filesystem::path(dir.empty() ? "." : dir) / "logs" / name).string();
  // A log that cannot be opened does not stop the engine; a default Logger takes its place.
  auto log = logger::NewLogger(production, path);
  return log ? *log : logger::Logger();
}

// In production mode fatal reports go to logs/crash.log; failures are
// ignored, the report then goes where it went before.
void RedirectCrashReport(const std::string& dir) {
  const auto logs = std::filesystem::path(dir.empty() ? "." : dir) / "logs";
  std::error_code ec;
  std::filesystem::create_directories(logs, ec);
  // O_TRUNC starts each production run with an empty report. Once dup2 has put the file on
  // standard error, the descriptor opened here is no longer needed and is closed.
  const int fd =
      ::open((logs / "crash.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

}  // namespace

std::shared_ptr<Downloader> NewDownloader(std::optional<DownloaderConfig> cfg) {
  return std::make_shared<Downloader>(std::move(cfg));
}

Downloader::Downloader(std::optional<DownloaderConfig> cfg)
    : cfg_(cfg ? std::move(*cfg) : DownloaderConfig{}) {
  // Init runs before the refresher and the storage are copied out, so whatever it fills in is
  // picked up by the members below.
  cfg_.Init();
  refresher_ = cfg_.Refresher;
  storage_ = cfg_.Storage;
  Logger = OpenLog(cfg_.ProductionMode, cfg_.StorageDir, "core.log");
  ExtensionLogger = OpenLog(cfg_.ProductionMode, cfg_.StorageDir, "extension.log");
  if (cfg_.ProductionMode) RedirectCrashReport(cfg_.StorageDir);
  store_cfg_ = std::make_shared<const base::DownloaderStoreConfig>(
      cfg_.StoreConfig ? *cfg_.StoreConfig : base::DownloaderStoreConfig{});
  // The proxy is looked up through settings() on each call, so the extension manager follows a
  // later PutConfig without being rebuilt.
  extensions_ = std::make_unique<extension::Manager>(extension::ManagerConfig{
      .Storage = storage_,
      .StorageDir = cfg_.StorageDir,
      .Proxy = [this] { return base::ToUrl(settings()->Proxy); },
  });
}

// The joins run even after an earlier Close, to wait for work added since then. The joinable check
// matters because Close may have joined refresh_ already, and joining a thread twice is an error.
Downloader::~Downloader() {
  if (!closed_.load()) (void)Close();
  jobs_.Join();
  watchers_.Join();
  if (refresh_.joinable()) refresh_.join();
}

// Brings the engine up in dependent steps: buckets, settings, tasks, extensions, then the
// background work that uses them. An error from the store itself ends it early, whereas a single
// unreadable entry is only logged.
Status Downloader::Setup() {
  const std::vector<std::string> buckets = {
      std::string(storage::kBucketTask), std::string(storage::kBucketSave),
      std::string(storage::kBucketConfig), std::string(storage::kBucketExtension),
      std::string(storage::kBucketExtensionStorage)};
  if (auto st = storage_->Setup(buckets); !st) return st;

  // Settings that cannot be read back run as defaults; the stored entry is
  // left for a key or a version that can read it, and is replaced only when
  // the user changes a setting. (It is not a first load either: that would
  // write over it at once.)
  base::DownloaderStoreConfig sc;
  auto stored = storage_->Get(storage::kBucketConfig, "config");
  // Only a corrupt entry falls back to defaults. Any other error, such as a failed read, ends
  // Setup, so that trouble with the store is not taken for missing settings.
  if (!stored && !stored.error().Is(ErrorKind::kCorrupt)) return std::unexpected(stored.error());
  if (!stored) {
    Logger.Error()
        .Err(stored.error())
        .Str("key", "config")
        .Msg("skip stored settings that cannot be read");
  } else if (!*stored) {
    sc.FirstLoad = true;
  } else if (auto d = json::Decode(**stored, sc); !d) {
    Logger.Error()
        .Err(d.error())
        .Str("key", "config")
        .Msg("skip stored settings that cannot be read");
    // Starts over from defaults, dropping any fields the failed decode had already filled.
    sc = base::DownloaderStoreConfig{};
  }
  sc.Init();
  // Only protocols without an entry get their defaults, so stored choices stay and a newly added
  // protocol still finds a configuration.
  for (const auto& fm : cfg_.FetchManagers) {
    const std::string name = fm->Name();
    if (!sc.ProtocolConfig.contains(name)) sc.ProtocolConfig[name] = fm->DefaultConfig();
  }
  ApplyDownloadLimit(sc);
  {
    std::lock_guard lock(cfgLock_);
    cfg_.StoreConfig = sc;
    // Readers that got the previous object from settings() keep it unchanged; the new one is
    // swapped in under cfgLock_ together with cfg_.StoreConfig.
    store_cfg_ = std::make_shared<const base::DownloaderStoreConfig>(std::move(sc));
  }

  // Each stored entry is read on its own: one that cannot be read (not JSON,
  // sealed under another key, not a task) is skipped with an error line and
  // left in the store untouched, so the rest start and a returning key
  // brings it back.
  const auto skip = [this](std::string_view bucket) {
    return [this, bucket](std::string_view key, const Error& err) {
      Logger.Error()
          .Err(err)
          .Str("bucket", bucket)
          .Str("key", key)
          .Msg("skip stored entry that cannot be read");
    };
  };
  std::vector<TaskPtr> restored;
  auto st = storage_->Visit(
      storage::kBucketTask,
      [&](std::string_view key, const json::Json& v) -> Status {
        auto t = std::make_shared<Task>();
        // An entry can decode and still have no Meta, which a task needs; it is reported as
        // corrupt. Returning Ok in that case keeps one bad entry from failing the whole Setup.
        if (auto d = json::Decode(v, *t); !d || !t->Meta) {
          skip(storage::kBucketTask)(
              key, d ? Error{ErrorKind::kCorrupt, "not a stored task"} : d.error());
          return Ok();
        }
        // The runtime part must exist before SetStatus and SetUploading, since both write
        // rt->active.
        t->rt = std::make_shared<TaskRuntime>(t->Progress.Used);
        // Nothing is downloading yet after a start, so a task stored as running or waiting comes
        // back paused. Done and failed tasks keep their status.
        if (t->Status != base::kStatusDone && t->Status != base::kStatusError) {
          SetStatus(*t, base::kStatusPause);
        }
        // Passing the stored value back looks idle but recomputes rt->active: a done task that was
        // uploading becomes active again.
        SetUploading(*t, t->Uploading);
        restored.push_back(std::move(t));
        return Ok();
      },
      skip(storage::kBucketTask));
  if (!st) return st;
  // The list is oldest first, and tasks with equal times keep the order the store gave them.
  // doCreate appends at the end, which fits this order.
  std::stable_sort(restored.begin(), restored.end(),
                   [](const TaskPtr& a, const TaskPtr& b) { return a->CreatedAt < b->CreatedAt; });
  {
    std::lock_guard lock(lock_);
    tasks_ = std::move(restored);
  }

  if (auto ext = extensions_->Load(skip(storage::kBucketExtension)); !ext) return ext;

  // Until this is set, PutConfig stores a new running limit without applying it to the tasks.
  setup_done_ = true;
  jobs_.Go([this] { resumeSeeding(); });
  refresh_ = std::thread([this] { refreshLoop(); });
  return Ok();
}

// The first matching manager wins, so the order of cfg_.FetchManagers decides when the filters of
// two protocols overlap.
Result<std::shared_ptr<fetcher::FetcherManager>> Downloader::parseFm(const std::string& url) {
  for (const auto& fm : cfg_.FetchManagers) {
    for (const auto& f : fm->Filters()) {
      if (f.Match(url)) return fm;
    }
  }
  return Fail("unsupported protocol", ErrorKind::kInvalidArgument);
}

void Downloader::setupFetcher(fetcher::FetcherManager& fm, fetcher::Fetcher& f) {
  auto ctl = std::make_shared<controller::Controller>();
  const std::string name = fm.Name();
  // The lambdas read settings() when called, not now, so a fetcher that asks again sees the
  // current configuration and proxy. They capture the engine by pointer, which must therefore
  // outlive their use.
  ctl->ConfigSource = [this, name]() -> std::optional<json::Json> {
    const auto sc = settings();
    const auto it = sc->ProtocolConfig.find(name);
    // A null entry counts as no entry, so GetConfig leaves the fetcher's own values in place.
    if (it == sc->ProtocolConfig.end() || it->second.is_null()) return std::nullopt;
    return it->second;
  };
  ctl->EngineProxy = [this]() { return base::ToHandler(settings()->Proxy); };
  ctl->Warn = [log = Logger](const std::string& msg, const Error& err) {
    log.Warn().Err(err).Msg(msg);
  };
  // Only Files is taken over from a configured controller; the configuration, proxy and warning
  // hooks stay the engine's.
  if (cfg_.Controller && cfg_.Controller->Files) ctl->Files = cfg_.Controller->Files;
  f.Setup(std::move(ctl));
}

Result<std::shared_ptr<fetcher::Fetcher>> Downloader::buildFetcher(const std::string& url) {
  auto fm = parseFm(url);
  if (!fm) return std::unexpected(fm.error());
  auto f = (*fm)->Build();
  if (!f) return Fail("unsupported protocol", ErrorKind::kInvalidArgument);
  setupFetcher(**fm, *f);
  return f;
}

bool Downloader::Supports(const std::string& url) { return parseFm(url).has_value(); }

std::optional<base::Resource> Downloader::Resolved(const std::string& rid) {
  std::shared_ptr<fetcher::Fetcher> f;
  {
    std::shared_lock lock(fetcherMapLock_);
    const auto it = fetcherCache_.find(rid);
    if (it == fetcherCache_.end()) return std::nullopt;
    if (it->second.resource) return it->second.resource;
    // The shared pointer keeps the fetcher alive once the lock is released, even if Create takes
    // the entry out meanwhile. An unknown ID gives nullopt; a known fetcher without a resource
    // gives an empty one.
    f = it->second.fetcher;
  }
  if (!f) return std::nullopt;
  auto meta = f->Meta();
  if (!meta || !meta->Res) return base::Resource{};
  return *meta->Res;
}

Result<ResolveResult> Downloader::Resolve(const base::Request& req) {
  auto rid = base::NewId();
  if (!rid) return std::unexpected(rid.error());
  // The scripts may change the request the protocol then resolves.
  base::Request request = req;
  auto hooked = triggerOnResolve(request);
  if (!hooked) return std::unexpected(hooked.error());
  // Files supplied by a script end the resolve here, with an empty ID because nothing was cached.
  // A script result without files goes on to the protocol.
  if (*hooked && !(*hooked)->Files.empty()) {
    return ResolveResult{.ID = "", .Res = std::move(**hooked)};
  }
  auto f = buildFetcher(request.URL);
  if (!f) return std::unexpected(f.error());
  if (auto st = (*f)->Resolve(request); !st) return std::unexpected(st.error());
  ResolveResult out{.ID = *rid, .Res = {}};
  if (auto meta = (*f)->Meta(); meta && meta->Res) out.Res = *meta->Res;
  {
    std::unique_lock lock(fetcherMapLock_);
    // Checked under the lock Close empties the cache with: a resolve that
    // ends after that is not kept.
    if (!closed_.load()) {
      fetcherCache_[*rid] = PendingResolve{*f, std::nullopt, std::chrono::steady_clock::now()};
      return out;
    }
  }
  (void)(*f)->Close();
  return Fail("the downloader is closed", ErrorKind::kUnavailable);
}

// Drops the overdue resolves, or all of them for Close. The fetchers are moved out under the lock
// and closed after it is released, so a slow close does not hold up other users of the cache.
void Downloader::dropResolves(bool all) {
  std::vector<std::shared_ptr<fetcher::Fetcher>> gone;
  {
    std::unique_lock lock(fetcherMapLock_);
    if (fetcherCache_.empty()) return;
    const auto oldest = std::chrono::steady_clock::now() - cfg_.ResolveExpiry;
    for (auto it = fetcherCache_.begin(); it != fetcherCache_.end();) {
      // The bound is inclusive: with an expiry of 600 s, an entry made at second 100 goes once the
      // clock reads 700.
      if (all || it->second.at <= oldest) {
        gone.push_back(std::move(it->second.fetcher));
        it = fetcherCache_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& f : gone) {
    // Entries made by KeepResource hold a resource and a null fetcher, so there is nothing to
    // close for them.
    if (f) (void)f->Close();
  }
}

Result<std::string> Downloader::KeepResource(base::Resource res) {
  auto rid = base::NewId();
  if (!rid) return std::unexpected(rid.error());
  std::unique_lock lock(fetcherMapLock_);
  if (closed_.load()) return Fail("the downloader is closed", ErrorKind::kUnavailable);
  fetcherCache_[*rid] = PendingResolve{nullptr, std::move(res), std::chrono::steady_clock::now()};
  return *rid;
}

Result<std::string> Downloader::Create(const std::string& rid, std::optional<base::Options> opts) {
  // Overdue entries go first, so an expired ID is refused below like an unknown one.
  dropResolves(false);
  // Taken out before the attempt, so two callers with the same ID never
  // both create from it.
  std::optional<PendingResolve> pending;
  {
    std::unique_lock lock(fetcherMapLock_);
    const auto it = fetcherCache_.find(rid);
    if (it != fetcherCache_.end()) {
      pending = std::move(it->second);
      // The ID is used up here, even if the creation that follows fails.
      fetcherCache_.erase(it);
    }
  }
  if (!pending) return Fail("invalid resource id", ErrorKind::kNotFound);
  if (pending->resource) {
    return createFromResource(*pending->resource, opts ? std::move(*opts) : base::Options{});
  }
  return doCreate(std::move(pending->fetcher), std::move(opts));
}

namespace {

// A name a script supplied, as one element inside the target folder.
std::string SafeElement(std::string_view name) {
  std::string out = util::ReplaceInvalidFilename(name);
  if (out.empty() || out == "." || out == "..") return "_";
  return out;
}

// A folder path inside a resource, kept inside it: "/" and "\\" separate,
// empty and "." elements are dropped, ".." becomes "_".
std::string SafeFolder(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  // The bound includes path.size(), where substr gives an empty element that is dropped; the next
  // start lies past the end and stops the loop. "a//../b" splits into "a", "", ".." and "b" and
  // becomes "a/_/b".
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (!element.empty() && element != ".") {
      if (!out.empty()) out += '/';
      out += SafeElement(element);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

Result<std::string> Downloader::createFromResource(const base::Resource& res, base::Options opts) {
  std::vector<int> chosen(opts.SelectFiles.begin(), opts.SelectFiles.end());
  // An empty selection means every file of the resource.
  if (chosen.empty()) {
    for (std::size_t i = 0; i < res.Files.size(); ++i) chosen.push_back(static_cast<int>(i));
  }
  // Every chosen file is checked before any task is made.
  for (const int i : chosen) {
    if (i < 0 || static_cast<std::size_t>(i) >= res.Files.size()) {
      return Fail("no file " + std::to_string(i) + " in the resource", ErrorKind::kInvalidArgument);
    }
    const auto& file = res.Files[static_cast<std::size_t>(i)];
    if (!file.Req || file.Req->URL.empty()) {
      return Fail("file " + file.Name + " has no address to download from",
                  ErrorKind::kInvalidArgument);
    }
  }
  const std::string folder = res.Name.empty() ? "" : SafeElement(res.Name);
  std::string first;
  for (const int i : chosen) {
    const auto& file = res.Files[static_cast<std::size_t>(i)];
    base::Options o = opts.Clone();
    // The resource name and the file's folder are cleaned before joining, so a file path of "../x"
    // adds "_/x" instead of climbing out of the target folder.
    o.Path = fetcher::JoinClean({opts.Path, folder, SafeFolder(file.Path)});
    o.Name = SafeElement(file.Name);
    // The indices refer to the resource's file list and mean nothing to a task made for one file.
    o.SelectFiles = json::List<int>::Empty();
    auto id = CreateDirect(*file.Req, std::move(o));
    if (!id) return std::unexpected(id.error());
    // Each file becomes a task of its own; the caller gets the ID of the first.
    if (first.empty()) first = *id;
  }
  return first;
}

Result<std::string> Downloader::CreateDirect(const base::Request& req,
                                             std::optional<base::Options> opts) {
  // No resolve happens here: the request is put straight into the fetcher's Meta, where doCreate
  // reads its address.
  auto f = buildFetcher(req.URL);
  if (!f) return std::unexpected(f.error());
  (*f)->Meta()->Req = req;
  return doCreate(std::move(*f), std::move(opts));
}

Result<std::vector<std::string>> Downloader::CreateDirectBatch(
    const std::vector<base::Request>& reqs, std::optional<base::Options> opts) {
  std::vector<std::string> ids;
  for (const auto& req : reqs) {
    std::optional<base::Options> copy;
    // doCreate moves out of the options it is given, so each request needs its own clone.
    if (opts) copy = opts->Clone();
    auto id = CreateDirect(req, std::move(copy));
    if (!id) return std::unexpected(id.error());
    ids.push_back(std::move(*id));
  }
  return ids;
}

// Common end of all creations. The checks come first, then the fetcher's Create, the store and the
// list, so a task refused by a check or not stored does not appear among the tasks.
Result<std::string> Downloader::doCreate(std::shared_ptr<fetcher::Fetcher> f,
                                         std::optional<base::Options> opts) {
  base::Options o = opts ? std::move(*opts) : base::Options{};
  if (o.SelectFiles.nil()) o.SelectFiles = json::List<int>::Empty();
  const auto sc = settings();
  // The default folder is filled in before the white list is consulted, so it has to pass the list
  // as well.
  if (o.Path.empty()) o.Path = sc->DownloadDir;
  if (!cfg_.DownloadDirWhiteList.empty() && !InWhiteList(cfg_.DownloadDirWhiteList, o.Path)) {
    return Fail("download directory is not in white list", ErrorKind::kInvalidArgument);
  }
  auto meta = f->Meta();
  meta->Opts = o;
  // The manager is looked up again from the address in Meta, because only the fetcher was handed
  // over.
  auto fm = parseFm(meta->Req.URL);
  if (!fm) return std::unexpected(fm.error());

  auto made = Task::NewTask();
  if (!made) return std::unexpected(made.error());
  auto t = std::make_shared<Task>(std::move(*made));
  t->fetcherManager = *fm;
  t->fetcher = f;
  t->Protocol = (*fm)->Name();
  t->Meta = meta;
  t->rt = std::make_shared<TaskRuntime>();
  // Whether the protocol can upload is read from the fetcher's type, and the flag is set from the
  // start.
  SetUploading(*t, dynamic_cast<fetcher::Uploader*>(f.get()) != nullptr);

  if (auto st = f->Create(o); !st) return std::unexpected(st.error());
  if (auto st = storage_->Put(storage::kBucketTask, t->ID, json::Encode(*t)); !st) {
    return std::unexpected(st.error());
  }

  Status started = Ok();
  {
    std::lock_guard lock(lock_);
    tasks_.push_back(t);
    // Counting, listing and starting share one hold of lock_, so two creations cannot both take
    // the last free place. With MaxRunning at 3 and three tasks running, the new one waits.
    if (countRunningLocked() >= static_cast<std::size_t>(sc->MaxRunning)) {
      {
        std::lock_guard status(t->rt->statusLock);
        SetStatus(*t, base::kStatusWait);
      }
      waitTasks_.push_back(t);
    } else {
      started = doStartLocked(t);
    }
  }
  // The watcher is started for a waiting task too, and even when the start failed, since the task
  // is listed by then.
  watchers_.Go([this, t] { watch(t); });
  if (!started) return std::unexpected(started.error());
  return t->ID;
}

TaskPtr Downloader::GetTask(const std::string& id) {
  std::lock_guard lock(lock_);
  for (const auto& t : tasks_) {
    if (t->ID == id) return t;
  }
  return nullptr;
}

// Copies the pointers, so callers can work on tasks, or close their fetchers, without holding
// lock_.
std::vector<TaskPtr> Downloader::snapshot() {
  std::lock_guard lock(lock_);
  return tasks_;
}

std::vector<TaskPtr> Downloader::GetTasks() { return snapshot(); }

std::vector<TaskPtr> Downloader::GetTaskOrderByTime() {
  // Creation times never change, so they are read under the engine lock
  // alone; only the newest few are ordered, not the whole list.
  const auto newer = [](const TaskPtr& a, const TaskPtr& b) { return a->CreatedAt > b->CreatedAt; };
  std::lock_guard lock(lock_);
  // Sized to the smaller of the limit and the list: 50 tasks give 20 entries, 3 tasks give 3.
  std::vector<TaskPtr> out(std::min(kTaskOrderLimit, tasks_.size()));
  // Walking backwards meets the newest tasks first, so most older ones are turned away after one
  // comparison.
  std::partial_sort_copy(tasks_.rbegin(), tasks_.rend(), out.begin(), out.end(), newer);
  return out;
}

std::vector<TaskPtr> Downloader::GetTasksByFilter(const std::optional<TaskFilter>& filter) {
  if (!filter || filter->IsEmpty()) return snapshot();
  std::vector<TaskPtr> out;
  std::lock_guard lock(lock_);
  for (const auto& t : tasks_) {
    // Held while matching, because a task's status may change at any moment under this lock.
    std::lock_guard status(t->rt->statusLock);
    if (filter->Match(*t)) out.push_back(t);
  }
  return out;
}

void Downloader::SetListener(Listener listener) {
  std::lock_guard lock(listenerLock_);
  listener_ = std::move(listener);
}

void Downloader::SetLinkRefresher(LinkRefresher refresher) {
  std::lock_guard lock(listenerLock_);
  refresher_ = std::move(refresher);
}

LinkRefresher Downloader::refresher() {
  std::lock_guard lock(listenerLock_);
  return refresher_;
}

std::chrono::steady_clock::time_point Downloader::now() const {
  return cfg_.Clock ? cfg_.Clock() : std::chrono::steady_clock::now();
}

void Downloader::emit(EventKey key, const TaskPtr& t, std::optional<Error> err) {
  Listener l;
  {
    std::lock_guard lock(listenerLock_);
    // The listener is copied and called outside the lock, so it may itself call SetListener
    // without a deadlock. An event already under way can still reach the listener that was just
    // replaced.
    l = listener_;
  }
  if (l) l(Event{.Key = std::move(key), .Task = t, .Err = std::move(err)});
}

std::shared_ptr<const base::DownloaderStoreConfig> Downloader::settings() {
  std::lock_guard lock(cfgLock_);
  return store_cfg_;
}

base::DownloaderStoreConfig Downloader::GetConfig() { return *settings(); }

Status Downloader::SetTaskLimit(const std::string& id, std::int64_t bytes_per_second) {
  if (bytes_per_second < 0) return Fail("limit must not be negative", ErrorKind::kInvalidArgument);
  TaskPtr t = GetTask(id);
  if (!t) return Fail("task not found", ErrorKind::kNotFound);
  std::shared_ptr<fetcher::Fetcher> f;
  {
    std::lock_guard status(t->rt->statusLock);
    t->Limit = bytes_per_second;
    f = t->fetcher;
  }
  // Done after statusLock is released. The cast gives null both for a missing fetcher and for one
  // that cannot be limited; the limit is then only kept in the task.
  if (auto* l = dynamic_cast<fetcher::Limitable*>(f.get())) l->SetLimit(bytes_per_second);
  return saveTask(t, false);
}

// The new settings take effect in memory before they are stored. If the write fails, the caller
// gets the error while the engine goes on with the new settings.
Status Downloader::PutConfig(base::DownloaderStoreConfig sc) {
  {
    std::lock_guard lock(cfgLock_);
    cfg_.StoreConfig = sc;
    store_cfg_ = std::make_shared<const base::DownloaderStoreConfig>(sc);
  }
  ApplyDownloadLimit(sc);
  Status stored = storage_->PutRecord(storage::kBucketConfig, "config", sc);
  if (setup_done_.load()) applyMaxRunning();
  return stored;
}

// Keeps rt->active in step with the status and the upload flag; a direct write to Status would
// leave it stale. For a listed task the caller holds statusLock, while Setup needs no lock on
// tasks not yet shared.
void Downloader::SetStatus(Task& t, std::string_view status) {
  t.Status = std::string(status);
  t.rt->active = t.Status == base::kStatusRunning || t.Uploading;
}

void Downloader::SetUploading(Task& t, bool uploading) {
  t.Uploading = uploading;
  t.rt->active = t.Status == base::kStatusRunning || t.Uploading;
}

// Copies the fields under one hold of statusLock, so they all describe the same moment.
Downloader::TaskView Downloader::View(const Task& t) {
  std::lock_guard lock(t.rt->statusLock);
  TaskView v;
  v.ID = t.ID;
  // While the task is resolving, Meta is not read; size, labels and paths keep their empty
  // defaults.
  if (t.rt->resolving) {
    v.Name = t.rt->resolvingName;
  } else {
    v.Name = t.Name();
    if (t.Meta && t.Meta->Res) v.Size = t.Meta->Res->Size;
    if (t.Meta) {
      v.Labels = t.Meta->Req.Labels;
      if (t.Meta->Res && t.Meta->Res->Files.size() == 1) v.FilePath = t.Meta->SingleFilepath();
      // A single file at "/dl/a.bin" gives "/dl"; several files give the resource's root folder;
      // with no resource yet, the chosen target path is shown.
      v.Folder = v.FilePath.empty() ? (t.Meta->Res ? t.Meta->RootDirPath() : t.Meta->Opts.Path)
                                    : std::filesystem::path(v.FilePath).parent_path().string();
    }
  }
  v.Downloaded = t.Progress.Downloaded;
  v.Speed = t.Progress.Speed;
  v.Limit = t.Limit;
  v.Uploaded = t.Progress.Uploaded;
  v.Uploading = t.Uploading;
  v.Status = t.Status;
  v.UpdatedAt = t.UpdatedAt;
  v.Failure = t.Failure;
  v.FailureCode = t.FailureCode;
  return v;
}

Status Downloader::Close() {
  closed_ = true;
  { std::lock_guard lock(refreshMu_); }
  // closed_ is set before refreshMu_ is taken and released, so a waiter that tests it under that
  // mutex either sees it or is already waiting for this wake-up.
  refreshCv_.notify_all();
  if (refresh_.joinable()) refresh_.join();
  // Resolves nobody created a task from hold nothing past the engine.
  dropResolves(true);

  std::optional<Error> last;
  // A failure is logged and the remaining steps still run; the last error is the one returned.
  // With two protocol managers, index 3 means the store.
  auto step = [&](int index, const Status& st) {
    if (st) return;
    Logger.Error().Err(st.error()).Msgf("downloader close failed, index: %d", index);
    last = st.error();
  };
  {
    std::lock_guard lock(lock_);
    (void)pauseAllLocked();
  }
  // The pause work of every task ends before the workers and the store
  // close; closing each worker then ends its watcher's wait.
  jobs_.Join();
  for (const auto& t : snapshot()) {
    std::shared_ptr<fetcher::Fetcher> f;
    {
      std::lock_guard status(t->rt->statusLock);
      f = t->fetcher;
    }
    if (f) (void)f->Close();
  }
  int index = 1;
  for (const auto& fm : cfg_.FetchManagers) step(index++, fm->Close());
  watchers_.Join();
  // A second join, so that a job queued by a watcher on its way out ends before the store closes.
  jobs_.Join();
  step(index, storage_->Close());
  if (last) return std::unexpected(*last);
  return Ok();
}

Status Downloader::Clear() {
  if (!closed_.load()) {
    // A failed Close returns here, before any list or stored data is cleared.
    if (auto st = Close(); !st) return st;
  }
  {
    std::lock_guard lock(lock_);
    // Others may still hold these task pointers; the flag tells them the task has left the list.
    for (const auto& t : tasks_) t->rt->listed = false;
    tasks_.clear();
    waitTasks_.clear();
  }
  extensions_->Clear();
  return storage_->Clear();
}

}  // namespace norvane::download
