// Engine benchmark: a store of 10,000 tasks (mostly done or paused) opened
// the way the application opens it, with 5 tasks running on the scripted
// protocol. Prints the engine's start time, RecordList latency (median and
// p99 over 1,000 calls) and the refresh loop's CPU share over 10 s (its own
// thread's CPU time; the whole process's share is printed beside it).
//
//   build/norvane_engine_bench [tasks] [seconds]
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "corvel/api/record_api.h"
#include "norvane/download/downloader_config.h"
#include "norvane/rest/server.h"
#include "norvane/storage/bolt_storage.h"
#include "support/fake_protocol.h"
#include "support/temp_dir.h"

using namespace norvane;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double CpuSeconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Stored tasks as the engine writes them: done, paused and a few failed,
// each with a resolved file; the first five are the ones set running.
Status Populate(const std::string& dir, int count) {
  auto store = storage::BoltStorage::Open(dir, {});
  if (!store) return std::unexpected(store.error());
  if (auto st = (*store)->Setup({"task", "save", "config", "extension", "extension_storage"});
      !st) {
    return st;
  }
  for (int i = 0; i < count; ++i) {
    auto t = *download::Task::NewTask();
    t.Protocol = "fake";
    t.Status = i < 5 ? "pause" : (i % 10 == 0 ? "error" : (i % 3 == 0 ? "pause" : "done"));
    t.Meta = std::make_shared<fetcher::FetcherMeta>();
    t.Meta->Req.URL = "fake://h/file-" + std::to_string(i) + ".bin";
    t.Meta->Opts.Path = dir + "/dl";
    t.Meta->Res =
        base::Resource{.Size = 1 << 20,
                       .Files = {{.Name = "file-" + std::to_string(i) + ".bin", .Size = 1 << 20}}};
    t.Progress.Downloaded = t.Status == "done" ? 1 << 20 : 1 << 19;
    t.CreatedAt = Time::FromUnixNanos(
        Time::Now().UnixNanos() - std::int64_t{count - i} * 1'000'000'000, t.CreatedAt.offset);
    if (auto st = (*store)->Put("task", t.ID, json::Encode(t)); !st) return st;
  }
  return (*store)->Close();
}

// CPU seconds of this process's threads named name, from /proc.
double ThreadCpuSeconds(const std::string& name) {
  double total = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::FILE* comm = std::fopen((e.path() / "comm").c_str(), "r");
    if (!comm) continue;
    char buf[64] = {};
    const bool ok = std::fgets(buf, sizeof buf, comm) != nullptr;
    std::fclose(comm);
    if (!ok || std::string(buf) != name + "\n") continue;
    std::FILE* stat = std::fopen((e.path() / "stat").c_str(), "r");
    if (!stat) continue;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    if (!read) continue;
    // Fields after the ")" that ends the name: state is field 3; utime and
    // stime are fields 14 and 15.
    const char* p = std::strrchr(line, ')');
    if (!p) continue;
    unsigned long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) ==
        2) {
      total += static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  corvel::testing::TempDir dir;
  auto fm = std::make_shared<corvel::testing::FakeManager>();
  for (int i = 0; i < 5; ++i) {
    fm->AddFile("fake://h/file-" + std::to_string(i) + ".bin", "file-" + std::to_string(i) + ".bin",
                1 << 20);
  }
  (void)download::SetDefaultFetchManagers([fm] { return download::FetchManagerList{fm}; });

  const auto t0 = Clock::now();
  if (auto st = Populate(dir.path(), count); !st) {
    std::fprintf(stderr, "populate: %s\n", st.error().message.c_str());
    return 1;
  }
  const double populate_ms = Ms(Clock::now() - t0);

  const auto t1 = Clock::now();
  rest::StartConfig cfg;
  cfg.StorageDir = dir.path();
  if (auto st = rest::BuildServer(cfg); !st) {
    std::fprintf(stderr, "start: %s\n", st.error().message.c_str());
    return 1;
  }
  const double setup_ms = Ms(Clock::now() - t1);
  auto engine = rest::Engine();

  // Five running tasks that keep receiving bytes, so the refresh loop also
  // saves.
  auto tasks = engine->GetTasks();
  for (int i = 0; i < 5; ++i) {
    if (auto st = engine->Continue(download::TaskFilter{.IDs = {tasks[i]->ID}}); !st) {
      std::fprintf(stderr, "continue: %s\n", st.error().message.c_str());
      return 1;
    }
  }
  std::atomic<bool> stop{false};
  const bool feed = std::getenv("BENCH_NO_FEED") == nullptr;
  std::thread feeder([&] {
    while (!stop) {
      if (feed) {
        for (const auto& f : fm->Built()) f->Add(4096);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  corvel::api::RecordApi api;
  std::vector<double> lat;
  lat.reserve(1000);
  std::size_t rows = 0;
  for (int i = 0; i < 1000; ++i) {
    const auto s = Clock::now();
    const auto r = api.RecordList();
    lat.push_back(Ms(Clock::now() - s));
    rows = r.Data.size();
  }
  std::sort(lat.begin(), lat.end());

  const double cpu0 = CpuSeconds();
  const double refresh0 = ThreadCpuSeconds("norvane-refresh");
  const auto w0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  const double cpu_share = (CpuSeconds() - cpu0) / wall;
  const double refresh_share = (ThreadCpuSeconds("norvane-refresh") - refresh0) / wall;
  stop = true;
  feeder.join();
  (void)rest::CloseServer();

  std::printf("engine bench: %d stored tasks, 5 running, refresh every 350 ms\n", count);
  std::printf("  populate store           %8.1f ms\n", populate_ms);
  std::printf("  engine start (Setup)     %8.1f ms   target < 500 ms\n", setup_ms);
  std::printf("  RecordList (%zu rows)     median %.3f ms, p99 %.3f ms   target < 1 ms\n", rows,
              lat[lat.size() / 2], lat[lat.size() * 99 / 100]);
  std::printf("  refresh loop CPU over %d s  %.2f %% of a core (saves included)   target < 1 %%\n",
              seconds, refresh_share * 100);
  std::printf("  whole process CPU then     %.2f %% of a core (feeder and store included)\n",
              cpu_share * 100);
  return 0;
}
