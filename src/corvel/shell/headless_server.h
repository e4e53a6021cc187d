// HeadlessServer: the pages and the bound methods over HTTP, for machines
// without a display and for tests in a browser.
//
//   POST /api/ApiGroup/<Method>  body: JSON array of positional arguments
//                                answer: the method's Response as JSON
//   any other path               the embedded page files (index.html for
//                                page routes)
//
// Every API request needs "Authorization: Bearer <token>". Requests whose
// Host is neither the listen address nor a loopback name are refused, which
// keeps pages of other sites from reaching the API through DNS rebinding; no
// CORS headers are sent. Requests are served on the server's thread pool;
// Run blocks the calling thread until Stop.
#pragma once

#include <memory>
#include <string>

#include "corvel/api/api_group.h"
#include "corvel/shell/assets.h"
#include "corvel/shell/compressed_assets.h"
#include "norvane/base/error.h"

namespace httplib {
class Server;
}

namespace corvel::shell {

struct ListenAddress {
  std::string host = "127.0.0.1";
  int port = 17800;  // 0 picks a free port
};

// "HOST:PORT" or "[V6]:PORT".
[[nodiscard]] norvane::Result<ListenAddress> ParseListenAddress(std::string_view text);
bool IsLoopbackHost(std::string_view host);
// 32 hexadecimal characters from a secure random source.
std::string NewToken();

class HeadlessServer {
 public:
  struct Options {
    ListenAddress listen;
    std::string token;          // required, never empty
    bool allow_remote = false;  // needed to bind a non-loopback address
  };

  HeadlessServer(api::ApiGroup& api, const Assets& assets, Options options);
  ~HeadlessServer();

  [[nodiscard]] norvane::Status Bind();
  int port() const { return port_; }
  // "http://HOST:PORT/" of the bound address.
  std::string BaseUrl() const;
  [[nodiscard]] norvane::Status Run();
  // True once Run accepts connections; Stop before that has no effect.
  bool running() const;
  void Stop();

 private:
  bool HostAllowed(const std::string& host_header) const;
  bool Authorized(const std::string& authorization) const;

  api::ApiGroup& api_;
  const Assets& assets_;
  CompressedAssets compressed_;
  const Options options_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
};

}  // namespace corvel::shell
