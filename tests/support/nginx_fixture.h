// NginxFixture: a real nginx (/usr/sbin/nginx) serving a folder on loopback
// for the life of the object: a master in the foreground with one worker.
// (Single-process mode crashes on inherited sockets in nginx 1.22.)
//
// The fixture binds the listening sockets itself (an ephemeral port, the
// same port on every address asked for) and hands them to nginx as
// inherited sockets, so the port is never raced for and clients may
// connect as soon as the constructor returns: connections wait in the
// backlog until nginx accepts them. The constructor still makes one
// request, so a configuration nginx refuses shows up as !ok() with nginx's
// own error text. The destructor stops exactly the master it started, which
// takes its worker down before it exits.
//
// The access log records "<method> <uri> <Range header> <status>
// <body bytes sent>" per request (AccessLog()).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace corvel::testing {

class NginxFixture {
 public:
  struct Config {
    std::string root;          // the folder served at "/"
    std::string server_extra;  // more directives inside server { }
    std::string http_extra;    // more directives inside http { } (e.g. a log_format of one's own)
    std::vector<std::string> addresses = {"127.0.0.1"};  // one listener each, same port
    bool ssl = false;  // listen with TLS (server_extra then names the certificate)
    std::string nginx = "/usr/sbin/nginx";
  };

  explicit NginxFixture(Config config) : config_(std::move(config)) { Launch(); }
  ~NginxFixture() { Stop(); }
  NginxFixture(const NginxFixture&) = delete;
  NginxFixture& operator=(const NginxFixture&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // http(s)://<address>:<port><path>
  std::string url(const std::string& path, std::size_t address = 0) const {
    return std::string(config_.ssl ? "https://" : "http://") + config_.addresses.at(address) + ":" +
           std::to_string(port_) + path;
  }
  std::string AccessLog() const { return ReadFile(dir_ / "access.log"); }
  pid_t pid() const { return pid_; }

  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  void Launch() {
    std::vector<int> fds;
    for (const auto& address : config_.addresses) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);  // inherited by nginx: no close-on-exec
      const int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port_));
      socklen_t len = sizeof a;
      if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
          ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 511) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        error_ = "cannot listen on " + address;
        ::close(fd);
        for (int f : fds) ::close(f);
        return;
      }
      port_ = ntohs(a.sin_port);
      fds.push_back(fd);
    }
    const std::string d = dir_.path();
    std::filesystem::create_directories(d + "/tmp");
    std::string listens, inherited;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      listens += "    listen " + config_.addresses[i] + ":" + std::to_string(port_) +
                 (config_.ssl ? " ssl" : "") + ";\n";
      inherited += std::to_string(fds[i]) + ";";
    }
    WriteFile(
        d + "/nginx.conf",
        std::string(::geteuid() == 0 ? "user root;\n" : "") +  // the served temp folders are 0700
            "daemon off;\nworker_processes 1;\nworker_rlimit_nofile 8192;\n"
            "pid " +
            d + "/nginx.pid;\nerror_log " + d +
            "/error.log warn;\n"
            "events { worker_connections 4096; }\n"
            "http {\n"
            "  default_type application/octet-stream;\n"
            "  log_format probe '$request_method $uri \"$http_range\" $status $body_bytes_sent';\n"
            "  access_log " +
            d +
            "/access.log probe;\n"
            "  client_body_temp_path " +
            d + "/tmp/body;\n  proxy_temp_path " + d +
            "/tmp/proxy;\n"
            "  fastcgi_temp_path " +
            d + "/tmp/fastcgi;\n  uwsgi_temp_path " + d +
            "/tmp/uwsgi;\n"
            "  scgi_temp_path " +
            d +
            "/tmp/scgi;\n"
            "  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100000;\n" +
            config_.http_extra + "\n  server {\n" + listens + "    root " + config_.root + ";\n" +
            config_.server_extra + "\n  }\n}\n");

    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("NGINX=")) env_s.emplace_back(*e);
    }
    env_s.push_back("NGINX=" + inherited);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {config_.nginx,     "-p", d + "/",         "-c",
                                     d + "/nginx.conf", "-e", d + "/error.log"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (d + "/stdout.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (d + "/stderr.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, config_.nginx.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    for (int f : fds) ::close(f);  // nginx holds its own copies now
    if (pid_ <= 0) {
      error_ = "cannot start " + config_.nginx;
      return;
    }
    ok_ = Answers();
    if (!ok_)
      error_ = "nginx does not answer: " + ReadFile(d + "/stderr.log") + ReadFile(d + "/error.log");
  }

  // One request to the first listener; true when any HTTP answer comes
  // (a TLS listener answers plain HTTP with an error page, which will do).
  bool Answers() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    ::inet_pton(AF_INET, config_.addresses[0].c_str(), &a.sin_addr);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const std::string req = "HEAD /__fixture_check HTTP/1.0\r\n\r\n";
      if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
        pollfd p{fd, POLLIN, 0};
        char buf[16] = {};
        answered = ::poll(&p, 1, 10000) == 1 && ::recv(fd, buf, sizeof buf - 1, 0) > 0 &&
                   std::string_view(buf).starts_with("HTTP/");
      }
    }
    ::close(fd);
    return answered;
  }

  Config config_;
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::string error_;
};

}  // namespace corvel::testing
