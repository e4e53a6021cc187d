// Idle footprint benchmark: starts the real executable in a fresh data
// folder, every outside service pointed at a dead loopback port, lets it
// settle and prints its resident memory (VmRSS) and thread count, for
// headless mode and, when Xvfb is at hand, for window mode (where the web
// view's own processes are counted beside the executable).
//
// With --download it also prints the peak resident memory of headless mode
// while one 1 GiB file comes down on 32 connections from the fixture program
// (the imitated 123pan drive and its file host, on loopback).
//
//   build/corvel_idle_bench [--download] [path/to/corvel]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/pan123_choice.h"
#include "support/process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using corvel::testing::Process;
using corvel::testing::TempDir;

namespace {

struct Footprint {
  long rss_kib = 0;
  long peak_rss_kib = 0;  // the most the process ever held (VmHWM)
  long threads = 0;
};

// VmRSS and Threads of one process; nothing once it is gone.
std::optional<Footprint> Measure(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) return std::nullopt;
  Footprint f;
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") in >> f.rss_kib;
    if (key == "VmHWM:") in >> f.peak_rss_kib;
    if (key == "Threads:") in >> f.threads;
    in.ignore(1 << 16, '\n');
  }
  return f;
}

// The processes whose parent is pid, and theirs, and so on.
std::vector<pid_t> Descendants(pid_t pid) {
  std::vector<pid_t> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; in >> child;) {
    out.push_back(child);
    for (pid_t p : Descendants(child)) out.push_back(p);
  }
  return out;
}

std::string Command(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const auto candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Every outside address at a port nobody listens on, a private home.
std::vector<std::string> Environment(const TempDir& dir) {
  std::vector<std::string> env = {"HOME=" + dir.path(), "XDG_CONFIG_HOME=" + (dir / "config"),
                                  "XDG_CACHE_HOME=" + (dir / "cache"),
                                  "CORVEL_TOKEN=0123456789abcdef0123456789abcdef"};
  for (const char* name : {"CORVEL_BAIDU_URL", "CORVEL_BACKEND_URL", "CORVEL_QUARK_API_URL",
                           "CORVEL_QUARK_ACCOUNT_URL", "CORVEL_UC_API_URL", "CORVEL_UC_ORIGIN",
                           "CORVEL_PAN123_URL", "CORVEL_GITEE_URL"}) {
    env.push_back(std::string(name) + "=http://127.0.0.1:9");
  }
  return env;
}

void Print(const char* what, const Footprint& f) {
  std::printf("%-28s %8.1f MB resident %4ld threads\n", what, f.rss_kib / 1024.0, f.threads);
}

int Headless(const std::string& binary) {
  TempDir dir;
  Process app(binary, {"--headless", "--listen", "127.0.0.1:0", "--data-dir", dir / "data"},
              Environment(dir));
  if (app.WaitForLine("Corvel listening on", 30s).empty()) {
    std::fprintf(stderr, "headless: no \"Corvel listening on\" within 30 s\n%s\n",
                 app.err().c_str());
    return 1;
  }
  std::this_thread::sleep_for(1s);
  const auto f = Measure(app.pid());
  if (!f) return 1;
  Print("headless, idle", *f);
  app.Signal(SIGTERM);
  app.Wait();
  return 0;
}

int Window(const std::string& binary) {
  const std::string xvfb = FindInPath("Xvfb");
  if (xvfb.empty()) {
    std::printf("window mode skipped: no Xvfb to give it a display\n");
    return 0;
  }
  TempDir dir;
  // Xvfb picks a free display and writes its number to standard output.
  Process display(xvfb, {"-displayfd", "1", "-screen", "0", "1400x1000x24", "-nolisten", "tcp"});
  const std::string number = display.WaitForLine("", 30s);
  if (number.empty()) {
    std::printf("window mode skipped: Xvfb did not start\n");
    return 0;
  }
  auto env = Environment(dir);
  env.insert(env.end(), {"DISPLAY=:" + number, "WAYLAND_DISPLAY=", "GSETTINGS_BACKEND=memory",
                         "WEBKIT_DISABLE_COMPOSITING_MODE=1"});
  Process app(binary, {"--data-dir", dir / "data"}, env);

  // The window says nothing when it is ready: wait until its web view's
  // processes exist and the whole tree's memory holds still for a second.
  long last = -1;
  int steady = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (steady < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(250ms);
    const auto own = Measure(app.pid());
    if (!own) {
      std::fprintf(stderr, "window: the process ended\n%s\n", app.err().c_str());
      return 1;
    }
    long total = own->rss_kib;
    const auto children = Descendants(app.pid());
    for (pid_t p : children) total += Measure(p).value_or(Footprint{}).rss_kib;
    steady =
        (!children.empty() && last > 0 && std::labs(total - last) * 100 < last) ? steady + 1 : 0;
    last = total;
  }
  const auto own = Measure(app.pid());
  if (!own) return 1;
  Print("window, idle (executable)", *own);
  Footprint all = *own;
  for (pid_t p : Descendants(app.pid())) {
    const auto f = Measure(p);
    if (!f) continue;
    Print(("  + " + Command(p)).c_str(), *f);
    all.rss_kib += f->rss_kib;
    all.threads += f->threads;
  }
  Print("window, idle (all processes)", all);
  app.Signal(SIGTERM);
  app.Wait();
  return 0;
}

#ifdef CORVEL_FIXTURE_BINARY
// Calls a bound method of the headless process; the envelope's data, or
// nothing (with a message on stderr) when the call failed.
std::optional<nlohmann::json> Call(int port, const std::string& method,
                                   const nlohmann::json& args) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(60, 0);
  c.set_default_headers({{"Authorization", "Bearer 0123456789abcdef0123456789abcdef"}});
  auto r = c.Post("/api/ApiGroup/" + method, args.dump(), "application/json");
  const auto body = r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  if (!body.is_object() || body.value("code", -1) != 0) {
    std::fprintf(stderr, "%s: %s\n", method.c_str(), r ? r->body.c_str() : "no answer");
    return std::nullopt;
  }
  return body["data"];
}

