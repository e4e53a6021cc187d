// HttpClient: the seam through which the application's own API calls (drive
// interfaces, back-end, release feed) reach the network. CurlHttpClient is
// the real one: one libcurl easy handle per call, so calls from any number
// of threads run side by side. It keeps no cookie jar, follows up to ten
// redirects over HTTP(S) only, uses the environment's proxy settings, and
// enforces a connect limit and a limit on the whole exchange.
#pragma once

#include <chrono>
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
  Headers Header;  // as received, in order (Set-Cookie may repeat)
  std::string Body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // A reply of any status is a success; only transport failures are errors.
  [[nodiscard]] virtual norvane::Result<HttpReply> Do(const HttpRequest& req) = 0;
};

class CurlHttpClient : public HttpClient {
 public:
  // Call once at process start, before any thread exists.
  static void GlobalInit();
  [[nodiscard]] norvane::Result<HttpReply> Do(const HttpRequest& req) override;
};

}  // namespace corvel::service
