// BitTorrent download benchmark: the executable against aria2c, both
// fetching the same torrent (8 files, SIZE MiB in all) from the same aria2c
// seeder on loopback, announced by an opentracker; seed files and downloads
// on tmpfs. Every repetition runs each side once, in alternating order, as a
// child process of its own, so wall time, CPU time and peak RSS are the
// child's alone (wait4); every download is checked file by file against the
// source's SHA-256.
//
// Our side is `corvel --headless` started afresh with a data folder of its
// own, given the .torrent's file: URL through its bridge as the page gives
// it (ResolveLink, then CreateDownload into a tmpfs folder), polled with
// RecordList (every 100 ms until 90 %, then every POLL ms) until the row
// is "done", then stopped with SIGTERM. Its wall time runs from the start
// of the process to its exit; the time from ResolveLink to "done" is
// printed beside it.
//
// Then the restart case: a fresh executable whose data folder holds only
// the completion store the last repetition left (".torrent.bolt.db"), a new
// download of the same torrent into the folder that already holds every
// piece: time from ResolveLink to "done" as RecordList shows it (polled
// every POLL ms, which bounds its resolution), and the bytes the process
// read meanwhile (/proc/PID/io rchar: every read call, the torrent file and
// the database included).
//
//   bt_bench [--size-mib N] [--reps N] [--shm DIR] [--poll-ms 5] [--corvel build/corvel]
//            [--limit-s 300]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_app.h"
#include "norvane/protocol/bt/peer_rig_test_util.h"
#include "support/sha256.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace bt = norvane::protocol::bt;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 8;
constexpr int kBulkPollMs = 100;  // RecordList while a download is under 90 % done

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuOf(const rusage& ru) {
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Sample {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds
  long rss_kib = 0;
  bool ok = false;
  double done = 0;  // ours: seconds from ResolveLink to the row's "done"
  double read = 0;  // ours: bytes read from ResolveLink to "done"
};

Sample RunChild(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  Sample s;
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return s;
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  s.wall = Seconds(Clock::now() - t0);
  s.cpu = CpuOf(ru);
  s.rss_kib = ru.ru_maxrss;
  s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return s;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void MakeFile(const fs::path& path, std::int64_t bytes, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  std::uint64_t x = 88172645463325252ull ^ (seed * 0x9E3779B97F4A7C15ull);
  for (std::int64_t done = 0; done < bytes;) {
    for (std::size_t j = 0; j + 8 <= block.size(); j += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(block.data() + j, &x, 8);
    }
    const auto n = std::min<std::int64_t>(bytes - done, static_cast<std::int64_t>(block.size()));
    out.write(block.data(), n);
    done += n;
  }
}

// Every file of the set is in `dir` with the source's content.
bool SameFiles(const fs::path& dir, const std::vector<std::string>& hashes) {
  for (int i = 0; i < kFiles; ++i) {
    const fs::path p = dir / "set" / ("f" + std::to_string(i) + ".bin");
    if (corvel::testing::Sha256File(p.string()) != hashes[static_cast<std::size_t>(i)]) {
      std::fprintf(stderr, "mismatch: %s\n", p.c_str());
      return false;
    }
  }
  return true;
}

struct OursRun {
  std::string corvel;
  std::string dir;     // the process's home; its data folder is dir/data
  std::string url;     // the .torrent's file: URL
  std::string folder;  // the download folder
  int poll_ms = 5;
  int bulk_poll_ms = 5;  // while under 90 % done
  int limit_s = 300;
};

// Our side: one download through a fresh executable, which is then stopped.
// On a failure or a stall what the process logged is printed.
Sample RunOurs(const OursRun& r) {
  Sample s;
  const auto t0 = Clock::now();
  corvel::bench::BenchApp app(r.corvel, r.dir);
  if (!app.ok()) {
    std::fprintf(stderr, "corvel did not start: %s\n", app.err().c_str());
    return s;
  }
  const double read0 = corvel::bench::ReadBytes(app.pid());
  const auto asked = Clock::now();
  std::string why, status;
  const auto id = corvel::bench::CreateThroughBridge(app, r.url, r.folder, 0, &why);
  if (id) {
    for (;;) {
      const auto before = Clock::now();
      const auto list = app.Call("RecordList");
      const auto row = corvel::bench::FindRow(list.data, *id);
      status = row.is_object() ? row.value("status", "") : "";
      if (status == "done" || status == "error" || !list.answered) {
        s.done = Seconds(Clock::now() - asked);
        s.read = corvel::bench::ReadBytes(app.pid()) - read0;
        if (!list.answered) why = "RecordList: " + list.error;
        if (status == "error") why = "the row ended in error: " + row.dump();
        break;
      }
      if (before - asked > std::chrono::seconds(r.limit_s)) {
        why = "no \"done\" after " + std::to_string(r.limit_s) + " s: " + row.dump();
        break;
      }
      app.Drain();
      // Every answer costs the process CPU (the page asks once a second), so
      // a download's bulk is polled coarsely and only its last tenth every
      // poll_ms, which keeps the end's resolution without charging the
      // download for thousands of requests.
      const double progress = row.is_object() ? row.value("progress", 0.0) : 0.0;
      const int wait_ms = progress < 90.0 ? std::max(r.poll_ms, r.bulk_poll_ms) : r.poll_ms;
      std::this_thread::sleep_until(before + std::chrono::milliseconds(wait_ms));
    }
  }
  rusage ru{};
  const int code = app.Stop(&ru);
  s.wall = Seconds(Clock::now() - t0);
  s.cpu = CpuOf(ru);
  s.rss_kib = ru.ru_maxrss;
  s.ok = status == "done" && code == 0;
  if (!s.ok) {
    std::fprintf(stderr, "ours: %s (exit %d)\n", why.c_str(), code);
    for (const std::string* text : {&app.out(), &app.err()}) {
      std::fprintf(stderr, "its %s (last 4000 bytes):\n%s\n",
                   text == &app.err() ? "standard error" : "standard output",
                   text->substr(text->size() > 4000 ? text->size() - 4000 : 0).c_str());
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::int64_t size_mib = 512;
  int reps = 3, poll_ms = 5, limit_s = 300;
  std::string shm = "/dev/shm", corvel = CORVEL_BINARY;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) {
      std::fprintf(stderr, "%s needs a value\n", args[i].c_str());
      return 2;
    }
    if (args[i] == "--size-mib") {
      size_mib = std::stoll(args[i + 1]);
    } else if (args[i] == "--reps") {
      reps = std::stoi(args[i + 1]);
    } else if (args[i] == "--shm") {
      shm = args[i + 1];
    } else if (args[i] == "--poll-ms") {
      poll_ms = std::stoi(args[i + 1]);
    } else if (args[i] == "--limit-s") {
      limit_s = std::stoi(args[i + 1]);
    } else if (args[i] == "--corvel") {
      corvel = args[i + 1];
    } else {
      std::fprintf(stderr, "unknown option %s\n", args[i].c_str());
      return 2;
    }
  }
  std::string base = shm + "/corvel-bt-bench-XXXXXX";
  if (!::mkdtemp(base.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root(base), seed = root / "seed", runs = root / "runs";
  fs::create_directories(seed / "set");
  fs::create_directories(runs);
  std::vector<std::string> hashes;
  const std::int64_t per_file = (size_mib << 20) / kFiles;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path p = seed / "set" / ("f" + std::to_string(i) + ".bin");
    MakeFile(p, per_file, static_cast<std::uint64_t>(i + 1));
    hashes.push_back(corvel::testing::Sha256File(p.string()));
  }

  // Pieces of 256 KiB; the tracker accepts only this torrent.
  const std::string probe_path = (root / "probe.torrent").string();
  const std::string probe =
      bt::testing::MakeTorrent((seed / "set").string(), probe_path, "http://x/announce", 18);
  bt::testing::Tracker tracker({bt::testing::InfoHashHex(probe)});
  if (!tracker.ok()) {
    std::fprintf(stderr, "opentracker did not start\n");
    fs::remove_all(root);
    return 1;
  }
  const std::string torrent = (root / "set.torrent").string();
  bt::testing::MakeTorrent((seed / "set").string(), torrent, tracker.announce(), 18);
  bt::testing::Aria2 seeder(bt::testing::Aria2::Role::kSeeder, torrent, seed.string());
  if (!bt::testing::Eventually([&] { return seeder.Listening(); }, std::chrono::seconds(30))) {
    std::fprintf(stderr, "the aria2c seeder did not start\n");
    fs::remove_all(root);
    return 1;
  }
  const std::string url = "file://" + torrent;

  std::vector<double> ours_wall, ours_cpu, ours_done, aria_wall, aria_cpu;
  std::vector<double> ours_rss, aria_rss;
  fs::path last_home, last_out;
  bool all_ok = true;
  auto run_ours = [&](int rep) {
    const fs::path home = runs / ("ours" + std::to_string(rep));
    fs::create_directories(home);
    fs::create_directories(home / "out");
    const Sample s = RunOurs({.corvel = corvel,
                              .dir = home.string(),
                              .url = url,
                              .folder = (home / "out").string(),
                              .poll_ms = poll_ms,
                              .bulk_poll_ms = kBulkPollMs,
                              .limit_s = limit_s});
    const bool ok = s.ok && SameFiles(home / "out", hashes);
    all_ok = all_ok && ok;
    std::printf(
        "  ours   rep %d: wall %.2f s (ResolveLink to done %.2f s), cpu %.2f s, rss %.1f MB%s\n",
        rep, s.wall, s.done, s.cpu, static_cast<double>(s.rss_kib) / 1024.0, ok ? "" : "  FAILED");
    std::fflush(stdout);
    ours_wall.push_back(s.wall);
    ours_cpu.push_back(s.cpu);
    ours_done.push_back(s.done);
    ours_rss.push_back(static_cast<double>(s.rss_kib));
    last_home = home;
    last_out = home / "out";
  };
  auto run_aria = [&](int rep) {
    const fs::path dir = runs / ("aria" + std::to_string(rep));
    fs::create_directories(dir);
    const Sample s = RunChild({"/usr/bin/aria2c", "--quiet=true", "--interface=127.0.0.1",
                               "--dir=" + dir.string(), "--enable-dht=false", "--enable-dht6=false",
                               "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                               "--listen-port=" + std::to_string(bt::testing::FreePort()),
                               "--file-allocation=none", "--summary-interval=0",
                               "--console-log-level=error", "--seed-time=0", torrent});
    const bool ok = s.ok && SameFiles(dir, hashes);
    all_ok = all_ok && ok;
    std::printf("  aria2c rep %d: wall %.2f s, cpu %.2f s, rss %.1f MB%s\n", rep, s.wall, s.cpu,
                static_cast<double>(s.rss_kib) / 1024.0, ok ? "" : "  FAILED");
    std::fflush(stdout);
    aria_wall.push_back(s.wall);
    aria_cpu.push_back(s.cpu);
    aria_rss.push_back(static_cast<double>(s.rss_kib));
    fs::remove_all(dir);
  };

  std::printf("bt_bench: %lld MiB in %d files, pieces of 256 KiB, one aria2c seeder, %s\n",
              static_cast<long long>(size_mib), kFiles, base.c_str());
  std::printf("load at start: %s\n", corvel::bench::LoadAvg().c_str());
  for (int rep = 0; rep < reps; ++rep) {
    if (rep % 2 == 0) {
      run_ours(rep);
      run_aria(rep);
    } else {
      run_aria(rep);
      run_ours(rep);
    }
    if (rep + 1 < reps) fs::remove_all(last_home);  // the last one serves the restart case
  }

  // Restart: a fresh executable with the last run's completion store, a new
  // download into the folder that holds every piece.
  std::vector<double> restart_done, restart_read;
  const fs::path store = last_home / "data" / ".torrent.bolt.db";
  for (int rep = 0; rep < reps && fs::exists(store); ++rep) {
    const fs::path home = root / ("restart" + std::to_string(rep));
    fs::create_directories(home / "data");
    fs::copy(store, home / "data" / store.filename(), fs::copy_options::recursive);
    const Sample s = RunOurs({.corvel = corvel,
                              .dir = home.string(),
                              .url = url,
                              .folder = last_out.string(),
                              .poll_ms = poll_ms,
                              .limit_s = limit_s});
    all_ok = all_ok && s.ok;
    restart_done.push_back(s.done);
    restart_read.push_back(s.read);
    std::printf("  restart rep %d: done after %.1f ms, %.0f bytes read%s\n", rep, s.done * 1000,
                s.read, s.ok ? "" : "  FAILED");
    fs::remove_all(home);
  }
  if (!fs::exists(store)) {
    std::fprintf(stderr, "no completion store at %s\n", store.c_str());
    all_ok = false;
  }
  const bool same_after = !last_out.empty() && SameFiles(last_out, hashes);

  const double gib = static_cast<double>(size_mib) / 1024.0;
  const double ow = Median(ours_wall), aw = Median(aria_wall);
  const double oc = Median(ours_cpu) / gib, ac = Median(aria_cpu) / gib;
  std::printf("\nmedians over %d repetitions\n", reps);
  std::printf(
      "  wall:        ours %.2f s, aria2c %.2f s, ratio %.2fx (ours ResolveLink to done %.2f s)\n",
      ow, aw, ow / aw, Median(ours_done));
  std::printf("  CPU per GiB: ours %.2f s, aria2c %.2f s, ratio %.2fx\n", oc, ac, oc / ac);
  std::printf("  peak RSS:    ours %.1f MB, aria2c %.1f MB\n", Median(ours_rss) / 1024.0,
              Median(aria_rss) / 1024.0);
  std::printf(
      "  restart with every piece complete: done after %.1f ms (polled every %d ms), %.0f bytes "
      "read\n",
      Median(restart_done) * 1000, poll_ms, Median(restart_read));
  std::printf("  torrent file: %lld bytes (read at each resolve); files intact after: %s\n",
              static_cast<long long>(fs::file_size(torrent)), same_after ? "yes" : "NO");
  std::printf("load at end: %s\n", corvel::bench::LoadAvg().c_str());
  fs::remove_all(root);
  return all_ok && same_after ? 0 : 1;
}
