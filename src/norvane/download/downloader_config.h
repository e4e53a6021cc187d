// DownloaderConfig: the settings fixed when the engine is built — its
// protocols, refresh interval, store, optional allow-list of target folders
// and production mode — plus the stored settings it runs with.
//
// Filled by whoever builds the engine and then only read; it holds no lock.
// The registry of default protocols (SetDefaultFetchManagers) is
// process-wide and guarded by its own mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane/base/downloader_store_config.h"
#include "norvane/base/json_codec.h"
#include "norvane/base/request.h"
#include "norvane/controller/controller.h"
#include "norvane/fetcher/fetcher.h"
#include "norvane/storage/storage.h"
#include "norvane/util/map_to_struct.h"

namespace norvane::download {

inline constexpr std::int64_t kDefaultRefreshIntervalMs = 350;
// How long a resolve that no task was created from stays usable.
inline constexpr std::chrono::steady_clock::duration kDefaultResolveExpiry =
    std::chrono::minutes(30);

using FetchManagerList = std::vector<std::shared_ptr<fetcher::FetcherManager>>;
// Makes a fresh list of protocol managers, in URL-matching order.
using FetchManagerFactory = std::function<FetchManagerList()>;

// Sets what DownloaderConfig::Init uses for an empty manager list and
// answers the previous factory. Whoever assembles the engine registers the
// built-in protocols here, HTTP first, then BitTorrent.
FetchManagerFactory SetDefaultFetchManagers(FetchManagerFactory factory);
// A fresh default list; empty while no protocol has registered.
FetchManagerList DefaultFetchManagers();

// What the engine hands the application when a task's link expired after
// the task made progress: the task and its request (its labels say where
// the link came from).
struct LinkRefreshAsk {
  std::string TaskID;
  base::Request Req;
  std::int64_t Size = 0;  // of the resource being downloaded; 0: unknown
};
// Answers a fresh request for the same file (labels kept), or an error: kind
// kLinkExpired when the link may only be renewed by the user (it costs
// something), kFileChanged when the source now holds another file, kNotFound
// when the task has no source to ask (it fails with its own error), any
// other error as the task's failure. Runs on the task's watcher thread,
// outside every engine lock; it may take as long as the drive needs.
using LinkRefresher = std::function<Result<base::Request>(const LinkRefreshAsk& ask)>;
// The engine's clock for the once-a-minute refresh rule; tests step it.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// How often a task's link may be renewed without the user.
inline constexpr std::chrono::steady_clock::duration kLinkRefreshInterval = std::chrono::minutes(1);

// The stored settings' key (in "extra") for the longest one extension
// script run may take, in whole seconds from 1 to kMaxScriptSeconds;
// missing or out of range: DownloaderConfig::ScriptTimeLimit.
inline constexpr const char* kScriptTimeLimitKey = "scriptTimeLimit";
inline constexpr std::int64_t kMaxScriptSeconds = 600;

struct DownloaderConfig {
  // Engine-wide default; each worker gets its own from the core.
  std::shared_ptr<controller::Controller> Controller;
  FetchManagerList FetchManagers;
  std::int64_t RefreshInterval = 0;  // milliseconds
  std::shared_ptr<storage::Storage> Storage;
  // Folder of the store file and of the logs.
  std::string StorageDir;
  // File-name patterns; when not empty a target folder must match one.
  json::List<std::string> DownloadDirWhiteList;
  // Logs to files instead of standard output.
  bool ProductionMode = false;
  // A resolve not turned into a task within this time is dropped and its
  // worker closed (a resolved torrent holds a place in the BitTorrent
  // client until then). Not part of the JSON form.
  std::chrono::steady_clock::duration ResolveExpiry{};
  // The longest an extension script's top-level run, and then its handler,
  // may take before it is stopped (the task goes on), unless the stored
  // settings name another (kScriptTimeLimitKey). Not part of the JSON form.
  std::chrono::milliseconds ScriptTimeLimit{30000};
  // Asked for a fresh link when a task's link expires after it made
  // progress; none: such a task fails. Not part of the JSON form.
  LinkRefresher Refresher;
  // Now, for the refresh rule; none: std::chrono::steady_clock. Not part of
  // the JSON form.
  SteadyClock Clock;
  // The stored settings; none until the engine's set-up loads them.
  std::optional<base::DownloaderStoreConfig> StoreConfig;

  // Fills only what is empty: a controller that gives no configuration and
  // no proxy (with the default file controller), the default protocols,
  // 350 ms, 30 minutes for resolves, a new in-memory store.
  DownloaderConfig& Init();
  // Merges other into the stored settings (missing ones start empty).
  DownloaderConfig& Merge(const std::optional<base::DownloaderStoreConfig>& other);

  // The JSON form carries refreshInterval and downloadDirWhiteList, and the
  // stored settings' keys inline when there are stored settings.
  json::Json ToJson() const;
  [[nodiscard]] static Status FromJson(const json::Json& j, DownloaderConfig& out,
                                       const json::Path& path);
};

// Told when a protocol's configuration entry does not convert.
using ConfigWarn = std::function<void(const std::string& msg, const Error& err)>;

// Fills target from the protocol's entry of the stored settings through its
// JSON form, so a typed default record and an object read from the store
// both work. Answers found. A missing or null entry leaves target unchanged;
// an entry that does not convert is reported as "get protocol config
// failed", answers not found and also leaves target unchanged.
template <class T>
bool GetProtocolConfig(const base::DownloaderStoreConfig& cfg, std::string_view name, T& target,
                       const ConfigWarn& warn = {}) {
  const auto it = cfg.ProtocolConfig.find(std::string(name));
  if (it == cfg.ProtocolConfig.end() || it->second.is_null()) return false;
  T converted = target;
  if (auto st = util::MapToStruct(it->second, converted); !st) {
    if (warn) warn("get protocol config failed", st.error());
    return false;
  }
  target = std::move(converted);
  return true;
}

}  // namespace norvane::download
