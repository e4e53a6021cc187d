// HTTP download benchmark: our fetcher against aria2c, both fetching the
// same files from the same nginx on loopback, files and downloads on tmpfs.
// Every repetition runs each side once, in rotating order, as a child
// process of its own, so wall time, CPU time and peak RSS are the child's
// alone; every download is checked against the source's SHA-256.
//
// Scenarios:
//   fast16    SIZE MiB, 16 connections            (aria2c -x16 -s16)
//   fast128   SIZE MiB, 128 connections            (aria2c -x16 -s128, 8 mirror addresses)
//   throttled THROTTLED MiB, 16 connections at 2 MiB/s each (nginx limit_rate 2m)
//   tls16     as fast16 over HTTPS: nginx with a self-signed P-256 certificate made by
//   tls128    openssl at run time, TLS 1.3 only; neither side checks the certificate
//   app16     as fast16, plus a third side: the executable (corvel --headless, started
//   app128    once), given the link through its bridge (ResolveLink, CreateDownload),
//             timed from the ResolveLink call until RecordList, polled every POLL ms,
//             shows the row "done"; its CPU is what the executable used meanwhile
//
//   scripts/loopback.sh build/norvane_http_bench [--size-mib N] [--throttled-mib N] [--reps N]
//       [--only fast16,fast128,throttled,tls16,tls128,app16,app128] [--shm DIR]
//       [--poll-ms 25] [--corvel build/corvel]
//
// The program runs itself with --fetch for our side of each measurement.
// /proc/loadavg is printed at the start and end of the run and of each
// scenario.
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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_app.h"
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
  // The HTTPS scenarios use a self-signed certificate; aria2c does not
  // check it either.
  req.SkipVerifyCert = true;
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
  bool tls = false;                    // from the HTTPS nginx
  bool app = false;                    // the executable is measured too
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

// A self-signed P-256 certificate for 127.0.0.1 in dir (cert.pem, key.pem),
// made with the openssl command; false when it could not be made.
bool MakeCertificate(const fs::path& dir) {
  const Sample s =
      RunChild({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()});
  return s.ok && fs::exists(dir / "cert.pem");
}

// One download through the executable's bridge, timed from the ResolveLink
// call until RecordList shows the row done (polled every poll_ms). The CPU
// is what the executable used meanwhile; the file is left in folder.
struct AppSample {
  Sample sample;
  double last_poll_ms = 0;  // how long the RecordList call that saw "done" took
};

AppSample RunApp(corvel::bench::BenchApp& app, const std::string& url, const std::string& folder,
                 std::int64_t connections, int poll_ms) {
  AppSample out;
  const double cpu0 = corvel::bench::CpuSeconds(app.pid());
  const auto t0 = std::chrono::steady_clock::now();
  std::string why;
  const auto id = corvel::bench::CreateThroughBridge(app, url, folder, connections, &why);
  if (!id) {
    std::fprintf(stderr, "app: %s\n", why.c_str());
    return out;
  }
  for (;;) {
    const auto before = std::chrono::steady_clock::now();
    const auto list = app.Call("RecordList");
    const auto after = std::chrono::steady_clock::now();
    const auto row = corvel::bench::FindRow(list.data, *id);
    const std::string status = row.is_object() ? row.value("status", "") : "";
    if (status == "done" || status == "error" || !list.answered) {
      out.sample.wall = std::chrono::duration<double>(after - t0).count();
      out.sample.cpu = corvel::bench::CpuSeconds(app.pid()) - cpu0;
      out.sample.ok = status == "done";
      out.last_poll_ms = std::chrono::duration<double, std::milli>(after - before).count();
      if (!out.sample.ok) std::fprintf(stderr, "app: %s %s\n", status.c_str(), list.error.c_str());
      break;
    }
    app.Drain();
    std::this_thread::sleep_until(before + std::chrono::milliseconds(poll_ms));
  }
  out.sample.rss_kib = corvel::bench::PeakRssKib(app.pid());
  if (!app.Call("DeleteTask", {*id, "false"}).answered)
    std::fprintf(stderr, "app: DeleteTask %s failed\n", id->c_str());
  return out;
}

enum class Side { kOurs, kApp, kAria };

