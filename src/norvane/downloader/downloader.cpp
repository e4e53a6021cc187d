/*
 * Forwards the application's calls either to the rest functions or straight to the engine, which
 * is fetched anew through rest::Engine() on each direct use, so no state is kept here. When there
 * is no engine, functions with an error channel mostly answer kUnavailable, while the others
 * answer false or nullopt or do nothing. Creating a download runs through an ID: Resolve makes
 * sure the answer has one, and Create or CreateTask hands it to rest::CreateTask.
 */
#include "norvane/downloader/downloader.h"

#include "norvane/protocol/http/records.h"

namespace norvane::downloader {

Status CreateTask(const base::Request& req, std::int64_t connections, const std::string& folder) {
  // This is the Resolve below, not rest::Resolve, so a resource supplied by an extension also has
  // an ID by the time rr->ID is used.
  auto rr = Resolve(req);
  if (!rr) return std::unexpected(rr.error());
  base::Options opts;
  opts.Path = folder;
  opts.Extra =
      Extra::Of(protocol::http::OptsExtra{.Connections = connections, .AutoTorrent = false});
  // Success takes both a result without an error and an ID that is not empty.
  auto id = rest::CreateTask(rr->ID, std::nullopt, opts);
  if (id && !id->empty()) return Ok();
  // The caller learns only that creation failed; a task whose first start
  // failed stays listed with its error.
  return Fail("create task failed");
}

bool Supports(const std::string& url) {
  // The local shared pointer keeps the engine alive until the call returns.
  auto engine = rest::Engine();
  return engine && engine->Supports(url);
}

Result<download::ResolveResult> Resolve(const base::Request& req) {
  auto rr = rest::Resolve(req);
  // Errors and answers that already have an ID go back unchanged; only a success with an empty ID
  // goes on to be kept.
  if (!rr || !rr->ID.empty()) return rr;
  // The extensions answered with a resource of their own: kept like any
  // resolve, so a task can be created from it.
  auto engine = rest::Engine();
  if (!engine) return std::unexpected(Error{ErrorKind::kUnavailable, "engine not started"});
  // Res is passed without a move, so the answer returned below still carries the resource along
  // with its new ID.
  auto id = engine->KeepResource(rr->Res);
  if (!id) return std::unexpected(id.error());
  rr->ID = *id;
  return rr;
}

std::optional<base::Resource> Resolved(const std::string& rid) {
  auto engine = rest::Engine();
  // A missing engine and an empty rid give the same nullopt; a caller who must tell them apart has
  // to check the engine separately.
  if (!engine || rid.empty()) return std::nullopt;
  return engine->Resolved(rid);
}

Result<std::string> Create(const std::string& rid, const base::Options& opts) {
  // Stops an empty ID before the rest layer, with the same error kind that an unknown or used ID
  // has.
  if (rid.empty()) return Fail("invalid resource id", ErrorKind::kNotFound);
  return rest::CreateTask(rid, std::nullopt, opts);
}

std::vector<download::TaskPtr> TaskList() { return rest::GetTasks(); }
Status PausedTask(const std::string& id) { return rest::PauseTask(id); }
Status ContinueTask(const std::string& id) { return rest::ContinueTask(id); }
Status DeleteTask(const std::string& id, const std::string& force) {
  return rest::DeleteTask(id, force);
}

Status SetTaskLimit(const std::string& id, std::int64_t bytes_per_second) {
  auto engine = rest::Engine();
  if (!engine) return std::unexpected(Error{ErrorKind::kUnavailable, "engine not started"});
  return engine->SetTaskLimit(id, bytes_per_second);
}

void SetLinkRefresher(download::LinkRefresher refresher) {
  // Without an engine the refresher is dropped, not saved for a later start, so it has to be set
  // once the engine is running.
  if (auto engine = rest::Engine()) engine->SetLinkRefresher(std::move(refresher));
}

Result<download::Downloader::TaskView> ViewTask(const std::string& id) {
  auto engine = rest::Engine();
  if (!engine) return std::unexpected(Error{ErrorKind::kUnavailable, "engine not started"});
  auto t = engine->GetTask(id);
  if (!t) return std::unexpected(Error{ErrorKind::kNotFound, "task not found"});
  return download::Downloader::View(*t);
}

Result<base::Request> TaskRequest(const std::string& id) {
  auto engine = rest::Engine();
  if (!engine) return std::unexpected(Error{ErrorKind::kUnavailable, "engine not started"});
  auto t = engine->GetTask(id);
  if (!t) return std::unexpected(Error{ErrorKind::kNotFound, "task not found"});
  // The request is copied into the return value before the guard unlocks, so a writer holding
  // statusLock can't change it halfway through the copy. t is declared before the guard and
  // therefore outlives it, which keeps the lock's owner alive until the unlock.
  std::lock_guard status(t->rt->statusLock);
  return t->Meta->Req;
}

Status RelinkTask(const std::string& id, const base::Request& req) {
  auto engine = rest::Engine();
  if (!engine) return std::unexpected(Error{ErrorKind::kUnavailable, "engine not started"});
  // There is no lookup of the task here, unlike in TaskRequest; an unknown id is left for the
  // engine to answer.
  return engine->Relink(id, req);
}

Result<base::DownloaderStoreConfig> GetConfig() {
  auto engine = rest::Engine();
  if (!engine) return std::unexpected(Error{ErrorKind::kUnavailable, "engine not started"});
  return engine->GetConfig();
}

// Taken by value so that the settings can be moved on to the engine; a caller that still needs its
// own copy passes an lvalue.
Status PutConfig(base::DownloaderStoreConfig cfg) {
  auto engine = rest::Engine();
  if (!engine) return std::unexpected(Error{ErrorKind::kUnavailable, "engine not started"});
  return engine->PutConfig(std::move(cfg));
}

}  // namespace norvane::downloader
