// The operating system's proxy settings. On Linux these are the
// environment variables http_proxy, https_proxy, all_proxy and no_proxy
// (each read in lower case first, then in upper case; an empty value counts
// as unset).
//
// SafeProxyReloadConf re-reads them under one process-wide mutex, which
// guards the environment source and makes reloads never overlap. The
// SystemProxyConf it answers is a plain snapshot, safe to share read-only
// between threads.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "norvane/base/error.h"
#include "norvane/base/request.h"

namespace norvane::base {

struct SystemProxyConf {
  std::string HttpProxy;
  std::string HttpsProxy;
  std::string AllProxy;  // used when the scheme's own proxy is unset
  // Comma-separated exemptions: "*" (everything), host names or domain
  // suffixes (a leading "." or "*." is allowed), IP addresses, each with an
  // optional ":port".
  std::string NoProxy;

  // True when no proxy at all is named.
  bool Empty() const { return HttpProxy.empty() && HttpsProxy.empty() && AllProxy.empty(); }

  // The proxy URL for one request: "https" requests use HttpsProxy, "http"
  // ones HttpProxy, each falling back to AllProxy; other schemes use
  // AllProxy. "" means a direct connection: no proxy named, a host exempted
  // by NoProxy, a loopback host, or a request URL without a host. A named
  // proxy that is not a URL is an error rather than a silent direct
  // connection.
  [[nodiscard]] Result<std::string> ProxyFor(std::string_view request_url) const;

  // The fixed proxy, for fetches whose address is not known in advance: the
  // http and https proxies (each falling back to AllProxy) — when only one is
  // named, that one, otherwise the https one; none when neither is named or
  // the chosen text is not a URL.
  std::optional<std::string> FixedProxy() const;

  // True when NoProxy or the loopback rule exempts host (lower case, IPv6
  // without brackets) on port.
  bool Bypass(std::string_view host, std::string_view port) const;
};

// The proxy URL that text names, or none: it needs a scheme and a host; a
// text without "://" (such as "host:port") is read as "http://" + text.
std::optional<std::string> ParseProxyUrl(std::string_view text);

// Where the settings are read from: the value of one variable, none when
// unset. The default reads the process environment.
using ProxyEnvSource = std::function<std::optional<std::string>(const std::string& name)>;

// Replaces the source (an empty function restores the process environment)
// and answers the previous one, so tests can supply values without touching
// the real environment.
ProxyEnvSource SetProxyEnvSource(ProxyEnvSource source);

// Re-reads the settings; two reloads never run at the same time.
SystemProxyConf SafeProxyReloadConf();

// A chooser that answers conf.ProxyFor for each request.
ProxyFunc SystemProxyChooser(SystemProxyConf conf);

}  // namespace norvane::base
