/*
 * Builds the request that is sent from the task's URL, its optional extras and the configuration.
 * The URL is checked first, then caller headers are merged under canonical names, and the defaults
 * come last so that they only fill gaps.
 */
#include "norvane/protocol/http/request_builder.h"

#include "norvane/protocol/http/header_key.h"
#include "norvane/protocol/http/url_parts.h"

namespace norvane::protocol::http {

// The comparison is exact, so lookups rely on BuildRequest having stored canonical names.
std::optional<std::string> PreparedRequest::Get(std::string_view canonical_name) const {
  for (const auto& [k, v] : Header) {
    if (k == canonical_name) return v;
  }
  return std::nullopt;
}

Result<PreparedRequest> BuildRequest(const base::Request& req, const ReqExtra* extra,
                                     const Config& config) {
  if (auto url = ParseUrl(req.URL); !url) {
    return Fail("invalid request url \"" + req.URL + "\": " + url.error().message,
                ErrorKind::kInvalidArgument);
  }
  PreparedRequest out;
  out.Url = req.URL;
  if (extra) {
    if (!extra->Method.empty()) out.Method = extra->Method;
    for (const auto& [name, value] : extra->Header) {
      const std::string key = CanonicalHeaderKey(name);
      bool replaced = false;
      for (auto& [k, v] : out.Header) {
        if (k == key) {
          v = value;  // one value per name; the later spelling wins
          replaced = true;
        }
      }
      if (!replaced) out.Header.emplace_back(key, value);
    }
    out.Body = extra->Body;
  }
  // Even an empty User-Agent from the caller counts as set and keeps the configured one out.
  if (!out.Get("User-Agent")) out.Header.emplace_back("User-Agent", config.UserAgent);
  out.Host = out.Get("Host");
  return out;
}

}  // namespace norvane::protocol::http