const char* SideName(Side s) {
  switch (s) {
    case Side::kOurs:
      return "ours";
    case Side::kApp:
      return "app";
    case Side::kAria:
      return "aria2c";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--fetch" && args.size() == 5) {
    return FetchChild(args[1], args[2], args[3], std::stoll(args[4]));
  }
  std::int64_t size_mib = 1024, throttled_mib = 256;
  int reps = 3, poll_ms = 25;
  std::string only = "fast16,fast128,throttled,tls16,tls128,app16,app128";
  std::string shm = "/dev/shm";
  std::string corvel = CORVEL_BINARY;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--size-mib")
      size_mib = std::stoll(args[i + 1]);
    else if (args[i] == "--throttled-mib")
      throttled_mib = std::stoll(args[i + 1]);
    else if (args[i] == "--reps")
      reps = std::stoi(args[i + 1]);
    else if (args[i] == "--only")
      only = "," + args[i + 1] + ",";
    else if (args[i] == "--shm")
      shm = args[i + 1];
    else if (args[i] == "--poll-ms")
      poll_ms = std::stoi(args[i + 1]);
    else if (args[i] == "--corvel")
      corvel = args[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", args[i].c_str());
      return 2;
    }
  }
  if (!only.starts_with(",")) only = "," + only + ",";
  const auto wanted = [&](const std::string& name) {
    return only.find("," + name + ",") != std::string::npos;
  };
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
  std::printf("load at start: %s\n", corvel::bench::LoadAvg().c_str());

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
  // The HTTPS server: the same files, TLS 1.3 only, a certificate made now.
  std::unique_ptr<corvel::testing::NginxFixture> tls;
  if (wanted("tls16") || wanted("tls128")) {
    if (!MakeCertificate(base)) {
      std::fprintf(stderr, "openssl could not make a certificate\n");
      fs::remove_all(base);
      return 1;
    }
    tls = std::make_unique<corvel::testing::NginxFixture>(corvel::testing::NginxFixture::Config{
        .root = root.string(),
        .server_extra = "    access_log off;\n    ssl_certificate " + base +
                        "/cert.pem;\n    ssl_certificate_key " + base +
                        "/key.pem;\n    ssl_protocols TLSv1.3;\n",
        .addresses = addresses,
        .ssl = true});
    if (!tls->ok()) {
      std::fprintf(stderr, "%s\n", tls->error().c_str());
      fs::remove_all(base);
      return 1;
    }
  }
  // The executable, for the scenarios that go through its bridge.
  std::unique_ptr<corvel::bench::BenchApp> app;
  if (wanted("app16") || wanted("app128")) {
    fs::create_directories(fs::path(base) / "app");
    app = std::make_unique<corvel::bench::BenchApp>(corvel, base + "/app");
    if (!app->ok()) {
      std::fprintf(stderr, "%s did not start: %s\n", corvel.c_str(), app->err().c_str());
      fs::remove_all(base);
      return 1;
    }
  }

  std::vector<Scenario> scenarios = {
      {"fast16", "big.bin", "/", size_mib, 16, {"-x16", "-s16"}, 1},
      {"fast128", "big.bin", "/", size_mib, 128, {"-x16", "-s128"}, 8},
      {"throttled", "small.bin", "/throttled/", throttled_mib, 16, {"-x16", "-s16"}, 1},
      {"tls16", "big.bin", "/", size_mib, 16, {"-x16", "-s16"}, 1, true},
      {"tls128", "big.bin", "/", size_mib, 128, {"-x16", "-s128"}, 8, true},
      {"app16", "big.bin", "/", size_mib, 16, {"-x16", "-s16"}, 1, false, true},
      // The executable gets one address, as a user pasting a link would;
      // aria2c needs the eight to open more than 16 connections to a host.
      {"app128", "big.bin", "/", size_mib, 128, {"-x16", "-s128"}, 8, false, true},
  };
  std::printf("nginx on 127.0.0.1-8:%d%s, files in %s, %d repetitions\n", nginx.port(),
              tls ? (", HTTPS on port " + std::to_string(tls->port())).c_str() : "", base.c_str(),
              reps);
  std::map<std::string, std::string> sums;
  int failures = 0;
  for (const auto& sc : scenarios) {
    if (!wanted(sc.name)) continue;
    const auto& server = sc.tls ? *tls : nginx;
    const fs::path src = root / sc.file;
    if (!sums.contains(sc.file)) {
      MakeFile(src, sc.mib);
      sums[sc.file] = corvel::testing::Sha256File(src.string());
    }
    std::vector<Side> sides = {Side::kOurs, Side::kAria};
    if (sc.app) sides.insert(sides.begin() + 1, Side::kApp);
    std::map<Side, std::vector<double>> wall, cpu;
    std::map<Side, long> rss;
    std::vector<double> poll_ms_seen;
    std::printf("\n%s: load at start %s\n", sc.name.c_str(), corvel::bench::LoadAvg().c_str());
    for (int rep = 0; rep < reps; ++rep) {
      // Each repetition starts with the next side, so no side always goes
      // first (or always follows the same one).
      for (std::size_t turn = 0; turn < sides.size(); ++turn) {
        const Side side = sides[(turn + static_cast<std::size_t>(rep)) % sides.size()];
        const fs::path folder = out / SideName(side);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string name = sc.file;  // the executable names it after the link
        const std::string url = server.url(sc.location + sc.file);
        Sample s;
        if (side == Side::kOurs) {
          s = RunChild(
              {self, "--fetch", url, folder.string(), name, std::to_string(sc.connections)});
        } else if (side == Side::kApp) {
          const AppSample a = RunApp(*app, url, folder.string(), sc.connections, poll_ms);
          s = a.sample;
          poll_ms_seen.push_back(a.last_poll_ms);
        } else {
          std::vector<std::string> a = {aria,
                                        "--no-conf",
                                        "-q",
                                        "--file-allocation=none",
                                        "--allow-overwrite=true",
                                        "--auto-file-renaming=false",
                                        "--check-certificate=false",
                                        "-k1M",
                                        "-d",
                                        folder.string(),
                                        "-o",
                                        name};
          a.insert(a.end(), sc.aria_args.begin(), sc.aria_args.end());
          for (std::size_t m = 0; m < sc.mirrors; ++m)
            a.push_back(server.url(sc.location + sc.file, m));
          s = RunChild(a);
        }
        const bool same =
            s.ok && corvel::testing::Sha256File((folder / name).string()) == sums[sc.file];
        if (!same) {
          std::fprintf(stderr, "%s %s rep %d: %s\n", sc.name.c_str(), SideName(side), rep,
                       s.ok ? "SHA-256 differs" : "failed");
          ++failures;
        }
        wall[side].push_back(s.wall);
        cpu[side].push_back(s.cpu);
        rss[side] = std::max(rss[side], s.rss_kib);
        fs::remove_all(folder);
        if (app) app->Drain();
      }
    }
    const double gib = static_cast<double>(sc.mib) / 1024.0;
    std::printf("%s: %lld MiB, %lld connections%s\n", sc.name.c_str(),
                static_cast<long long>(sc.mib), static_cast<long long>(sc.connections),
                sc.tls ? ", HTTPS (TLS 1.3, certificate not checked)" : "");
    for (const Side side : sides) {
      const Stats w = Summarise(wall[side]), c = Summarise(cpu[side]);
      std::printf(
          "  %-7s wall %7.3f s (%.3f-%.3f)  cpu %6.3f s (%.3f-%.3f) = %.3f cpu-s/GiB  peak RSS "
          "%6.1f MiB\n",
          SideName(side), w.median, w.min, w.max, c.median, c.min, c.max, c.median / gib,
          static_cast<double>(rss[side]) / 1024.0);
    }
    const auto ratio = [&](Side a, Side b) {
      std::printf("  ratio %s/%s: wall %.3f  cpu %.3f\n", SideName(a), SideName(b),
                  Summarise(wall[a]).median / Summarise(wall[b]).median,
                  Summarise(cpu[a]).median / Summarise(cpu[b]).median);
    };
    ratio(Side::kOurs, Side::kAria);
    if (sc.app) {
      ratio(Side::kApp, Side::kOurs);
      ratio(Side::kApp, Side::kAria);
      // "done" is seen at the first RecordList after it: on average half a
      // polling interval late, plus the call that sees it.
      std::printf(
          "  polling: every %d ms, the call that saw \"done\" took %.2f ms (median): adds about "
          "%.1f ms on average, at most %.1f ms\n",
          poll_ms, Summarise(poll_ms_seen).median, poll_ms / 2.0 + Summarise(poll_ms_seen).median,
          poll_ms + Summarise(poll_ms_seen).max);
    }
    std::printf("  load at end %s\n", corvel::bench::LoadAvg().c_str());
  }
  app.reset();
  if (tls) tls->Stop();
  nginx.Stop();
  fs::remove_all(base);
  std::printf("\nload at end: %s\n", corvel::bench::LoadAvg().c_str());
  return failures == 0 ? 0 : 1;
}
