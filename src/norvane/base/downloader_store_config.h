// DownloaderStoreConfig: the engine's user-facing settings that live in the
// task store (bucket "config", key "config") and survive restarts, and
// DownloaderProxyConfig, the engine's proxy setting among them.
//
// Plain values without locks: the core replaces the whole record when the
// settings are put and readers keep the record they read, so a record is
// never changed while another thread reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "norvane/base/json_codec.h"
#include "norvane/base/request.h"

namespace norvane::base {

struct DownloaderProxyConfig {
  bool Enable = false;
  // Take the proxy from the operating system instead of the fields below.
  bool System = false;
  std::string Scheme;
  std::string Host;  // host and port
  std::string Usr;
  std::string Pwd;

  // None when disabled. With System: the operating system's chooser, which
  // picks per request URL ("" for a direct connection), re-read at every
  // call; none when the system names no proxy at all. Otherwise a function
  // answering scheme://[usr:pwd@]host for every request, or none when the
  // scheme or the host is empty.
  std::optional<ProxyFunc> ToHandler() const;
  // The one proxy URL for requests whose address is not known in advance.
  // With System: the system's fixed proxy (see SystemProxyConf::FixedProxy).
  std::optional<std::string> ToUrl() const;

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("enable", &DownloaderProxyConfig::Enable),
                      Field("system", &DownloaderProxyConfig::System),
                      Field("scheme", &DownloaderProxyConfig::Scheme),
                      Field("host", &DownloaderProxyConfig::Host),
                      Field("usr", &DownloaderProxyConfig::Usr),
                      Field("pwd", &DownloaderProxyConfig::Pwd)};
  }
};

// Both functions take the record as optional: a missing record means "off".
std::optional<ProxyFunc> ToHandler(const std::optional<DownloaderProxyConfig>& proxy);
std::optional<std::string> ToUrl(const std::optional<DownloaderProxyConfig>& proxy);

inline constexpr std::int32_t kDefaultMaxRunning = 5;

struct DownloaderStoreConfig {
  // True when the engine started without stored settings; never stored.
  bool FirstLoad = false;
  // Target folder of tasks created without one.
  std::string DownloadDir;
  // At most this many tasks run at once.
  std::int32_t MaxRunning = 0;
  // Protocol name → that protocol's own record, kept as its JSON object.
  json::Dict<json::Json> ProtocolConfig;
  // Free settings, kept and stored unchanged; null unless set.
  json::Dict<json::Json> Extra;
  std::optional<DownloaderProxyConfig> Proxy;

  // Fills the defaults the engine runs with: MaxRunning 0 → 5, a null
  // ProtocolConfig → {}, a missing Proxy → an all-empty record (off).
  DownloaderStoreConfig& Init();
  // Takes from other what this record lacks: DownloadDir when empty,
  // MaxRunning when 0, ProtocolConfig and Extra when null, Proxy when
  // missing. A missing other changes nothing.
  DownloaderStoreConfig& Merge(const std::optional<DownloaderStoreConfig>& other);

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("downloadDir", &DownloaderStoreConfig::DownloadDir),
                      Field("maxRunning", &DownloaderStoreConfig::MaxRunning),
                      Field("protocolConfig", &DownloaderStoreConfig::ProtocolConfig),
                      Field("extra", &DownloaderStoreConfig::Extra),
                      Field("proxy", &DownloaderStoreConfig::Proxy)};
  }
};

}  // namespace norvane::base
