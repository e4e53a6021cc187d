#include "corvel/shell/headless_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "corvel/shell/worker_pool.h"

namespace corvel::shell {
namespace {

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";

// The server's task queue: each connection is served on a pool that starts
// threads as connections arrive (up to 32 at once, more wait their turn) and
// lets them end once idle, so an idle server holds one spare thread, not 32.
// Called from the server's accepting thread; the pool does its own locking.
class ElasticTaskQueue : public httplib::TaskQueue {
 public:
  ElasticTaskQueue()
      : pool_({.max_threads = 32,
               .keep_idle = 1,
               .idle_timeout = std::chrono::seconds(10),
               .name = "corvel-http"}) {}
  void enqueue(std::function<void()> fn) override { pool_.Submit(std::move(fn)); }
  void shutdown() override { pool_.Shutdown(); }

 private:
  WorkerPool pool_;
};

std::string HostPort(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

norvane::Result<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress out;
  std::string_view host, port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return norvane::Fail("invalid listen address: " + std::string(text));
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
      return norvane::Fail("invalid listen address (want HOST:PORT): " + std::string(text));
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  int p = -1;
  const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  if (host.empty() || ec != std::errc() || ptr != port.data() + port.size() || p < 0 || p > 65535) {
    return norvane::Fail("invalid listen address (want HOST:PORT): " + std::string(text));
  }
  out.host = std::string(host);
  out.port = p;
  return out;
}

bool IsLoopbackHost(std::string_view host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

std::string NewToken() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) std::abort();  // no safe token can be made
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

HeadlessServer::HeadlessServer(api::ApiGroup& api, const Assets& assets, Options options)
    : api_(api),
      assets_(assets),
      options_(std::move(options)),
      server_(std::make_unique<httplib::Server>()) {}

HeadlessServer::~HeadlessServer() { Stop(); }

std::string HeadlessServer::BaseUrl() const {
  return "http://" + HostPort(options_.listen.host, port_) + "/";
}

bool HeadlessServer::HostAllowed(const std::string& host_header) const {
  if (options_.allow_remote) return true;  // the token is the guard then
  for (const std::string& name : {options_.listen.host, std::string("localhost"),
                                  std::string("127.0.0.1"), std::string("::1")}) {
    if (host_header == HostPort(name, port_)) return true;
  }
  return false;
}

bool HeadlessServer::Authorized(const std::string& authorization) const {
  const std::string want = "Bearer " + options_.token;
  return authorization.size() == want.size() &&
         CRYPTO_memcmp(authorization.data(), want.data(), want.size()) == 0;
}

norvane::Status HeadlessServer::Bind() {
  if (options_.token.empty()) return norvane::Fail("an access token is required");
  if (!IsLoopbackHost(options_.listen.host) && !options_.allow_remote) {
    return norvane::Fail("refusing to listen on non-loopback address " + options_.listen.host +
                         " without --allow-remote");
  }
  auto& svr = *server_;
  svr.new_task_queue = [] { return new ElasticTaskQueue(); };
  svr.set_payload_max_length(16u << 20);

  svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!HostAllowed(req.get_header_value("Host"))) {
      res.status = 403;
      res.set_content("forbidden host\n", kText);
      return httplib::Server::HandlerResponse::Handled;
    }
    // A page of another site may make the user's browser send requests
    // here; a browser names that page's origin, and only the pages this
    // server serves may change anything.
    if (req.method != "GET" && req.method != "HEAD" && req.has_header("Origin") &&
        req.get_header_value("Origin") != "http://" + req.get_header_value("Host")) {
      res.status = 403;
      res.set_content("forbidden origin\n", kText);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.starts_with("/api/") && !Authorized(req.get_header_value("Authorization"))) {
      res.status = 401;
      res.set_header("WWW-Authenticate", "Bearer");
      res.set_content("unauthorized\n", kText);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  svr.Post(R"(/api/ApiGroup/([A-Za-z0-9_]+))", [this](const httplib::Request& req,
                                                      httplib::Response& res) {
    const std::string method = req.matches[1];
    const std::optional<nlohmann::json> args = api::ParseArgumentsBody(req.body);
    if (!args) {
      res.status = 400;
      res.set_content(
          response::Dump(response::FailWithMessage("请求体不是合法的 JSON：应为参数数组")), kJson);
      return;
    }
    auto answer = api_.Call(method, *args);
    switch (answer.outcome) {
      case api::ApiGroup::Outcome::kUnknownMethod:
        res.status = 404;
        res.set_content("unknown method " + method + "\n", kText);
        return;
      case api::ApiGroup::Outcome::kBadArguments:
        res.status = 400;
        break;
      case api::ApiGroup::Outcome::kOk:
        res.status = 200;
        break;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(response::Dump(answer.response), kJson);
  });

  auto not_found = [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not found\n", kText);
  };
  svr.Get(R"(/api/.*)", not_found);
  svr.Post(R"(.*)", not_found);
  svr.Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
    const auto asset = assets_.Find(req.path);
    if (!asset) {
      res.status = 404;
      res.set_content("not found\n", kText);
      return;
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", asset->path.starts_with("/assets/")
                                        ? "max-age=31536000, immutable"
                                        : "no-cache");
    res.set_header("Vary", "Accept-Encoding");
    if (AcceptsBrotli(req.get_header_value("Accept-Encoding"))) {
      // The page build's copy when it made one; else one made here once.
      auto br = asset->brotli.empty() ? compressed_.Brotli(asset->path, asset->data, asset->mime)
                                      : std::optional<std::string_view>(asset->brotli);
      if (br) {
        // Sent as it is: a body from a provider is not compressed again.
        res.set_header("Content-Encoding", "br");
        const std::string_view body = *br;
        res.set_content_provider(
            body.size(), std::string(asset->mime),
            [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
              return sink.write(body.data() + offset, std::min(length, body.size() - offset));
            });
        return;
      }
    }
    res.set_content(std::string(asset->data), std::string(asset->mime));
  });

