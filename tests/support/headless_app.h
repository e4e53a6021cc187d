// The real executable, started the way tests start it: every outside
// address at a refusing loopback port unless the test names a fixture for it
// (offline.h). Headless is the executable in headless mode, in a temporary
// data folder (dir/data, configuration in dir/config unless env names another
// XDG_CONFIG_HOME), called the way the
// pages call it. Both stop the process when destroyed.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvel/service/http_client.h"
#include "support/offline.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace corvel::testing {

using std::chrono::seconds;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// env: NAME=VALUE entries, among them the fixtures the test uses.
class CorvelProcess : public Process {
 public:
  CorvelProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                const std::string& binary = CORVEL_BINARY)
      : Process(binary, args, OfflineEnvironment(env)) {}
};

class Headless {
 public:
  Headless(const TempDir& dir, std::vector<std::string> env = {})
      : proc_({"--headless", "--listen", "127.0.0.1:0", "--data-dir", dir / "data"},
              WithDefaults(dir, std::move(env))) {
    const std::string line = proc_.WaitForLine("Corvel listening on ", seconds(30));
    std::smatch m;
    if (std::regex_match(line, m,
                         std::regex(R"(Corvel listening on http://127\.0\.0\.1:(\d+)/)"))) {
      port_ = std::stoi(m[1]);
    }
  }
  int port() const { return port_; }
  Process& proc() { return proc_; }
  // Calls a method as the page does.
  norvane::Result<service::HttpReply> Call(const std::string& method, const nlohmann::json& args,
                                           const std::string& token = kToken) {
    service::CurlHttpClient http;
    service::HttpRequest req;
    req.Method = "POST";
    req.Url = "http://127.0.0.1:" + std::to_string(port_) + "/api/ApiGroup/" + method;
    req.Header = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    req.Body = args.dump();
    return http.Do(req);
  }

 private:
  static std::vector<std::string> WithDefaults(const TempDir& dir, std::vector<std::string> env) {
    bool has_token = false, has_config = false;
    for (const auto& e : env) {
      has_token |= e.starts_with("CORVEL_TOKEN=");
      has_config |= e.starts_with("XDG_CONFIG_HOME=");
    }
    if (!has_config) env.push_back("XDG_CONFIG_HOME=" + (dir / "config"));
    if (!has_token) env.push_back(std::string("CORVEL_TOKEN=") + kToken);
    return env;
  }
  CorvelProcess proc_;
  int port_ = 0;
};

}  // namespace corvel::testing
