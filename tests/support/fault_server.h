// FaultServer: a bare HTTP/1.1 server on 127.0.0.1 with an ephemeral port
// whose answers are written by the test, byte by byte if need be, to play
// servers that misbehave: connections reset halfway, answers that stall,
// wrong ranges, bodies without a length, redirects. It listens as soon as
// the constructor returns; each connection gets a thread of its own and may
// carry several requests. Every request is recorded before its handler
// runs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corvel::testing {

struct RawRequest {
  std::string method;
  std::string target;  // as on the request line (absolute-form through a proxy)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> Header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return v;
      }
    }
    return std::nullopt;
  }
  // The first and last byte of "Range: bytes=a-b" (b absent: -1).
  std::optional<std::pair<std::int64_t, std::int64_t>> Range() const {
    const auto r = Header("Range");
    if (!r || !r->starts_with("bytes=")) return std::nullopt;
    const auto dash = r->find('-');
    if (dash == std::string::npos) return std::nullopt;
    const std::string last = r->substr(dash + 1);
    return std::pair<std::int64_t, std::int64_t>{std::stoll(r->substr(6, dash - 6)),
                                                 last.empty() ? -1 : std::stoll(last)};
  }
};

class FaultConnection {
 public:
  explicit FaultConnection(int fd) : fd_(fd) {}
  // False once the client has gone.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Ends the connection with a reset instead of an orderly close.
  void Reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    keep_ = false;  // the close that follows the handler sends the reset
  }
  // Closes after this answer (the default is to wait for the next request).
  void CloseAfter() { keep_ = false; }
  // Blocks until the client closes the connection or the server stops.
  void WaitForClientClose() {
    char buf[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0) return;
      if (::recv(fd_, buf, sizeof buf, 0) <= 0) break;
    }
    keep_ = false;
  }
  bool keep() const { return keep_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  bool keep_ = true;
};

// "HTTP/1.1 <status> X" with the given header lines and body; a
// Content-Length is added unless with_length is false.
inline std::string HttpAnswer(int status, const std::vector<std::string>& headers,
                              std::string_view body, bool with_length = true) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  if (with_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out.append(body);
  return out;
}

// A redirect (301, 302, 303, 307 or 308) to location, written as given:
// absolute, or relative to the request's URL. It carries a small body, as
// servers' redirects do, which a client that follows must not take for the
// answer.
inline std::string RedirectAnswer(int status, std::string_view location) {
  return HttpAnswer(status, {"Location: " + std::string(location), "Content-Type: text/html"},
                    "<a href=\"" + std::string(location) + "\">moved</a>");
}

class FaultServer {
 public:
  using Handler = std::function<void(FaultConnection&, const RawRequest&)>;

  explicit FaultServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 512) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~FaultServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (accept_thread_.joinable()) accept_thread_.join();
    {
      std::lock_guard lk(mu_);
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
    ::close(listen_fd_);
  }
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::vector<RawRequest> Requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }

 private:
  void AcceptLoop() {
    for (;;) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard lk(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_fds_.push_back(fd);
      threads_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // Reads one request; false when the connection ends first.
  static bool ReadRequest(int fd, std::string& pending, RawRequest& out) {
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      char buf[8192];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<std::size_t>(n));
    }
    const std::string head = pending.substr(0, end);
    pending.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const auto sp1 = first.find(' '), sp2 = first.rfind(' ');
    out = RawRequest{};
    out.method = first.substr(0, sp1);
    out.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line =
          head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      out.headers.emplace_back(line.substr(0, colon), value);
    }
    if (const auto len = out.Header("Content-Length")) {
      const std::size_t want = std::stoul(*len);
      while (pending.size() < want) {
        char buf[8192];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        pending.append(buf, static_cast<std::size_t>(n));
      }
      out.body = pending.substr(0, want);
      pending.erase(0, want);
    }
    return true;
  }

  void Serve(int fd) {
    std::string pending;
    FaultConnection conn(fd);
    RawRequest req;
    while (!stopping_ && ReadRequest(fd, pending, req)) {
      {
        std::lock_guard lk(mu_);
        requests_.push_back(req);
      }
      handler_(conn, req);
      if (!conn.keep()) break;
    }
    std::lock_guard lk(mu_);
    std::erase(open_fds_, fd);
    ::close(fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  mutable std::mutex mu_;
  std::vector<RawRequest> requests_;  // guarded by mu_
  std::vector<int> open_fds_;         // guarded by mu_
  std::list<std::thread> threads_;    // guarded by mu_ while accepting
};

}  // namespace corvel::testing
