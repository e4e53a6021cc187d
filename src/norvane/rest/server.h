// The engine facade: builds and holds the process's one engine and offers
// its task operations keyed by plain texts. It holds no lock of its own
// beyond the one guarding the instance, and relies on the engine's locking.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norvane/download/downloader.h"
#include "norvane/rest/start_config.h"

namespace norvane::rest {

// Builds the engine, keeps it as the instance and sets it up. A store that
// cannot be opened or a failed set-up is returned.
[[nodiscard]] Status BuildServer(std::optional<StartConfig> cfg = std::nullopt);
// The instance; none before BuildServer.
std::shared_ptr<download::Downloader> Engine();
// Closes and forgets the instance (tests, and a clean shutdown).
[[nodiscard]] Status CloseServer();

[[nodiscard]] Result<download::ResolveResult> Resolve(const base::Request& req);
// With a resolve ID: creates from that resolve; else with a request: creates
// directly; else "param invalid: rid or req".
[[nodiscard]] Result<std::string> CreateTask(const std::string& rid,
                                             const std::optional<base::Request>& req,
                                             const base::Options& opts);
// At most 20 tasks, newest first.
std::vector<download::TaskPtr> GetTasks();
[[nodiscard]] Status PauseTask(const std::string& id);
[[nodiscard]] Status ContinueTask(const std::string& id);
// Files are removed only when force is exactly "true".
[[nodiscard]] Status DeleteTask(const std::string& id, const std::string& force);

// The one-ID filter; an empty ID is "param invalid: id".
[[nodiscard]] Result<download::TaskFilter> parseIdFilter(const std::string& id);

}  // namespace norvane::rest
