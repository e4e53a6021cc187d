// Request and RequestProxy: what to download and through which proxy.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "norvane/base/extra.h"
#include "norvane/base/json_codec.h"

namespace norvane::base {

// Maps the address of an outgoing request to the proxy URL to use for it.
using ProxyFunc = std::function<Result<std::string>(std::string_view request_url)>;

// "none": no proxy; "custom": the request's own; anything else (also ""):
// the engine's proxy setting.
using RequestProxyMode = std::string;
inline constexpr std::string_view kRequestProxyModeNone = "none";
inline constexpr std::string_view kRequestProxyModeCustom = "custom";

struct RequestProxy {
  RequestProxyMode Mode;
  std::string Scheme;
  std::string Host;
  std::string Usr;
  std::string Pwd;

  // A function answering scheme://[usr:pwd@]host for every request, or none
  // unless the mode is "custom" with a scheme and a host.
  std::optional<ProxyFunc> ToHandler() const;
  std::string ToUrl() const;

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("mode", &RequestProxy::Mode), Field("scheme", &RequestProxy::Scheme),
                      Field("host", &RequestProxy::Host), Field("usr", &RequestProxy::Usr),
                      Field("pwd", &RequestProxy::Pwd)};
  }
};

struct Request {
  std::string URL;
  norvane::Extra Extra;
  json::Dict<std::string> Labels;
  std::optional<RequestProxy> Proxy;
  bool SkipVerifyCert = false;

  // "invalid request url" when the URL is empty.
  [[nodiscard]] norvane::Status Validate() const;

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("url", &Request::URL), Field("extra", &Request::Extra),
                      Field("labels", &Request::Labels), Field("proxy", &Request::Proxy),
                      Field("skipVerifyCert", &Request::SkipVerifyCert)};
  }
};

// Decodes the request's extra into T on demand (see ParseExtra).
template <class T>
[[nodiscard]] norvane::Status ParseReqExtra(Request& req) {
  return ParseExtra<T>(req.Extra);
}

}  // namespace norvane::base
