// BitTorrent download benchmark: our engine against aria2c, both fetching
// the same torrent (8 files, SIZE MiB in all) from the same aria2c seeder on
// loopback, announced by an opentracker; seed files and downloads on tmpfs.
// Every repetition runs each side once, in alternating order, as a child
// process of its own, so wall time, CPU time and peak RSS are the child's
// alone; every download is checked file by file against the source's
// SHA-256.
//
// Our side is the engine through its facade (norvane::rest: Resolve, then
// CreateTask, then the task's "done" event, then CloseServer), in this
// program run again with --ours; the application's bound methods for a new
// download do not exist yet.
//
// Then the restart case: a new task for the same torrent into the folder
// that already holds every piece, with the completion store of the earlier
// run: time from Resolve to "done", and the bytes the process read
// (/proc/self/io rchar: every read call, the torrent file's included).
//
//   bt_bench [--size-mib N] [--reps N] [--shm DIR]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "norvane/protocol/bt/client.h"
#include "norvane/protocol/bt/peer_rig_test_util.h"
#include "norvane/rest/server.h"
#include "support/sha256.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace bt = norvane::protocol::bt;

constexpr int kFiles = 8;

std::int64_t ReadChars() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

// Our side: one task through the engine facade. Writes "<seconds to done>
// <bytes read during the task>" to `report`.
int OursChild(const std::string& work, const std::string& store, const std::string& torrent,
              const std::string& out, const std::string& report) {
  bt::SetClientTuning([work](bt::ClientSettings& s) {
    s.local_peers = true;  // loopback peers: no uTP, DHT, local discovery, port mapping
    s.listen_address = "127.0.0.1";
    s.completion_dir = work;
  });
  norvane::rest::StartConfig sc;
  sc.StorageDir = store;
  if (auto st = norvane::rest::BuildServer(sc); !st) {
    std::fprintf(stderr, "engine: %s\n", st.error().message.c_str());
    return 1;
  }
  std::mutex mu;
  std::condition_variable cv;
  std::string ended;  // "done" or the error's text; guarded by mu
  norvane::rest::Engine()->SetListener([&](const norvane::download::Event& e) {
    if (e.Key != norvane::download::kEventKeyDone && e.Key != norvane::download::kEventKeyError)
      return;
    std::lock_guard lk(mu);
    ended = e.Err ? e.Err->message : e.Key;
    cv.notify_all();
  });
  const std::int64_t read0 = ReadChars();
  const auto t0 = std::chrono::steady_clock::now();
  auto rr = norvane::rest::Resolve(norvane::base::Request{.URL = torrent});
  if (!rr) {
    std::fprintf(stderr, "resolve: %s\n", rr.error().message.c_str());
    return 1;
  }
  auto id = norvane::rest::CreateTask(rr->ID, std::nullopt, norvane::base::Options{.Path = out});
  if (!id) {
    std::fprintf(stderr, "create: %s\n", id.error().message.c_str());
    return 1;
  }
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return !ended.empty(); });
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::int64_t read = ReadChars() - read0;
  std::ofstream(report) << secs << " " << read << "\n";
  (void)norvane::rest::CloseServer();
  if (ended != norvane::download::kEventKeyDone) {
    std::fprintf(stderr, "download: %s\n", ended.c_str());
    return 1;
  }
  return 0;
}

