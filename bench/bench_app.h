// Helpers for the benchmarks that drive the real executable: BenchApp is
// `corvel --headless` in a data folder of its own, every outside service
// pointed at a dead loopback port, called over its loopback HTTP bridge the
// way the pages call it. Owned by the benchmark's main thread; Call() may be
// used from any thread (each call has its own connection), the rest from the
// owner only.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/process.h"

namespace corvel::bench {

inline constexpr const char* kBenchToken = "0123456789abcdef0123456789abcdef";

// The first line of /proc/loadavg, as printed at the start and end of a run.
inline std::string LoadAvg() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

// User + system CPU seconds a process has used so far; -1 once it is gone.
inline double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return -1;
  // The command name may hold spaces: count fields after its closing ')'.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The most resident memory a process ever held (VmHWM), in KiB.
inline long PeakRssKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmHWM:") in >> value;
    in.ignore(1 << 16, '\n');
  }
  return value;
}

// One counter of /proc/PID/io ("rchar:", "wchar:"), -1 when unreadable.
inline double IoCounter(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  double value = -1;
  while (in >> name) {
    if (name == key) in >> value;
    in.ignore(1 << 16, '\n');
  }
  return value;
}

// Bytes a process has written through write() and its kin so far: for a
// downloading executable, almost all of it file data.
inline double WrittenBytes(pid_t pid) { return IoCounter(pid, "wchar:"); }

// Bytes a process has read through read() and its kin so far.
inline double ReadBytes(pid_t pid) { return IoCounter(pid, "rchar:"); }

// The answer to one bound-method call.
struct CallResult {
  bool answered = false;  // an HTTP 200 with an envelope of code 0
  nlohmann::json data;
  std::string error;  // what came back instead, when not answered
};

class BenchApp {
 public:
  // dir: an empty folder for the data, configuration and home.
  BenchApp(const std::string& binary, const std::string& dir)
      : proc_(binary, {"--headless", "--listen", "127.0.0.1:0", "--data-dir", dir + "/data"},
              Environment(dir)) {
    const std::string line = proc_.WaitForLine("Corvel listening on ", std::chrono::seconds(30));
    std::smatch m;
    if (std::regex_match(line, m, std::regex(R"(Corvel listening on http://127\.0\.0\.1:(\d+)/)")))
      port_ = std::stoi(m[1]);
  }
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  pid_t pid() const { return proc_.pid(); }
  // What the process wrote to standard error so far. Reading it also keeps
  // the pipe from filling up during a long run.
  const std::string& err() { return proc_.err(); }
  // Its standard output so far (the engine's log), past the listening line.
  const std::string& out() { return proc_.out(); }
  void Drain() {
    (void)proc_.out();
    (void)proc_.err();
  }
  // Asks the process to stop (SIGTERM) and waits for it; its exit code, and
  // its resource use in *usage when given.
  int Stop(rusage* usage = nullptr) {
    proc_.Signal(SIGTERM);
    return proc_.Wait(usage);
  }

  CallResult Call(const std::string& method, const nlohmann::json& args = nlohmann::json::array()) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    // A browser sends without Nagle's algorithm; the client writes the
    // request's head and body apart, and with it the body would wait for
    // the server's delayed acknowledgement of the head.
    c.set_tcp_nodelay(true);
    c.set_default_headers({{"Authorization", std::string("Bearer ") + kBenchToken}});
    auto r = c.Post("/api/ApiGroup/" + method, args.dump(), "application/json");
    CallResult out;
    if (!r) {
      out.error = "no answer (" + httplib::to_string(r.error()) + ")";
      return out;
    }
    auto body = nlohmann::json::parse(r->body, nullptr, false);
    if (r->status != 200 || !body.is_object() || body.value("code", -1) != 0) {
      out.error = std::to_string(r->status) + " " + r->body.substr(0, 200);
      return out;
    }
    out.answered = true;
    out.data = std::move(body["data"]);
    return out;
  }

 private:
  static std::vector<std::string> Environment(const std::string& dir) {
    std::vector<std::string> env = {"HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config",
                                    "XDG_CACHE_HOME=" + dir + "/cache",
                                    std::string("CORVEL_TOKEN=") + kBenchToken};
    for (const char* name : {"CORVEL_BAIDU_URL", "CORVEL_BACKEND_URL", "CORVEL_QUARK_API_URL",
                             "CORVEL_QUARK_ACCOUNT_URL", "CORVEL_UC_API_URL", "CORVEL_UC_ORIGIN",
                             "CORVEL_PAN123_URL", "CORVEL_GITEE_URL"}) {
      env.push_back(std::string(name) + "=http://127.0.0.1:9");
    }
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                             "all_proxy", "no_proxy", "NO_PROXY"}) {
      env.push_back(std::string(name) + "=");
    }
    return env;
  }

  testing::Process proc_;
  int port_ = 0;
};

// A download made through the bridge as the new-download dialog makes one:
// ResolveLink, then CreateDownload into folder with the given connections.
// The task id, or nothing with the reason in *why.
inline std::optional<std::string> CreateThroughBridge(BenchApp& app, const std::string& url,
                                                      const std::string& folder,
                                                      std::int64_t connections, std::string* why) {
  const CallResult resolved = app.Call("ResolveLink", {url});
  if (!resolved.answered) {
    *why = "ResolveLink: " + resolved.error;
    return std::nullopt;
  }
  const CallResult made = app.Call(
      "CreateDownload", {resolved.data["id"], folder, connections, nlohmann::json::array()});
  if (!made.answered || !made.data.is_string()) {
    *why = "CreateDownload: " + made.error;
    return std::nullopt;
  }
  return made.data.get<std::string>();
}

// The RecordList row of task id, or null.
inline nlohmann::json FindRow(const nlohmann::json& list, const std::string& id) {
  if (!list.is_array()) return nullptr;
  for (const auto& r : list) {
    if (r.value("id", "") == id) return r;
  }
  return nullptr;
}

}  // namespace corvel::bench