  // The HTTP library listens with a backlog of 5: a burst of callers (many
  // clients at once on a busy machine) overflows it, and each connection
  // dropped there waits a second for its SYN to be resent. The listening
  // socket is noted as it is made and listens again with a deeper queue.
  //
  // The library answers with two writes, the head and then the body; with
  // Nagle's algorithm the body waits for the peer to acknowledge the head,
  // and a peer that delays its acknowledgement holds every such answer for
  // tens of milliseconds. Answers are whole when written, so nothing is
  // held back; the connections accepted take the option from the listener.
  auto listener = std::make_shared<int>(-1);
  svr.set_socket_options([listener](socket_t sock) {
    httplib::default_socket_options(sock);
    const int on = 1;
    (void)::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    *listener = sock;
  });
  if (options_.listen.port == 0) {
    port_ = svr.bind_to_any_port(options_.listen.host);
    if (port_ < 0) port_ = 0;
  } else if (svr.bind_to_port(options_.listen.host, options_.listen.port)) {
    port_ = options_.listen.port;
  }
  if (port_ > 0 && *listener >= 0) (void)::listen(*listener, SOMAXCONN);
  if (port_ <= 0) {
    return norvane::Fail("cannot listen on " +
                             HostPort(options_.listen.host, options_.listen.port) +
                             " (address in use or not available)",
                         norvane::ErrorKind::kIo);
  }
  return norvane::Ok();
}

norvane::Status HeadlessServer::Run() {
  if (!server_->listen_after_bind()) return norvane::Fail("the HTTP server stopped with an error");
  return norvane::Ok();
}

bool HeadlessServer::running() const { return server_ && server_->is_running(); }

void HeadlessServer::Stop() {
  if (server_) server_->stop();
}

}  // namespace corvel::shell
