// ExtensionTask: a task as an extension's handler sees it (`ctx.task`): a
// copy of the task's record (id, protocol, meta, status, uploading,
// progress, createdAt, updatedAt) whose meta.req stands for the live
// task's request — what a handler changes there reaches the download —
// and the methods continue and pause (the engine's, for this task only),
// name (the display name) and marshalJSON (the task's JSON text).
//
// The record is copied into each script's interpreter as plain properties;
// the request goes back to the task when the handler is done (and before
// continue or pause act), if it changed. The host object is used on the
// thread that drives the interpreter; the task itself is read and written
// under its status lock.
#pragma once

#include <memory>

#include "norvane/download/task.h"
#include "norvane/engine/host_object.h"

namespace norvane::download {

class Downloader;

class ExtensionTask : public engine::HostObject {
 public:
  // starting: made for the task's own start work (onStart), where nothing
  // else reads the request while the hooks run.
  ExtensionTask(Downloader* engine, std::shared_ptr<Task> task, bool starting);

  static const engine::HostType& HostTypeOf();
  const engine::HostType& Shape() const override { return HostTypeOf(); }

  // The record a handler gets: the task's JSON without its display name.
  json::Json Record() const;
  // A script object of this task with the record's members as properties.
  JSObjectRef Make(JSContextRef ctx, const json::Json& record);
  // Takes the request of a record back into the live task when it differs
  // from what the task was last given; a request that does not read is an
  // error and changes nothing. Outside its start work a task that runs
  // again (continued by the script) keeps the request it runs with: its
  // worker reads it.
  [[nodiscard]] Status ApplyRequest(const json::Json& record);

  JSValueRef Continue(engine::Call& c);
  JSValueRef Pause(engine::Call& c);
  JSValueRef Name(engine::Call& c);
  JSValueRef MarshalJSON(engine::Call& c);

 private:
  // Reads this.meta.req in the calling script and applies it.
  Status SyncFromScript(engine::Call& c);

  Downloader* engine_;
  std::shared_ptr<Task> task_;
  bool starting_;
  json::Json applied_;  // the request as the task was last given it
};

}  // namespace norvane::download
