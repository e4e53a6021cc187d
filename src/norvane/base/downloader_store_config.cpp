/*
 * Turns the proxy setting into a per-request function or a single URL, and completes a settings
 * record from defaults or from another record. Merge has to run before Init: once Init has filled
 * MaxRunning, ProtocolConfig and Proxy, Merge finds them present and takes nothing for them.
 */
#include "norvane/base/downloader_store_config.h"

#include "norvane/base/system_proxy.h"

namespace norvane::base {
namespace {

// The fixed proxy of the record: scheme://[usr:pwd@]host, built (and the
// user information escaped) the same way as a request's own proxy.
RequestProxy Fixed(const DownloaderProxyConfig& p) {
  return RequestProxy{.Mode = std::string(kRequestProxyModeCustom),
                      .Scheme = p.Scheme,
                      .Host = p.Host,
                      .Usr = p.Usr,
                      .Pwd = p.Pwd};
}

}  // namespace

std::optional<ProxyFunc> DownloaderProxyConfig::ToHandler() const {
  if (!Enable) return std::nullopt;
  if (System) {
    // Re-read at every call so that a change applies to the next worker.
    SystemProxyConf conf = SafeProxyReloadConf();
    if (conf.Empty()) return std::nullopt;
    // The chooser owns this copy, so a handler already built does not see later changes.
    return SystemProxyChooser(std::move(conf));
  }
  return Fixed(*this).ToHandler();
}

std::optional<std::string> DownloaderProxyConfig::ToUrl() const {
  if (!Enable) return std::nullopt;
  if (System) return SafeProxyReloadConf().FixedProxy();
  // ToHandler has no such check and leaves an incomplete record to RequestProxy.
  if (Scheme.empty() || Host.empty()) return std::nullopt;
  return Fixed(*this).ToUrl();
}

std::optional<ProxyFunc> ToHandler(const std::optional<DownloaderProxyConfig>& proxy) {
  return proxy ? proxy->ToHandler() : std::nullopt;
}

std::optional<std::string> ToUrl(const std::optional<DownloaderProxyConfig>& proxy) {
  return proxy ? proxy->ToUrl() : std::nullopt;
}

DownloaderStoreConfig& DownloaderStoreConfig::Init() {
  if (MaxRunning == 0) MaxRunning = kDefaultMaxRunning;
  // Only null is replaced; Extra is left null on purpose of the stored form, which keeps null and
  // {} apart.
  if (ProtocolConfig.nil()) ProtocolConfig = json::Dict<json::Json>::Empty();
  if (!Proxy) Proxy = DownloaderProxyConfig{};
  return *this;
}

DownloaderStoreConfig& DownloaderStoreConfig::Merge(
    const std::optional<DownloaderStoreConfig>& other) {
  if (!other) return *this;
  if (DownloadDir.empty()) DownloadDir = other->DownloadDir;
  if (MaxRunning == 0) MaxRunning = other->MaxRunning;
  // Taken whole or not at all; protocols are not merged one by one.
  if (ProtocolConfig.nil()) ProtocolConfig = other->ProtocolConfig;
  if (Extra.nil()) Extra = other->Extra;
  if (!Proxy) Proxy = other->Proxy;
  return *this;
}

}  // namespace norvane::base
