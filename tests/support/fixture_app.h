// The fixture program (the imitated outside services) started on a free
// loopback port, with its control interface: scenario and request log.
// Stops the process when destroyed.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/process.h"

namespace corvel::testing {

class FixtureApp {
 public:
  explicit FixtureApp(const std::vector<std::string>& args = {})
      : proc_(CORVEL_FIXTURE_BINARY, args) {
    const std::string line = proc_.WaitForLine("Fixture listening on ", std::chrono::seconds(30));
    std::smatch m;
    if (std::regex_match(line, m,
                         std::regex(R"(Fixture listening on http://127\.0\.0\.1:(\d+)/)"))) {
      port_ = std::stoi(m[1]);
    }
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Requests received whose path is path (all when empty), oldest first.
  nlohmann::json Requests(const std::string& path = "") const {
    auto r = Client().Get(path.empty() ? "/__fixture/requests"
                                       : ("/__fixture/requests?path=" + path).c_str());
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  }
  // Replaces (or merges into) the scenario; the HTTP status.
  int SetScenario(const nlohmann::json& j, bool merge = false) const {
    auto r = Client().Post(merge ? "/__fixture/scenario?merge=1" : "/__fixture/scenario", j.dump(),
                           "application/json");
    return r ? r->status : -1;
  }
  // DELETE of a control path (e.g. "/__fixture/requests"); true on 2xx.
  bool Delete(const std::string& path) const {
    auto r = Client().Delete(path.c_str());
    return r && r->status / 100 == 2;
  }
  nlohmann::json Get(const std::string& path) const {
    auto r = Client().Get(path.c_str());
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  }

 private:
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c;
  }
  Process proc_;
  int port_ = 0;
};

}  // namespace corvel::testing
