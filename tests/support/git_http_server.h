// GitHttpServer: a smart-HTTP Git server on 127.0.0.1 with an ephemeral
// port, for tests that clone. Every request under "/" runs `git
// http-backend` as a CGI program over the repositories below root(), which
// are all exported. Requests under "/stall/" are held without an answer
// until the server goes, for time-out tests.
//
// Threads: requests are served on the HTTP server's threads; stallLock_
// guards released_.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_fixture.h"
#include "support/temp_dir.h"

extern char** environ;

namespace corvel::testing {

class GitHttpServer {
 public:
  GitHttpServer() {
    fixture_.server().Get("/stall/.*", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(stallLock_);
      stallCv_.wait(lock, [this] { return released_; });
      res.status = 503;
    });
    const auto cgi = [this](const httplib::Request& req, httplib::Response& res) {
      RunBackend(req, res);
    };
    fixture_.server().Get("/.*", cgi);
    fixture_.server().Post("/.*", cgi);
    fixture_.Start();
  }
  ~GitHttpServer() {
    {
      std::lock_guard lock(stallLock_);
      released_ = true;
    }
    stallCv_.notify_all();
    fixture_.Stop();
  }

  // The folder whose repositories are served: root()/name is served as
  // url()/name.git (a working repository "name.git" with its ".git" inside
  // serves as well).
  const std::string& root() const { return root_.path(); }
  std::string url() const { return fixture_.url(); }

 private:
  static std::string Query(const httplib::Request& req) {
    const auto q = req.target.find('?');
    return q == std::string::npos ? "" : req.target.substr(q + 1);
  }

  void RunBackend(const httplib::Request& req, httplib::Response& res) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.starts_with("PATH=")) env.push_back(entry);
    }
    env.push_back("GIT_PROJECT_ROOT=" + root());
    env.push_back("GIT_HTTP_EXPORT_ALL=1");
    env.push_back("GIT_CONFIG_NOSYSTEM=1");
    env.push_back("HOME=" + root());
    env.push_back("PATH_INFO=" + req.path);
    env.push_back("QUERY_STRING=" + Query(req));
    env.push_back("REQUEST_METHOD=" + req.method);
    env.push_back("CONTENT_TYPE=" + req.get_header_value("Content-Type"));
    env.push_back("CONTENT_LENGTH=" + std::to_string(req.body.size()));
    env.push_back("REMOTE_ADDR=127.0.0.1");
    if (req.has_header("Git-Protocol")) {
      env.push_back("GIT_PROTOCOL=" + req.get_header_value("Git-Protocol"));
    }
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      res.status = 500;
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = "git", sub = "http-backend";
    char* argv[] = {prog.data(), sub.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "git", &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      res.status = 500;
      return;
    }
    std::thread writer([fd = in[1], &body = req.body] {
      for (std::size_t at = 0; at < body.size();) {
        const ssize_t n = ::write(fd, body.data() + at, body.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
    std::string reply;
    char buf[65536];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) reply.append(buf, n);
    ::close(out[0]);
    writer.join();
    int status = 0;
    ::waitpid(pid, &status, 0);

    // CGI reply: header lines, a blank line, the body.
    const auto end = reply.find("\r\n\r\n");
    if (end == std::string::npos) {
      res.status = 500;
      return;
    }
    res.status = 200;
    std::string content_type = "application/octet-stream";
    for (std::size_t at = 0; at < end;) {
      const auto eol = reply.find("\r\n", at);
      const std::string line = reply.substr(at, eol - at);
      at = eol + 2;
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string name = line.substr(0, colon);
      const std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
      if (name == "Status") {
        res.status = std::stoi(value);
      } else if (name == "Content-Type") {
        content_type = value;
      } else {
        res.set_header(name, value);
      }
    }
    res.set_content(reply.substr(end + 4), content_type);
  }

  TempDir root_;
  HttpFixture fixture_;
  std::mutex stallLock_;
  std::condition_variable stallCv_;
  bool released_ = false;
};

}  // namespace corvel::testing
