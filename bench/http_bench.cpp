// HTTP download benchmark: our fetcher against aria2c, both fetching the
// same files from the same nginx on loopback, files and downloads on tmpfs.
// Every repetition runs each tool once, in alternating order, as a child
// process of its own, so wall time, CPU time and peak RSS are the child's
// alone; every download is checked against the source's SHA-256.
//
// Scenarios:
//   fast16    SIZE MiB, 16 connections            (aria2c -x16 -s16)
//   fast128   SIZE MiB, 128 connections            (aria2c -x16 -s128, 8 mirror addresses)
//   throttled THROTTLED MiB, 16 connections at 2 MiB/s each (nginx limit_rate 2m)
//
//   http_bench [--size-mib N] [--throttled-mib N] [--reps N] [--only fast16,fast128,throttled]
//              [--shm DIR]
//
// The program runs itself with --fetch for our side of each measurement.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "norvane/controller/controller.h"
#include "norvane/protocol/http/fetcher.h"
#include "norvane/protocol/http/records.h"
#include "support/nginx_fixture.h"
#include "support/sha256.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using norvane::protocol::http::HttpFetcher;
using norvane::protocol::http::OptsExtra;

// Our side of a measurement: one download through the Fetcher interface,
// exactly as the engine drives it.
int FetchChild(const std::string& url, const std::string& dir, const std::string& name,
               std::int64_t connections) {
  auto ctl = std::make_shared<norvane::controller::Controller>();
  HttpFetcher f;
  f.Setup(ctl);
  norvane::base::Request req;
  req.URL = url;
  if (auto st = f.Resolve(req); !st) {
    std::fprintf(stderr, "resolve: %s\n", st.error().message.c_str());
    return 1;
  }
  norvane::base::Options opts;
  opts.Path = dir;
  opts.Name = name;
  opts.Extra = norvane::Extra::Of(OptsExtra{connections, false});
  if (auto st = f.Create(opts); !st) {
    std::fprintf(stderr, "create: %s\n", st.error().message.c_str());
    return 1;
  }
  if (auto st = f.Start(); !st) {
    std::fprintf(stderr, "start: %s\n", st.error().message.c_str());
    return 1;
  }
  if (auto st = f.Wait(); !st) {
    std::fprintf(stderr, "download: %s\n", st.error().message.c_str());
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

Sample RunChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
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

struct Stats {
  double median = 0, min = 0, max = 0;
};

Stats Summarise(std::vector<double> v) {
  std::ranges::sort(v);
  if (v.empty()) return {};
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

struct Scenario {
  std::string name;
  std::string file;      // under the served folder
  std::string location;  // URL folder ("/" or "/throttled/")
  std::int64_t mib;
  std::int64_t connections;
  std::vector<std::string> aria_args;  // -x/-s
  std::size_t mirrors;                 // addresses aria2c is given
};

void MakeFile(const fs::path& path, std::int64_t mib) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  std::uint64_t x = 88172645463325252ull;
  for (std::int64_t i = 0; i < mib; ++i) {
    for (std::size_t j = 0; j + 8 <= block.size(); j += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(block.data() + j, &x, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--fetch" && args.size() == 5) {
    return FetchChild(args[1], args[2], args[3], std::stoll(args[4]));
  }
  std::int64_t size_mib = 1024, throttled_mib = 256;
  int reps = 3;
  std::string only = "fast16,fast128,throttled";
  std::string shm = "/dev/shm";
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--size-mib")
      size_mib = std::stoll(args[i + 1]);
    else if (args[i] == "--throttled-mib")
      throttled_mib = std::stoll(args[i + 1]);
    else if (args[i] == "--reps")
      reps = std::stoi(args[i + 1]);
    else if (args[i] == "--only")
      only = args[i + 1];
    else if (args[i] == "--shm")
      shm = args[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", args[i].c_str());
      return 2;
    }
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string aria = "/usr/bin/aria2c";

  char tmpl[] = "/corvel-http-bench-XXXXXX";
  std::string base = shm + tmpl;
  if (!::mkdtemp(base.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = fs::path(base) / "www", out = fs::path(base) / "out";
  fs::create_directories(root);
  fs::create_directories(out);

  std::vector<std::string> addresses;
  for (int i = 1; i <= 8; ++i) addresses.push_back("127.0.0." + std::to_string(i));
  corvel::testing::NginxFixture nginx(corvel::testing::NginxFixture::Config{
      .root = root.string(),
      .server_extra = "    access_log off;\n    location /throttled/ { alias " + root.string() +
                      "/; limit_rate 2m; }\n",
      .addresses = addresses});
  if (!nginx.ok()) {
    std::fprintf(stderr, "%s\n", nginx.error().c_str());
    fs::remove_all(base);
    return 1;
  }

  std::vector<Scenario> scenarios = {
      {"fast16", "big.bin", "/", size_mib, 16, {"-x16", "-s16"}, 1},
      {"fast128", "big.bin", "/", size_mib, 128, {"-x16", "-s128"}, 8},
      {"throttled", "small.bin", "/throttled/", throttled_mib, 16, {"-x16", "-s16"}, 1},
  };
  std::printf("nginx on 127.0.0.1-8:%d, files in %s, %d repetitions\n", nginx.port(), base.c_str(),
              reps);
  std::map<std::string, std::string> sums;
  int failures = 0;
  for (const auto& sc : scenarios) {
    if (only.find(sc.name) == std::string::npos) continue;
    const fs::path src = root / sc.file;
    if (!sums.contains(sc.file)) {
      MakeFile(src, sc.mib);
      sums[sc.file] = corvel::testing::Sha256File(src.string());
    }
    std::vector<double> our_wall, our_cpu, aria_wall, aria_cpu;
    long our_rss = 0, aria_rss = 0;
    for (int rep = 0; rep < reps; ++rep) {
      for (int turn = 0; turn < 2; ++turn) {
        const bool ours = (turn == 0) == (rep % 2 == 0);
        const std::string name = ours ? "ours.bin" : "aria.bin";
        fs::remove(out / name);
        Sample s;
        if (ours) {
          s = RunChild({self, "--fetch", nginx.url(sc.location + sc.file), out.string(), name,
                        std::to_string(sc.connections)});
        } else {
          std::vector<std::string> a = {aria,
                                        "--no-conf",
                                        "-q",
                                        "--file-allocation=none",
                                        "--allow-overwrite=true",
                                        "--auto-file-renaming=false",
                                        "-k1M",
                                        "-d",
                                        out.string(),
                                        "-o",
                                        name};
          a.insert(a.end(), sc.aria_args.begin(), sc.aria_args.end());
          for (std::size_t m = 0; m < sc.mirrors; ++m)
            a.push_back(nginx.url(sc.location + sc.file, m));
          s = RunChild(a);
        }
        const bool same =
            s.ok && corvel::testing::Sha256File((out / name).string()) == sums[sc.file];
        if (!same) {
          std::fprintf(stderr, "%s %s rep %d: %s\n", sc.name.c_str(), ours ? "ours" : "aria2c", rep,
                       s.ok ? "SHA-256 differs" : "failed");
          ++failures;
        }
        (ours ? our_wall : aria_wall).push_back(s.wall);
        (ours ? our_cpu : aria_cpu).push_back(s.cpu);
        (ours ? our_rss : aria_rss) = std::max(ours ? our_rss : aria_rss, s.rss_kib);
        fs::remove(out / name);
      }
    }
    const double gib = static_cast<double>(sc.mib) / 1024.0;
    const Stats ow = Summarise(our_wall), aw = Summarise(aria_wall), oc = Summarise(our_cpu),
                ac = Summarise(aria_cpu);
    std::printf("\n%s: %lld MiB, %lld connections\n", sc.name.c_str(),
                static_cast<long long>(sc.mib), static_cast<long long>(sc.connections));
    std::printf(
        "  %-7s wall %7.3f s (%.3f-%.3f)  cpu %6.3f s (%.3f-%.3f) = %.3f cpu-s/GiB  peak RSS %6.1f "
        "MiB\n",
        "ours", ow.median, ow.min, ow.max, oc.median, oc.min, oc.max, oc.median / gib,
        our_rss / 1024.0);
    std::printf(
        "  %-7s wall %7.3f s (%.3f-%.3f)  cpu %6.3f s (%.3f-%.3f) = %.3f cpu-s/GiB  peak RSS %6.1f "
        "MiB\n",
        "aria2c", aw.median, aw.min, aw.max, ac.median, ac.min, ac.max, ac.median / gib,
        aria_rss / 1024.0);
    std::printf("  ratio ours/aria2c: wall %.3f  cpu %.3f\n", ow.median / aw.median,
                oc.median / ac.median);
  }
  nginx.Stop();
  fs::remove_all(base);
  return failures == 0 ? 0 : 1;
}
