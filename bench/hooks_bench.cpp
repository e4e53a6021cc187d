// Extension hook benchmark: what onStart scripts add to a task's start.
// An engine on the scripted protocol starts tasks one after another (each
// is created, started, finished and deleted) with 0, 1 and 5 installed
// extensions whose onStart script matches every task and changes its
// request. Prints the start latency (create to "start" event; median and
// p99), the latency each script adds (against the run with none, in the
// same process), and the resident memory before and after a long series
// of starts with one script beside the same series with none.
//
//   build/hooks_bench [starts-per-case] [long-series]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "norvane/download/downloader.h"
#include "norvane/storage/bolt_storage.h"
#include "support/event_recorder.h"
#include "support/fake_protocol.h"
#include "support/temp_dir.h"

using namespace norvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kScript = R"(
kestrel.events.onStart(ctx => {
  const req = ctx.task.meta.req;
  req.extra = Object.assign({}, req.extra, {header: {'X-Bench': kestrel.info.name}});
});
)";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long RssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// One engine with `scripts` extensions installed.
class Rig {
 public:
  Rig(const std::string& dir, int scripts) {
    auto store = storage::BoltStorage::Open(dir, {});
    if (!store) Die(store.error().message);
    download::DownloaderConfig cfg;
    cfg.FetchManagers = {fm_};
    cfg.RefreshInterval = 1000;
    cfg.Storage = std::shared_ptr<storage::Storage>(std::move(*store));
    cfg.StorageDir = dir + "/data";
    engine_ = std::make_unique<download::Downloader>(std::move(cfg));
    if (auto st = engine_->Setup(); !st) Die(st.error().message);
    engine_->SetListener([ev = events_](const download::Event& e) { (*ev)(e); });
    for (int i = 0; i < scripts; ++i) {
      const std::string src = dir + "/src" + std::to_string(i);
      std::filesystem::create_directories(src);
      const json::Json manifest = {
          {"name", "b" + std::to_string(i)},
          {"title", "b"},
          {"version", "1.0.0"},
          {"scripts",
           {{{"event", "onStart"}, {"match", {{"urls", {"*://*/*"}}}}, {"entry", "s.js"}}}}};
      corvel::testing::WriteFile(src + "/manifest.json", manifest.dump());
      corvel::testing::WriteFile(src + "/s.js", kScript);
      if (auto r = engine_->InstallExtensionByFolder(src, false); !r) Die(r.error().message);
    }
    fm_->AddFile("fake://h/f.bin", "f.bin", 10);
    dl_ = dir + "/dl";
  }
  ~Rig() { (void)engine_->Close(); }

  // One start: create, wait for "start", then finish and delete the task.
  double StartOnce() {
    auto rr = engine_->Resolve(base::Request{.URL = "fake://h/f.bin"});
    if (!rr) Die(rr.error().message);
    base::Options opts;
    opts.Path = dl_;
    const auto t0 = Clock::now();
    auto id = engine_->Create(rr->ID, opts);
    if (!id) Die(id.error().message);
    if (!events_->WaitCount("start", *id, 1)) Die("task never started");
    const double ms = Ms(Clock::now() - t0);
    fm_->Latest("fake://h/f.bin")->Finish();
    if (!events_->WaitCount("done", *id, 1)) Die("task never finished");
    if (auto st = engine_->Delete(download::TaskFilter{.IDs = {*id}}, true); !st) {
      Die(st.error().message);
    }
    return ms;
  }

 private:
  [[noreturn]] static void Die(const std::string& why) {
    std::fprintf(stderr, "hooks_bench: %s\n", why.c_str());
    std::exit(1);
  }
  std::shared_ptr<corvel::testing::FakeManager> fm_ =
      std::make_shared<corvel::testing::FakeManager>();
  std::shared_ptr<corvel::testing::Recorder> events_ =
      std::make_shared<corvel::testing::Recorder>();
  std::unique_ptr<download::Downloader> engine_;
  std::string dl_;
};

struct Figures {
  double median = 0, p99 = 0;
};

Figures Measure(int scripts, int starts) {
  corvel::testing::TempDir dir;
  Rig rig(dir.path(), scripts);
  for (int i = 0; i < 5; ++i) (void)rig.StartOnce();  // warm up
  std::vector<double> ms;
  for (int i = 0; i < starts; ++i) ms.push_back(rig.StartOnce());
  return {Percentile(ms, 0.5), Percentile(ms, 0.99)};
}

// Resident memory after a first tenth of the series and at its end.
std::pair<long, long> Growth(int scripts, int starts) {
  corvel::testing::TempDir dir;
  Rig rig(dir.path(), scripts);
  long early = 0;
  for (int i = 0; i < starts; ++i) {
    (void)rig.StartOnce();
    if (i == starts / 10) early = RssKiB();
  }
  return {early, RssKiB()};
}

}  // namespace

int main(int argc, char** argv) {
  const int starts = argc > 1 ? std::atoi(argv[1]) : 200;
  const int series = argc > 2 ? std::atoi(argv[2]) : 1000;

  const Figures none = Measure(0, starts);
  std::printf("task start, %d starts per case\n", starts);
  std::printf("  %-10s median %7.2f ms  p99 %7.2f ms\n", "0 scripts", none.median, none.p99);
  for (const int n : {1, 5}) {
    const Figures f = Measure(n, starts);
    std::printf(
        "  %-10s median %7.2f ms  p99 %7.2f ms  added per script: median %6.2f ms, "
        "p99 %6.2f ms  (x%.1f the start without scripts)\n",
        (std::to_string(n) + " script" + (n > 1 ? "s" : "")).c_str(), f.median, f.p99,
        (f.median - none.median) / n, (f.p99 - none.p99) / n, f.median / none.median);
  }

  const auto [base_early, base_late] = Growth(0, series);
  const auto [hook_early, hook_late] = Growth(1, series);
  std::printf("resident memory over %d starts (after the first tenth -> at the end)\n", series);
  std::printf("  0 scripts  %ld -> %ld KiB (%+ld)\n", base_early, base_late,
              base_late - base_early);
  std::printf("  1 script   %ld -> %ld KiB (%+ld)\n", hook_early, hook_late,
              hook_late - hook_early);
  return 0;
}
