// How every HTTP request of a task is made from its Request: method, headers
// under their canonical names, the body resent whole with every attempt, and
// the configured User-Agent when the request brings none. Pure; safe from
// any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norvane/base/request.h"
#include "norvane/protocol/http/records.h"

namespace norvane::protocol::http {

struct PreparedRequest {
  std::string Method = "GET";
  std::string Url;
  std::vector<std::pair<std::string, std::string>> Header;  // canonical names, one value each
  std::string Body;
  std::optional<std::string> Host;  // a "Host" header overrides the URL's host

  // The value of a header set under its canonical name, if any.
  std::optional<std::string> Get(std::string_view canonical_name) const;
};

// extra is the request's decoded ReqExtra, or none.
[[nodiscard]] Result<PreparedRequest> BuildRequest(const base::Request& req, const ReqExtra* extra,
                                                   const Config& config);

}  // namespace norvane::protocol::http
