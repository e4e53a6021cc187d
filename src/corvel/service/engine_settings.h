// EngineSettings: the engine's stored settings as the settings page reads
// and edits them. Reading blanks the proxy password and fills the HTTP and
// BitTorrent records with the values the engine runs with; editing checks
// every value sent before anything changes, so a bad value leaves the whole
// record as it was. Stateless; safe from any thread.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "norvane/base/downloader_store_config.h"
#include "norvane/base/error.h"

namespace corvel::service {

// The global download limit's key in the record's "extra" (bytes/s, 0 = none).
inline constexpr const char* kDownloadLimitKey = "downloadLimit";
// What the page shows for the extension script time limit (seconds) when
// none is stored: the engine's own default.
inline constexpr std::int64_t kDefaultScriptSeconds = 30;
inline constexpr std::int32_t kMaxRunningCeiling = 100;
inline constexpr std::int64_t kMaxConnections = 128;

class EngineSettings {
 public:
  // The record as the page sees it.
  static nlohmann::ordered_json View(const norvane::base::DownloaderStoreConfig& stored);

  // The stored record with `changes` applied: keys that are sent replace
  // the stored ones (the protocol records, "extra" and "proxy" member by
  // member), keys left out keep theirs. A proxy password sent as "" keeps the
  // stored one unless the user name is cleared too. Any bad value fails with
  // a text that names its key; nothing is applied then.
  [[nodiscard]] static norvane::Result<norvane::base::DownloaderStoreConfig> Apply(
      const norvane::base::DownloaderStoreConfig& stored, const nlohmann::json& changes);
};

}  // namespace corvel::service
