/*
 * Passes each task straight to the process-wide downloader and returns its status unchanged,
 * keeping no state of its own.
 */
#include "corvel/service/task_engine.h"

#include "norvane/downloader/downloader.h"

namespace corvel::service {

norvane::Status EngineTasks::CreateTask(const norvane::base::Request& req, std::int64_t connections,
                                        const std::string& folder) {
  return norvane::downloader::CreateTask(req, connections, folder);
}

}  // namespace corvel::service
