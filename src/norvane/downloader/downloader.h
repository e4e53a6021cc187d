// The application's shortcuts over the engine facade: create a download from
// a request, a connection count and a target folder; resolve any link and
// create from its resolve in two steps (the user looks at what the link
// holds in between); list, pause, continue and delete tasks;
// read and store the engine's settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norvane/rest/server.h"

namespace norvane::downloader {

// Resolves the request (a failure is answered unchanged) and creates one
// task from it; any failure after resolving is "create task failed".
[[nodiscard]] Status CreateTask(const base::Request& req, std::int64_t connections,
                                const std::string& folder);

// The two steps: Supports tells whether a protocol takes the link at all;
// Resolve asks the extensions and then that protocol what the link holds
// and keeps its answer under the returned ID (a resource the extensions
// supplied too: creating from it makes one task per file); Resolved shows a kept answer again;
// Create makes the task from it (once: the ID is used up, whatever the outcome). Errors are the
// engine's, unchanged; an unknown or used ID is kind kNotFound.
[[nodiscard]] bool Supports(const std::string& url);
[[nodiscard]] Result<download::ResolveResult> Resolve(const base::Request& req);
[[nodiscard]] std::optional<base::Resource> Resolved(const std::string& rid);
[[nodiscard]] Result<std::string> Create(const std::string& rid, const base::Options& opts);

std::vector<download::TaskPtr> TaskList();
[[nodiscard]] Status PausedTask(const std::string& id);
[[nodiscard]] Status ContinueTask(const std::string& id);
[[nodiscard]] Status DeleteTask(const std::string& id, const std::string& force);
// A task's own speed limit, bytes per second (0: none).
[[nodiscard]] Status SetTaskLimit(const std::string& id, std::int64_t bytes_per_second);
// What tasks whose link expired ask for a fresh one (see
// download::LinkRefresher); ignored while the engine is not started.
void SetLinkRefresher(download::LinkRefresher refresher);
// A task's figures; kNotFound for an unknown task.
[[nodiscard]] Result<download::Downloader::TaskView> ViewTask(const std::string& id);
// The request a task was created from; kNotFound for an unknown task.
[[nodiscard]] Result<base::Request> TaskRequest(const std::string& id);
// A fresh request for a task whose link expired (see Downloader::Relink).
[[nodiscard]] Status RelinkTask(const std::string& id, const base::Request& req);
// The engine's stored settings; fails while the engine is not started.
[[nodiscard]] Result<base::DownloaderStoreConfig> GetConfig();
// Stores the settings and applies them to the running engine.
[[nodiscard]] Status PutConfig(base::DownloaderStoreConfig cfg);

}  // namespace norvane::downloader
