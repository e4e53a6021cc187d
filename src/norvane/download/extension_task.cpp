/*
 * Backs the task object a handler holds: the record is a snapshot taken under the task's status
 * lock, while the request travels both ways. Make turns a record into script properties, and
 * ApplyRequest brings meta.req back into the live task, either from the trigger's read-back or,
 * through SyncFromScript, just before a script's continue or pause acts. applied_ ties these paths
 * together: a request equal to the one last delivered is not written again.
 */
#include "norvane/download/extension_task.h"

#include "norvane/download/downloader.h"
#include "norvane/engine/js.h"

namespace norvane::download {
namespace {

// A record's meta.req, or null when it has none.
const json::Json* RequestOf(const json::Json& record) {
  if (!record.is_object()) return nullptr;
  const auto meta = record.find("meta");
  if (meta == record.end() || !meta->is_object()) return nullptr;
  const auto req = meta->find("req");
  if (req == meta->end()) return nullptr;
  return &*req;
}

}  // namespace

ExtensionTask::ExtensionTask(Downloader* engine, std::shared_ptr<Task> task, bool starting)
    : engine_(engine), task_(std::move(task)), starting_(starting) {
  const json::Json record = Record();
  // Seeded from Record() and not from the raw task, so the empty labels object that Record() adds
  // does not by itself look like a change later.
  if (const auto* req = RequestOf(record)) applied_ = *req;
}

const engine::HostType& ExtensionTask::HostTypeOf() {
  static const engine::HostType type = [] {
    engine::HostType t("ExtensionTask");
    t.Fn("Continue", &ExtensionTask::Continue);
    t.Fn("Pause", &ExtensionTask::Pause);
    t.Fn("Name", &ExtensionTask::Name);
    t.Fn("MarshalJSON", &ExtensionTask::MarshalJSON);
    return t;
  }();
  return type;
}

json::Json ExtensionTask::Record() const {
  json::Json record;
  {
    std::lock_guard status(task_->rt->statusLock);
    record = task_->ToJson();
  }
  json::Json out = json::Json::object();
  for (const char* key :
       {"id", "protocol", "meta", "status", "uploading", "progress", "createdAt", "updatedAt"}) {
    if (record.contains(key)) out[key] = record[key];
  }
  // Scripts may add labels to a request that has none.
  if (auto* req = out.contains("meta") ? &out["meta"] : nullptr; req && req->is_object()) {
    // When meta has no req, this indexing adds a null one, which the is_object test then leaves
    // alone.
    auto& r = (*req)["req"];
    if (r.is_object() && (!r.contains("labels") || r["labels"].is_null())) {
      r["labels"] = json::Json::object();
    }
  }
  return out;
}

JSObjectRef ExtensionTask::Make(JSContextRef ctx, const json::Json& record) {
  JSObjectRef self = engine::Wrap(ctx, shared_from_this());
  if (record.is_object()) {
    for (const auto& [key, value] : record.items()) {
      engine::SetProperty(ctx, self, key, engine::FromJson(ctx, value));
    }
  }
  return self;
}

Status ExtensionTask::ApplyRequest(const json::Json& record) {
  const json::Json* req = RequestOf(record);
  if (!req || *req == applied_) return Ok();
  base::Request decoded;
  // Decoding goes into a local and comes before the lock, so a request that fails halfway leaves
  // the live one whole.
  if (auto st = json::Decode(*req, decoded, json::Path{nullptr, "req"}); !st) return st;
  {
    std::lock_guard status(task_->rt->statusLock);
    const bool running =
        task_->Status == base::kStatusRunning || task_->Status == base::kStatusWait;
    // Dropped without an error; applied_ stays as it was, so a later call with the same request
    // tries again.
    if (running && !starting_) return Ok();
    task_->Meta->Req = std::move(decoded);
  }
  applied_ = *req;
  return Ok();
}

Status ExtensionTask::SyncFromScript(engine::Call& c) {
  JSObjectRef self = engine::AsObject(c.ctx, c.self);
  // A call whose this is no object, or whose meta is gone, carries no request, and the action goes
  // ahead without one.
  if (!self) return Ok();
  JSValueRef meta = engine::GetProperty(c.ctx, self, "meta");
  JSObjectRef meta_obj = engine::AsObject(c.ctx, meta);
  if (!meta_obj) return Ok();
  json::Json record = {
      {"meta", {{"req", engine::ToJson(c.ctx, engine::GetProperty(c.ctx, meta_obj, "req"))}}}};
  return ApplyRequest(record);
}

JSValueRef ExtensionTask::Continue(engine::Call& c) {
  // The handler's edits go in before the engine acts: once the task runs or waits, ApplyRequest
  // skips them outside start work.
  if (Status s = SyncFromScript(c); !s) return c.Throw("Error", s.error().message);
  if (Status s = engine_->Continue(TaskFilter{.IDs = {task_->ID}}); !s) {
    return c.Throw("Error", s.error().message);
  }
  return c.Undefined();
}

JSValueRef ExtensionTask::Pause(engine::Call& c) {
  if (Status s = SyncFromScript(c); !s) return c.Throw("Error", s.error().message);
  if (Status s = engine_->Pause(TaskFilter{.IDs = {task_->ID}}); !s) {
    return c.Throw("Error", s.error().message);
  }
  return c.Undefined();
}

JSValueRef ExtensionTask::Name(engine::Call& c) {
  std::string name;
  {
    std::lock_guard status(task_->rt->statusLock);
    name = task_->Name();
  }
  return engine::MakeString(c.ctx, name);
}

JSValueRef ExtensionTask::MarshalJSON(engine::Call& c) {
  json::Json record;
  {
    std::lock_guard status(task_->rt->statusLock);
    record = task_->ToJson();
  }
  return engine::MakeString(c.ctx, json::Dump(record));
}

}  // namespace norvane::download
