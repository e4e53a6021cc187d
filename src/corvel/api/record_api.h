// RecordApi: the downloads page's view of the engine — the newest tasks as
// flat records, and pause, continue and delete by task ID.
#pragma once

#include <string>

#include "corvel/model/response/response.h"
#include "corvel/service/desktop.h"
#include "corvel/service/task_verifier.h"

namespace corvel::api {

class RecordApi {
 public:
  // Without a verifier rows carry no check ("verify" is "").
  // Without a desktop (headless mode) no folder can be opened.
  explicit RecordApi(service::TaskVerifier* verifier = nullptr, service::Desktop* desktop = nullptr)
      : verifier_(verifier), desktop_(desktop) {}

  // The 20 newest tasks, newest first; data null when there are none.
  response::Response RecordList();
  response::Response PausedTask(const std::string& id);
  response::Response ContinueTask(const std::string& id);
  // Files are removed only when force is exactly "true".
  response::Response DeleteTask(const std::string& id, const std::string& force);
  // The task's own speed limit, bytes per second (0: none); applies to a
  // running download within a second and is kept with the task.
  response::Response TaskSetLimit(const std::string& id, std::int64_t bytes_per_second);
  // Checks a finished task's file against its listed checksum again; the
  // row's "verify" shows the outcome.
  response::Response TaskVerify(const std::string& id);
  // Opens the folder holding the task's files in the system's file manager
  // (window mode only).
  response::Response TaskOpenFolder(const std::string& id);

 private:
  service::TaskVerifier* verifier_;
  service::Desktop* desktop_;
};

}  // namespace corvel::api