struct Sample {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds
  long rss_kib = 0;
  bool ok = false;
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
  s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  s.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--ours" && args.size() == 6) {
    return OursChild(args[1], args[2], args[3], args[4], args[5]);
  }
  std::int64_t size_mib = 512;
  int reps = 3;
  std::string shm = "/dev/shm";
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--size-mib") {
      size_mib = std::stoll(args[i + 1]);
    } else if (args[i] == "--reps") {
      reps = std::stoi(args[i + 1]);
    } else if (args[i] == "--shm") {
      shm = args[i + 1];
    } else {
      std::fprintf(stderr, "unknown option %s\n", args[i].c_str());
      return 2;
    }
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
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

  std::vector<double> ours_wall, ours_cpu, ours_done, aria_wall, aria_cpu;
  std::vector<long> ours_rss, aria_rss;
  fs::path last_work, last_out;
  bool all_ok = true;
  auto run_ours = [&](int rep) {
    const fs::path dir = runs / ("ours" + std::to_string(rep));
    fs::create_directories(dir / "store");
    fs::create_directories(dir / "out");
    const std::string report = (dir / "report").string();
    const Sample s = RunChild({self, "--ours", dir.string(), (dir / "store").string(), torrent,
                               (dir / "out").string(), report});
    double done = 0;
    std::int64_t read = 0;
    std::ifstream(report) >> done >> read;
    const bool ok = s.ok && SameFiles(dir / "out", hashes);
    all_ok = all_ok && ok;
    std::printf("  ours  rep %d: wall %.2f s (done after %.2f s), cpu %.2f s, rss %.1f MB%s\n", rep,
                s.wall, done, s.cpu, static_cast<double>(s.rss_kib) / 1024.0, ok ? "" : "  FAILED");
    ours_wall.push_back(s.wall);
    ours_cpu.push_back(s.cpu);
    ours_done.push_back(done);
    ours_rss.push_back(s.rss_kib);
    last_work = dir;
    last_out = dir / "out";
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
    aria_wall.push_back(s.wall);
    aria_cpu.push_back(s.cpu);
    aria_rss.push_back(s.rss_kib);
    fs::remove_all(dir);
  };

  std::printf("bt_bench: %lld MiB in %d files, pieces of 256 KiB, one aria2c seeder, %s\n",
              static_cast<long long>(size_mib), kFiles, base.c_str());
  for (int rep = 0; rep < reps; ++rep) {
    if (rep % 2 == 0) {
      run_ours(rep);
      run_aria(rep);
    } else {
      run_aria(rep);
      run_ours(rep);
    }
    if (rep + 1 < reps) fs::remove_all(last_work);  // the last one serves the restart case
  }

  // Restart: a new task, every piece on disk and in the completion store.
  std::vector<double> restart_done;
  std::vector<std::int64_t> restart_read;
  for (int rep = 0; rep < reps; ++rep) {
    const fs::path store = last_work / ("store-restart" + std::to_string(rep));
    fs::create_directories(store);
    const std::string report = (last_work / "report-restart").string();
    const Sample s = RunChild(
        {self, "--ours", last_work.string(), store.string(), torrent, last_out.string(), report});
    double done = 0;
    std::int64_t read = 0;
    std::ifstream(report) >> done >> read;
    all_ok = all_ok && s.ok;
    restart_done.push_back(done);
    restart_read.push_back(read);
    std::printf("  restart rep %d: done after %.1f ms, %lld bytes read%s\n", rep, done * 1000,
                static_cast<long long>(read), s.ok ? "" : "  FAILED");
  }
  const bool same_after = SameFiles(last_out, hashes);

  const double gib = static_cast<double>(size_mib) / 1024.0;
  const double ow = Median(ours_wall), aw = Median(aria_wall);
  const double oc = Median(ours_cpu) / gib, ac = Median(aria_cpu) / gib;
  std::vector<double> orss(ours_rss.begin(), ours_rss.end()),
      arss(aria_rss.begin(), aria_rss.end());
  std::vector<double> rread(restart_read.begin(), restart_read.end());
  std::printf("\nmedians over %d repetitions\n", reps);
  std::printf("  wall:        ours %.2f s, aria2c %.2f s, ratio %.2fx (ours time to done %.2f s)\n",
              ow, aw, ow / aw, Median(ours_done));
  std::printf("  CPU per GiB: ours %.2f s, aria2c %.2f s, ratio %.2fx\n", oc, ac, oc / ac);
  std::printf("  peak RSS:    ours %.1f MB, aria2c %.1f MB\n", Median(orss) / 1024.0,
              Median(arss) / 1024.0);
  std::printf("  restart with every piece complete: done after %.1f ms, %.0f bytes read\n",
              Median(restart_done) * 1000, Median(rread));
  std::printf("  torrent file: %lld bytes (read at each resolve); files intact after: %s\n",
              static_cast<long long>(fs::file_size(torrent)), same_after ? "yes" : "NO");
  fs::remove_all(root);
  return all_ok && same_after ? 0 : 1;
}
