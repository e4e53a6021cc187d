// HttpClient: the seam through which the application's own API calls (drive
// interfaces, back-end, release feed) reach the network. CurlHttpClient is
// the real one: one libcurl easy handle per call, so calls from any number
// of threads run side by side. It keeps no cookie jar, follows up to ten
// redirects over HTTP(S) only, uses the environment's proxy settings, and
// enforces a connect limit and a limit on the whole exchange.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norvane/base/error.h"

namespace corvel::service {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string Method = "GET";
  std::string Url;
  Headers Header;  // sent in this order, names as written
  std::string Body;
  std::chrono::seconds ConnectTimeout{15};
  std::chrono::seconds TotalTimeout{60};
};

struct HttpReply {
  long Status = 0;
  Headers Header;    // as received, in order (Set-Cookie may repeat)
  std::string Body;  // with BodyError: the part that arrived before it
  // Set when the reply's headers arrived but its body could not be read
  // whole: the connection dropped or the time ran out in the middle of it.
  std::optional<norvane::Error> BodyError;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and reads the reply. A reply of any status is a
  // success. Failing before the reply's headers arrived (no connection, no
  // answer) is an error; failing while reading its body is a reply with
  // BodyError set, for the callers that report the two differently.
  [[nodiscard]] virtual norvane::Result<HttpReply> Send(const HttpRequest& req) = 0;
  // Send for callers that need the whole body or nothing: a body that could
  // not be read whole is an error too.
  [[nodiscard]] norvane::Result<HttpReply> Do(const HttpRequest& req) {
    auto reply = Send(req);
    if (reply && reply->BodyError) return std::unexpected(*reply->BodyError);
    return reply;
  }
};

class CurlHttpClient : public HttpClient {
 public:
  // Call once at process start, before any thread exists.
  static void GlobalInit();
  [[nodiscard]] norvane::Result<HttpReply> Send(const HttpRequest& req) override;
};

}  // namespace corvel::service
