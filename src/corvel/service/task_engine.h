// TaskEngine: where the drives hand the downloads they found — one task from
// a request, a connection count and a target folder. Start-up passes the
// process's engine (EngineTasks); tests pass one that records the calls.
// Implementations are called from any thread at once.
#pragma once

#include <cstdint>
#include <string>

#include "norvane/base/error.h"
#include "norvane/base/request.h"

namespace corvel::service {

class TaskEngine {
 public:
  virtual ~TaskEngine() = default;
  [[nodiscard]] virtual norvane::Status CreateTask(const norvane::base::Request& req,
                                                   std::int64_t connections,
                                                   const std::string& folder) = 0;
};

// The download engine started with the process: the request is resolved and
// the task created and started at once.
class EngineTasks final : public TaskEngine {
 public:
  [[nodiscard]] norvane::Status CreateTask(const norvane::base::Request& req,
                                           std::int64_t connections,
                                           const std::string& folder) override;
};

}  // namespace corvel::service
