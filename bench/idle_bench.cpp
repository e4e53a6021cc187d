// Idle footprint benchmark: starts the real executable in a fresh data
// folder, every outside service pointed at a dead loopback port, lets it
// settle and prints its resident memory (VmRSS) and thread count, for
// headless mode and, when Xvfb is at hand, for window mode (where the web
// view's own processes are counted beside the executable).
//
//   build/corvel_idle_bench [path/to/corvel]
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

#include "support/process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using corvel::testing::Process;
using corvel::testing::TempDir;

namespace {

struct Footprint {
  long rss_kib = 0;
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
    std::fprintf(stderr, "headless: no \"Corvel listening on\" within 30 s\n%s\n", app.err().c_str());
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
    steady = (!children.empty() && last > 0 && std::labs(total - last) * 100 < last) ? steady + 1 : 0;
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

}  // namespace

int main(int argc, char** argv) {
  const std::string binary = argc > 1 ? argv[1] : CORVEL_BINARY;
  if (int code = Headless(binary); code != 0) return code;
  return Window(binary);
}
