// HttpFixture: an HTTP server on 127.0.0.1 with an ephemeral port, serving
// in a thread of its own for the life of the object. The socket listens as
// soon as the constructor returns, so clients can connect at once.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <httplib.h>

namespace corvel::testing {

class HttpFixture {
 public:
  HttpFixture() = default;
  ~HttpFixture() { Stop(); }
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  httplib::Server& server() { return server_; }
  // Call after adding the routes.
  void Start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      ended_ = true;
    });
    // stop() is ignored until the accept loop runs, so wait for it to start
    // (or to have failed, when there is nothing to wait for).
    while (!server_.is_running() && !ended_)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::atomic<bool> ended_{false};  // the accept loop has returned
  int port_ = 0;
};

}  // namespace corvel::testing
