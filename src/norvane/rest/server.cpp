/*
 * Holds the one engine behind a mutex and passes task operations on to it. BuildServer picks a
 * store, creates the engine, publishes it and sets it up; CloseServer takes it out again and
 * closes it. Each operation takes its own shared_ptr through Engine(), so the lock is held only
 * for that copy and the engine object stays alive during the call even if CloseServer runs
 * meanwhile.
 */
#include "norvane/rest/server.h"

#include <mutex>

#include "norvane/protocol/bt/fetcher_manager.h"
#include "norvane/protocol/http/fetcher_manager.h"
#include "norvane/storage/bolt_storage.h"
#include "norvane/storage/mem_storage.h"

namespace norvane::rest {
namespace {

std::mutex g_mu;  // guards g_engine
std::shared_ptr<download::Downloader> g_engine;

// The built-in protocols become the engine's defaults unless whoever
// assembles the engine (a test, say) registered its own.
void RegisterBuiltinProtocols() {
  // The setter hands back what was registered before, so passing null is how the current factory
  // is read; it is put back below, or replaced by the built-in one if there was none.
  auto previous = download::SetDefaultFetchManagers(nullptr);
  if (!previous) {
    previous = [] {
      return download::FetchManagerList{protocol::http::NewHttpFetcherManager(),
                                        protocol::bt::NewBtFetcherManager()};
    };
  }
  (void)download::SetDefaultFetchManagers(std::move(previous));
}

Error NotStarted() { return Error{ErrorKind::kUnavailable, "下载器未启动"}; }

}  // namespace

Status BuildServer(std::optional<StartConfig> cfg) {
  RegisterBuiltinProtocols();
  StartConfig sc = cfg ? std::move(*cfg) : StartConfig{};
  // Fills in the defaults before the store is chosen, so an empty Storage already reads "bolt" at
  // the test below.
  sc.Init();
  download::DownloaderConfig dc;
  dc.ProductionMode = sc.ProductionMode;
  dc.RefreshInterval = sc.RefreshInterval;
  if (sc.Storage == kStorageBolt) {
    auto store = storage::BoltStorage::Open(sc.StorageDir, {.protector = sc.Protector});
    if (!store) return std::unexpected(store.error());
    dc.Storage = std::shared_ptr<storage::Storage>(std::move(*store));
  } else {
    dc.Storage = std::make_shared<storage::MemStorage>();
  }
  dc.StorageDir = sc.StorageDir;
  dc.Init();
  auto engine = download::NewDownloader(std::move(dc));
  {
    std::lock_guard lock(g_mu);
    g_engine = engine;
  }
  // Runs outside the lock and after the engine is published, so when set-up fails the instance is
  // still there for CloseServer to close.
  return engine->Setup();
}

std::shared_ptr<download::Downloader> Engine() {
  std::lock_guard lock(g_mu);
  return g_engine;
}

Status CloseServer() {
  std::shared_ptr<download::Downloader> engine;
  {
    std::lock_guard lock(g_mu);
    // Only the swap needs the lock; closing happens outside it. A second call finds null and
    // returns Ok.
    engine.swap(g_engine);
  }
  return engine ? engine->Close() : Ok();
}

Result<download::ResolveResult> Resolve(const base::Request& req) {
  auto engine = Engine();
  if (!engine) return std::unexpected(NotStarted());
  return engine->Resolve(req);
}

Result<std::string> CreateTask(const std::string& rid, const std::optional<base::Request>& req,
                               const base::Options& opts) {
  auto engine = Engine();
  if (!engine) return std::unexpected(NotStarted());
  // A resolve ID wins when both are given; the request is then ignored.
  if (!rid.empty()) return engine->Create(rid, opts);
  if (req) return engine->CreateDirect(*req, opts);
  return Fail("param invalid: rid or req", ErrorKind::kInvalidArgument);
}

std::vector<download::TaskPtr> GetTasks() {
  auto engine = Engine();
  return engine ? engine->GetTaskOrderByTime() : std::vector<download::TaskPtr>{};
}

Result<download::TaskFilter> parseIdFilter(const std::string& id) {
  if (id.empty()) return Fail("param invalid: id", ErrorKind::kInvalidArgument);
  return download::TaskFilter{.IDs = {id}};
}

Status PauseTask(const std::string& id) {
  // The ID is checked before the engine, so an empty ID is reported as such even when nothing has
  // been started.
  auto filter = parseIdFilter(id);
  if (!filter) return std::unexpected(filter.error());
  auto engine = Engine();
  if (!engine) return std::unexpected(NotStarted());
  return engine->Pause(*filter);
}

Status ContinueTask(const std::string& id) {
  auto filter = parseIdFilter(id);
  if (!filter) return std::unexpected(filter.error());
  auto engine = Engine();
  if (!engine) return std::unexpected(NotStarted());
  return engine->Continue(*filter);
}

Status DeleteTask(const std::string& id, const std::string& force) {
  auto filter = parseIdFilter(id);
  if (!filter) return std::unexpected(filter.error());
  auto engine = Engine();
  if (!engine) return std::unexpected(NotStarted());
  // Exact comparison: "True" or "1" counts as not forced.
  return engine->Delete(*filter, force == "true");
}

}  // namespace norvane::rest
