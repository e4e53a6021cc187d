/*
 * Fills, merges and converts the configuration an engine is built with. Init takes missing
 * protocol managers from a process-wide factory, so SetDefaultFetchManagers has an effect only on
 * configurations initialised after it. ToJson writes the stored settings flat beside the
 * configuration's own keys, and FromJson takes that same flat object apart again, creating stored
 * settings only when one of their keys is present.
 */
#include "norvane/download/downloader_config.h"

#include <mutex>
#include <utility>

#include "norvane/storage/mem_storage.h"

namespace norvane::download {
namespace {

struct Registry {
  std::mutex mu;  // guards factory
  FetchManagerFactory factory;
};

// Built on first use, so a registration made during static initialisation of another source file
// already finds a constructed mutex.
Registry& Defaults() {
  static Registry* registry = new Registry;  // lives as long as the process
  return *registry;
}

constexpr const char* kRefreshIntervalKey = "refreshInterval";
constexpr const char* kWhiteListKey = "downloadDirWhiteList";

// Expects an object. The fold walks the stored settings' own field list, so a field added there is
// recognised here without a change; after the first hit the remaining lookups are short-circuited.
bool HasStoreConfigKey(const json::Json& j) {
  bool found = false;
  std::apply(
      [&](const auto&... f) { ((found = found || json::FindMember(j, f.key) != j.end()), ...); },
      base::DownloaderStoreConfig::JsonFields());
  return found;
}

}  // namespace

FetchManagerFactory SetDefaultFetchManagers(FetchManagerFactory factory) {
  Registry& r = Defaults();
  std::lock_guard lock(r.mu);
  return std::exchange(r.factory, std::move(factory));
}

FetchManagerList DefaultFetchManagers() {
  // The factory is copied under the lock but called after its release: one that itself registers
  // or reads the defaults would otherwise deadlock on the non-recursive mutex.
  FetchManagerFactory factory;
  {
    Registry& r = Defaults();
    std::lock_guard lock(r.mu);
    factory = r.factory;
  }
  // No protocol is built into the engine itself yet: HTTP and BitTorrent
  // register their managers through SetDefaultFetchManagers once they exist.
  return factory ? factory() : FetchManagerList{};
}

DownloaderConfig& DownloaderConfig::Init() {
  // A default Controller has no configuration source and no engine proxy,
  // and makes files with the default file controller.
  if (!Controller) Controller = std::make_shared<controller::Controller>();
  if (FetchManagers.empty()) FetchManagers = DefaultFetchManagers();
  // Only an exact zero counts as unset; a negative interval is kept as given.
  if (RefreshInterval == 0) RefreshInterval = kDefaultRefreshIntervalMs;
  if (ResolveExpiry == std::chrono::steady_clock::duration::zero()) {
    ResolveExpiry = kDefaultResolveExpiry;
  }
  if (!Storage) Storage = std::make_shared<storage::MemStorage>();
  return *this;
}

DownloaderConfig& DownloaderConfig::Merge(const std::optional<base::DownloaderStoreConfig>& other) {
  if (!other) return *this;
  if (!StoreConfig) StoreConfig.emplace();
  StoreConfig->Merge(other);
  return *this;
}

json::Json DownloaderConfig::ToJson() const {
  json::Json o = json::Json::object();
  o[kRefreshIntervalKey] = RefreshInterval;
  o[kWhiteListKey] = json::Encode(DownloadDirWhiteList);
  if (StoreConfig) {
    const json::Json stored = json::Encode(*StoreConfig);
    for (auto it = stored.begin(); it != stored.end(); ++it) o[it.key()] = it.value();
  }
  return o;
}

Status DownloaderConfig::FromJson(const json::Json& j, DownloaderConfig& out,
                                  const json::Path& path) {
  // A JSON null succeeds and leaves out as it was.
  if (j.is_null()) return Ok();
  if (!j.is_object()) return json::TypeError(j, path, "object");
  if (const auto it = json::FindMember(j, kRefreshIntervalKey); it != j.end()) {
    auto st = json::Decode(*it, out.RefreshInterval, json::Path{&path, kRefreshIntervalKey});
    if (!st) return st;
  }
  if (const auto it = json::FindMember(j, kWhiteListKey); it != j.end()) {
    auto st = json::Decode(*it, out.DownloadDirWhiteList, json::Path{&path, kWhiteListKey});
    if (!st) return st;
  }
  // Without this test {"refreshInterval":20} would yield engaged but empty stored settings, and
  // ToJson would then write their keys too.
  if (HasStoreConfigKey(j)) {
    // Decoding works on a copy that starts from the present settings, so absent keys keep their
    // values and a failure leaves out.StoreConfig untouched.
    base::DownloaderStoreConfig stored = out.StoreConfig.value_or(base::DownloaderStoreConfig{});
    if (auto st = json::Decode(j, stored, path); !st) return st;
    out.StoreConfig = std::move(stored);
  }
  return Ok();
}

}  // namespace norvane::download
