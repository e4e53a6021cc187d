/*
 * Builds the URL of a request's own proxy, wraps it in a handler, and rejects a request without an
 * address.
 */
#include "norvane/base/request.h"

namespace norvane::base {

namespace {

// Percent-encodes user information so that ':' '@' '/' in it cannot change
// where the proxy address points.
std::string EscapeUserInfo(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High four bits first, then the low four: '@' is 0x40 and becomes "%40".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string RequestProxy::ToUrl() const {
  std::string url = Scheme + "://";
  // A user without a password, or the reverse, is left out entirely.
  if (!Usr.empty() && !Pwd.empty()) url += EscapeUserInfo(Usr) + ":" + EscapeUserInfo(Pwd) + "@";
  return url + Host;
}

std::optional<ProxyFunc> RequestProxy::ToHandler() const {
  if (Mode != kRequestProxyModeCustom || Scheme.empty() || Host.empty()) return std::nullopt;
  // The URL is built once and captured by value, so the handler does not depend on this record
  // staying alive.
  return ProxyFunc([url = ToUrl()](std::string_view) -> Result<std::string> { return url; });
}

norvane::Status Request::Validate() const {
  if (URL.empty()) return Fail("invalid request url", ErrorKind::kInvalidArgument);
  return Ok();
}

}  // namespace norvane::base