int Download(const std::string& binary) {
  constexpr long long kSize = 1LL << 30;
  TempDir dir;
  Process fixture(CORVEL_FIXTURE_BINARY, {});
  const std::string line = fixture.WaitForLine("Fixture listening on ", 30s);
  const auto colon = line.rfind(':');
  if (line.empty() || colon == std::string::npos) {
    std::fprintf(stderr, "download: the fixture did not start\n");
    return 1;
  }
  const std::string fixture_url =
      line.substr(line.find("http://"), line.size() - line.find("http://") - 1);
  const nlohmann::json scenario = {
      {"pan123", {{"tokens", {"Bearer t-1"}}, {"entries", {{{"path", "/big.bin"}, {"id", 7001}}}}}},
      {"files", {{"generated", {{{"name", "big.bin"}, {"size", kSize}, {"seed", 7}}}}}}};
  {
    httplib::Client c("127.0.0.1", std::stoi(line.substr(colon + 1)));
    auto r = c.Post("/__fixture/scenario", scenario.dump(), "application/json");
    if (!r || r->status != 200) {
      std::fprintf(stderr, "download: the fixture refused the scenario\n");
      return 1;
    }
  }
  auto env = Environment(dir);
  for (auto& e : env) {
    if (e.starts_with("CORVEL_PAN123_URL=")) e = "CORVEL_PAN123_URL=" + fixture_url;
  }
  Process app(binary, {"--headless", "--listen", "127.0.0.1:0", "--data-dir", dir / "data"}, env);
  const std::string listening = app.WaitForLine("Corvel listening on", 30s);
  if (listening.empty()) return 1;
  const int port = std::stoi(listening.substr(listening.rfind(':') + 1));
  std::this_thread::sleep_for(1s);
  const long idle = Measure(app.pid()).value_or(Footprint{}).rss_kib;

  if (!Call(port, "OneTwoThreeLogin", {"Bearer t-1"})) return 1;
  const auto listed = Call(port, "OneTwoThreeList", {"0", "1"});
  if (!listed || !listed->is_object()) return 1;
  const auto& info = (*listed)["data"]["InfoList"][0];
  const nlohmann::json choice = corvel::testing::Pan123Choice(info);
  const auto start = std::chrono::steady_clock::now();
  if (!Call(port, "OneTwoThreeDownload", nlohmann::json::array({nlohmann::json::array({choice})})))
    return 1;

  long peak = 0, peak_threads = 0;
  std::string status;
  while (status != "done" && std::chrono::steady_clock::now() - start < 600s) {
    std::this_thread::sleep_for(100ms);
    const auto f = Measure(app.pid());
    if (!f) return 1;
    peak = std::max(peak, f->rss_kib);
    peak_threads = std::max(peak_threads, f->threads);
    const auto records = Call(port, "RecordList", nlohmann::json::array());
    if (records && records->is_array() && !records->empty())
      status = (*records)[0].value("status", "");
    if (status == "error") {
      std::fprintf(stderr, "download: the task failed: %s\n", records->dump().c_str());
      return 1;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto f = Measure(app.pid()).value_or(Footprint{});
  std::printf("1 GiB on 32 connections      %s in %.1f s (%.0f MiB/s)\n",
              status == "done" ? "done" : "NOT done", seconds, 1024 / seconds);
  std::printf(
      "  resident: %.1f MB idle before, %.1f MB peak sampled, %.1f MB peak (VmHWM), "
      "%ld threads at most\n",
      idle / 1024.0, peak / 1024.0, f.peak_rss_kib / 1024.0, peak_threads);
  app.Signal(SIGTERM);
  app.Wait();
  return status == "done" ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  bool download = false;
  std::string binary = CORVEL_BINARY;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--download") {
      download = true;
    } else {
      binary = argv[i];
    }
  }
  if (int code = Headless(binary); code != 0) return code;
  if (int code = Window(binary); code != 0) return code;
  if (!download) return 0;
#ifdef CORVEL_FIXTURE_BINARY
  return Download(binary);
#else
  std::printf("download skipped: built without the fixture program (tests off)\n");
  return 0;
#endif
}
