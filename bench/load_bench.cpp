// Bridge-under-load benchmark: the executable (corvel --headless) runs
// DOWNLOADS downloads of CONNECTIONS connections each from nginx on loopback
// (every connection held to RATE KiB/s by limit_rate, so runs are alike and
// the files outlast the measurement), and in every other run CLIENTS
// concurrent clients make CALLS bridge calls between them, spread over the
// measured window: four in five RecordList, the rest read-only methods the
// pages call (Information, DownloadPath, EngineConfigGet, ExtensionList).
// Each call is a request on a connection of its own.
//
// Printed per run and as medians: the downloads' throughput over the
// window (the bytes the executable wrote meanwhile, /proc/PID/io wchar; the
// rows' progress moves only every refresh, too coarsely for a few seconds,
// and is printed beside it as a check), the
// executable's CPU over it, unanswered calls, and RecordList latency
// p50/p99/max; then the throughput with calls against the runs without
// them (alternating, same downloads, same executable). /proc/loadavg is
// printed at the start and end of every run.
//
//   scripts/loopback.sh build/corvel_load_bench [--reps 3] [--downloads 5]
//       [--connections 128] [--rate-kib 128] [--file-mib 512] [--calls 1000]
//       [--clients 50] [--window-s 10] [--spread 1] [--shm /dev/shm] [--corvel build/corvel]
//
// --spread 0 fires every client's calls back to back at the start of the
// window instead of spreading them over it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_app.h"
#include "support/nginx_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using corvel::bench::BenchApp;

struct Options {
  int reps = 3;
  int downloads = 5;
  std::int64_t connections = 128;
  std::int64_t rate_kib = 128;
  std::int64_t file_mib = 512;
  int calls = 1000;
  int clients = 50;
  double window_s = 10;
  bool spread = true;
  std::string shm = "/dev/shm";
  std::string corvel = CORVEL_BINARY;
};

// What the calls of one run saw.
struct CallStats {
  int made = 0;
  int failed = 0;
  std::string first_failure;
  std::vector<double> record_list_ms;
};

