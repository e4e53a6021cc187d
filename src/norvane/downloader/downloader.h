// The application's shortcuts over the engine facade: create a download from
// a request, a connection count and a target folder; list, pause, continue
// and delete tasks; read and store the engine's settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "norvane/rest/server.h"

namespace norvane::downloader {

// Resolves the request (a failure is answered unchanged) and creates one
// task from it; any failure after resolving is "create task failed".
[[nodiscard]] Status CreateTask(const base::Request& req, std::int64_t connections,
                                const std::string& folder);
std::vector<download::TaskPtr> TaskList();
[[nodiscard]] Status PausedTask(const std::string& id);
[[nodiscard]] Status ContinueTask(const std::string& id);
[[nodiscard]] Status DeleteTask(const std::string& id, const std::string& force);
// A task's own speed limit, bytes per second (0: none).
[[nodiscard]] Status SetTaskLimit(const std::string& id, std::int64_t bytes_per_second);
// The engine's stored settings; fails while the engine is not started.
[[nodiscard]] Result<base::DownloaderStoreConfig> GetConfig();
// Stores the settings and applies them to the running engine.
[[nodiscard]] Status PutConfig(base::DownloaderStoreConfig cfg);

}  // namespace norvane::downloader
