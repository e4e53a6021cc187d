// A scripted HttpClient: answers each request from a list of routes (the
// first whose URL prefix matches) and records every request it was given.
// Routes may be replaced between calls. Thread-safe: mu_ guards both lists.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "corvel/service/http_client.h"

namespace corvel::testing {

class ScriptedHttp : public service::HttpClient {
 public:
  using Handler = std::function<norvane::Result<service::HttpReply>(const service::HttpRequest&)>;

  // Replaces the route for prefix (or adds it).
  void On(const std::string& prefix, Handler h) {
    std::lock_guard lock(mu_);
    for (auto& r : routes_) {
      if (r.first == prefix) {
        r.second = std::move(h);
        return;
      }
    }
    routes_.emplace_back(prefix, std::move(h));
  }
  // A route answering 200 with body (and headers).
  void Reply(const std::string& prefix, std::string body, service::Headers headers = {}) {
    On(prefix, [body = std::move(body), headers = std::move(headers)](const service::HttpRequest&) {
      return norvane::Result<service::HttpReply>(service::HttpReply{200, headers, body});
    });
  }

  norvane::Result<service::HttpReply> Send(const service::HttpRequest& req) override {
    Handler h;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
      for (const auto& r : routes_) {
        if (req.Url.rfind(r.first, 0) == 0) {
          h = r.second;
          break;
        }
      }
    }
    if (!h) return norvane::Fail("no route for " + req.Url, norvane::ErrorKind::kIo);
    return h(req);
  }

  std::vector<service::HttpRequest> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Requests whose URL starts with prefix.
  std::vector<service::HttpRequest> To(const std::string& prefix) {
    std::vector<service::HttpRequest> out;
    for (auto& r : Requests()) {
      if (r.Url.rfind(prefix, 0) == 0) out.push_back(r);
    }
    return out;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    requests_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, Handler>> routes_;
  std::vector<service::HttpRequest> requests_;
};

}  // namespace corvel::testing