// One run's figures.
struct Run {
  bool loaded = false;
  double mib_per_s = 0;      // written
  double row_mib_per_s = 0;  // from the rows' progress
  double cpu_s = 0;          // the executable's, over the window
  CallStats calls;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

// The bytes the tasks ids have so far, from their rows' progress (a
// hundredth of a percent) and size; -1 when RecordList is not answered.
double Downloaded(BenchApp& app, const std::vector<std::string>& ids) {
  const auto list = app.Call("RecordList");
  if (!list.answered) return -1;
  double bytes = 0;
  for (const auto& id : ids) {
    const auto row = corvel::bench::FindRow(list.data, id);
    if (row.is_object()) bytes += row.value("progress", 0.0) / 100.0 * row.value("file_size", 0.0);
  }
  return bytes;
}

// CLIENTS threads making CALLS calls between them, each client's spread
// evenly over the window (or back to back), clients offset from each other.
CallStats MakeCalls(BenchApp& app, const Options& o, Clock::time_point start) {
  static const char* const kOthers[] = {"Information", "DownloadPath", "EngineConfigGet",
                                        "ExtensionList"};
  CallStats stats;
  std::mutex mu;  // guards stats
  std::vector<std::thread> clients;
  const int per_client = o.calls / o.clients;
  const auto step = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(o.spread ? o.window_s / per_client : 0));
  for (int c = 0; c < o.clients; ++c) {
    clients.emplace_back([&, c] {
      const auto offset = step * c / o.clients;
      for (int k = 0; k < per_client; ++k) {
        std::this_thread::sleep_until(start + offset + step * k);
        const int n = c * per_client + k;
        const std::string method = n % 5 == 4 ? kOthers[(n / 5) % 4] : "RecordList";
        const auto t0 = Clock::now();
        const auto r = app.Call(method);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::lock_guard lock(mu);
        ++stats.made;
        if (!r.answered) {
          ++stats.failed;
          if (stats.first_failure.empty()) stats.first_failure = method + ": " + r.error;
        } else if (method == "RecordList") {
          stats.record_list_ms.push_back(ms);
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  return stats;
}

// One run: the downloads started through the bridge, given time to reach
// speed, then measured over the window with or without the calls, then
// deleted with their files.
std::optional<Run> Measure(BenchApp& app, const Options& o, const std::vector<std::string>& urls,
                           const fs::path& folder, bool loaded) {
  std::printf("  %-10s load at start %s\n", loaded ? "with calls" : "no calls",
              corvel::bench::LoadAvg().c_str());
  fs::create_directories(folder);
  std::vector<std::string> ids;
  for (const auto& url : urls) {
    std::string why;
    auto id = corvel::bench::CreateThroughBridge(app, url, folder.string(), o.connections, &why);
    if (!id) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return std::nullopt;
    }
    ids.push_back(*id);
  }
  // Every connection opened and past slow start.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  app.Drain();
  Run run;
  run.loaded = loaded;
  const double bytes0 = Downloaded(app, ids);
  const double cpu0 = corvel::bench::CpuSeconds(app.pid());
  const double written0 = corvel::bench::WrittenBytes(app.pid());
  const auto start = Clock::now();
  if (loaded) run.calls = MakeCalls(app, o, start);
  std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(o.window_s)));
  const double written1 = corvel::bench::WrittenBytes(app.pid());
  const auto end = Clock::now();
  run.cpu_s = corvel::bench::CpuSeconds(app.pid()) - cpu0;
  const double bytes1 = Downloaded(app, ids);
  const double seconds = std::chrono::duration<double>(end - start).count();
  run.mib_per_s = (written1 - written0) / seconds / (1 << 20);
  run.row_mib_per_s = (bytes1 - bytes0) / seconds / (1 << 20);
  const double limit = static_cast<double>(o.file_mib) * (1 << 20) * o.downloads;
  bool ok = bytes0 >= 0 && bytes1 >= 0 && bytes1 < limit && written0 >= 0;
  if (!ok)
    std::fprintf(stderr, "the downloads did not outlast the window (or RecordList failed)\n");
  for (const auto& id : ids) {
    if (!app.Call("DeleteTask", {id, "true"}).answered) {
      std::fprintf(stderr, "DeleteTask %s failed\n", id.c_str());
      ok = false;
    }
  }
  fs::remove_all(folder);
  app.Drain();
  std::printf("  %-10s %8.1f MiB/s (rows %.1f)  executable cpu %5.2f s over %.2f s", "",
              run.mib_per_s, run.row_mib_per_s, run.cpu_s, seconds);
  if (loaded) {
    std::printf("  calls %d, unanswered %d, RecordList p50 %.2f ms p99 %.2f ms max %.2f ms",
                run.calls.made, run.calls.failed, Percentile(run.calls.record_list_ms, 0.5),
                Percentile(run.calls.record_list_ms, 0.99),
                Percentile(run.calls.record_list_ms, 1.0));
    if (run.calls.failed)
      std::fprintf(stderr, "first failure: %s\n", run.calls.first_failure.c_str());
  }
  std::printf("\n  %-10s load at end %s\n", "", corvel::bench::LoadAvg().c_str());
  if (!ok) return std::nullopt;
  return run;
}

bool ParseArgs(const std::vector<std::string>& args, Options& o) {
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string& k = args[i];
    const std::string& v = args[i + 1];
    if (k == "--reps")
      o.reps = std::stoi(v);
    else if (k == "--downloads")
      o.downloads = std::stoi(v);
    else if (k == "--connections")
      o.connections = std::stoll(v);
    else if (k == "--rate-kib")
      o.rate_kib = std::stoll(v);
    else if (k == "--file-mib")
      o.file_mib = std::stoll(v);
    else if (k == "--calls")
      o.calls = std::stoi(v);
    else if (k == "--clients")
      o.clients = std::stoi(v);
    else if (k == "--window-s")
      o.window_s = std::stod(v);
    else if (k == "--spread")
      o.spread = v != "0";
    else if (k == "--shm")
      o.shm = v;
    else if (k == "--corvel")
      o.corvel = v;
    else
      return false;
  }
  return args.size() % 2 == 0 && o.clients > 0 && o.calls >= o.clients && o.window_s > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(std::vector<std::string>(argv + 1, argv + argc), o)) {
    std::fprintf(stderr, "bad arguments (see the header of bench/load_bench.cpp)\n");
    return 2;
  }
  std::printf("load at start: %s\n", corvel::bench::LoadAvg().c_str());
  std::string base = o.shm + "/corvel-load-bench-XXXXXX";
  if (!::mkdtemp(base.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = fs::path(base) / "www";
  fs::create_directories(root);
  fs::create_directories(fs::path(base) / "app");
  // One sparse source file under several names: the content does not matter
  // here, and tmpfs serves holes without holding memory for them.
  {
    const int fd = ::open((root / "src.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, o.file_mib << 20) != 0) {
      std::perror("source file");
      return 1;
    }
    ::close(fd);
  }
  std::vector<std::string> names;
  for (int i = 1; i <= o.downloads; ++i) {
    names.push_back("file" + std::to_string(i) + ".bin");
    fs::create_hard_link(root / "src.bin", root / names.back());
  }
  int status = 1;
  {
    corvel::testing::NginxFixture nginx(corvel::testing::NginxFixture::Config{
        .root = root.string(),
        .server_extra =
            "    access_log off;\n    limit_rate " + std::to_string(o.rate_kib) + "k;\n"});
    BenchApp app(o.corvel, base + "/app");
    if (!nginx.ok() || !app.ok()) {
      std::fprintf(stderr, "%s %s\n", nginx.error().c_str(), app.err().c_str());
    } else {
      std::vector<std::string> urls;
      for (const auto& n : names) urls.push_back(nginx.url("/" + n));
      std::printf(
          "%d downloads x %lld connections at %lld KiB/s each (at most %.1f MiB/s), %d calls from "
          "%d clients %s a %.1f s window, %d repetitions\n",
          o.downloads, static_cast<long long>(o.connections), static_cast<long long>(o.rate_kib),
          static_cast<double>(o.downloads * o.connections * o.rate_kib) / 1024.0, o.calls,
          o.clients, o.spread ? "spread over" : "at the start of", o.window_s, o.reps);
      std::vector<double> quiet, busy, quiet_cpu, busy_cpu, latencies;
      int failed = 0, made = 0;
      bool ok = true;
      for (int rep = 0; rep < o.reps && ok; ++rep) {
        for (int turn = 0; turn < 2 && ok; ++turn) {
          const bool loaded = (turn == 0) == (rep % 2 == 1);
          const auto run = Measure(app, o, urls, fs::path(base) / "dl", loaded);
          if (!run) {
            ok = false;
            break;
          }
          (loaded ? busy : quiet).push_back(run->mib_per_s);
          (loaded ? busy_cpu : quiet_cpu).push_back(run->cpu_s);
          latencies.insert(latencies.end(), run->calls.record_list_ms.begin(),
                           run->calls.record_list_ms.end());
          failed += run->calls.failed;
          made += run->calls.made;
        }
      }
      if (ok) {
        std::printf("\nthroughput: no calls %.1f MiB/s, with calls %.1f MiB/s (medians)\n",
                    Median(quiet), Median(busy));
        std::printf("  ratio with/without calls: throughput %.3f (slowdown %.1f %%)  cpu %.3f\n",
                    Median(busy) / Median(quiet), 100 * (1 - Median(busy) / Median(quiet)),
                    Median(busy_cpu) / Median(quiet_cpu));
        std::printf(
            "calls: %d made, %d unanswered; RecordList (%zu) p50 %.2f ms  p99 %.2f ms  max %.2f "
            "ms\n",
            made, failed, latencies.size(), Percentile(latencies, 0.5), Percentile(latencies, 0.99),
            Percentile(latencies, 1.0));
        status = failed == 0 ? 0 : 1;
      }
    }
  }
  fs::remove_all(base);
  std::printf("load at end: %s\n", corvel::bench::LoadAvg().c_str());
  return status;
}
