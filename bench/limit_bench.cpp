// Speed-limit benchmark: how closely a task's own limit holds, measured on
// our HTTP fetcher against nginx on loopback (files and downloads on tmpfs).
// For each rate and connection count one download runs for 12 s; its bytes
// are sampled every 100 ms and every 10 s window that starts after the
// first second is compared with the limit. Then the limit is changed on a
// running download and the rate of the seconds after the change is
// reported. Prints, never asserts.
//
//   limit_bench [--rates 1,10,100] [--connections 16,128] [--shm DIR]
//
// rates in MiB/s.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "norvane/controller/controller.h"
#include "norvane/protocol/http/fetcher.h"
#include "norvane/protocol/http/records.h"
#include "support/nginx_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using norvane::protocol::http::HttpFetcher;
using norvane::protocol::http::OptsExtra;

constexpr double kMiB = 1024.0 * 1024.0;

std::vector<double> List(const std::string& text) {
  std::vector<double> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::atof(item.c_str()));
  return out;
}

struct Sample {
  double t;  // seconds since the start
  std::int64_t bytes;
};

// Bytes per second between the samples nearest to from and to.
double RateBetween(const std::vector<Sample>& s, double from, double to) {
  auto at = [&](double t) {
    return *std::min_element(s.begin(), s.end(), [t](const Sample& a, const Sample& b) {
      return std::abs(a.t - t) < std::abs(b.t - t);
    });
  };
  const Sample a = at(from), b = at(to);
  return b.t > a.t ? static_cast<double>(b.bytes - a.bytes) / (b.t - a.t) : 0;
}

// Starts a download of url into dir with the limit; samples its bytes
// every 100 ms for seconds, calling change(t) once at change_at (if set).
std::vector<Sample> Run(const std::string& url, const fs::path& dir, int connections,
                        std::int64_t limit, double seconds, double change_at = -1,
                        std::int64_t changed_limit = 0) {
  auto ctl = std::make_shared<norvane::controller::Controller>();
  auto f = std::make_shared<HttpFetcher>();
  f->Setup(ctl);
  norvane::base::Request req;
  req.URL = url;
  std::vector<Sample> samples;
  if (auto st = f->Resolve(req); !st) {
    std::fprintf(stderr, "resolve: %s\n", st.error().message.c_str());
    return samples;
  }
  norvane::base::Options opts;
  opts.Path = dir.string();
  opts.Extra = norvane::Extra::Of(OptsExtra{connections, false});
  if (auto st = f->Create(opts); !st) {
    std::fprintf(stderr, "create: %s\n", st.error().message.c_str());
    return samples;
  }
  f->SetLimit(limit);
  const auto t0 = Clock::now();
  if (auto st = f->Start(); !st) {
    std::fprintf(stderr, "start: %s\n", st.error().message.c_str());
    return samples;
  }
  bool changed = false;
  for (int i = 0;; ++i) {
    const auto next = t0 + std::chrono::milliseconds(100 * i);
    std::this_thread::sleep_until(next);
    const double t = std::chrono::duration<double>(Clock::now() - t0).count();
    samples.push_back({t, norvane::fetcher::TotalDownloaded(f->GetProgress())});
    if (!changed && change_at >= 0 && t >= change_at) {
      f->SetLimit(changed_limit);
      changed = true;
    }
    if (t >= seconds) break;
  }
  (void)f->Close();
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  std::string rates_text = "1,10,100", conns_text = "16,128", shm = "/dev/shm";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--rates")
      rates_text = argv[i + 1];
    else if (a == "--connections")
      conns_text = argv[i + 1];
    else if (a == "--shm")
      shm = argv[i + 1];
  }
  const auto rates = List(rates_text);
  const auto conns = List(conns_text);

  std::string base = shm + "/corvel-limit-bench-XXXXXX";
  if (!::mkdtemp(base.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = fs::path(base) / "www", out = fs::path(base) / "out";
  fs::create_directories(root);
  fs::create_directories(out);
  corvel::testing::NginxFixture nginx(corvel::testing::NginxFixture::Config{
      .root = root.string(), .server_extra = "    access_log off;\n"});
  if (!nginx.ok()) {
    std::fprintf(stderr, "%s\n", nginx.error().c_str());
    fs::remove_all(base);
    return 1;
  }

  // Sparse files: nginx sends zeros, nothing is generated up front.
  auto make = [&](const std::string& name, std::int64_t size) {
    const int fd = ::open((root / name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) std::perror("file");
    ::close(fd);
    return nginx.url("/" + name);
  };

  std::printf(
      "a task's own limit, 12 s per case, every 10 s window from 1 s on (sampled every 100 ms)\n");
  std::printf("%10s %6s %12s %12s %12s %9s\n", "limit", "conns", "mean MiB/s", "min window",
              "max window", "worst");
  int n = 0;
  for (double r : rates) {
    for (double c : conns) {
      const auto limit = static_cast<std::int64_t>(r * kMiB);
      const std::string url = make("f" + std::to_string(n++) + ".bin", limit * 16);
      const auto s = Run(url, out, static_cast<int>(c), limit, 12.0);
      fs::remove_all(out);
      fs::create_directories(out);
      if (s.empty()) continue;
      double lo = 1e18, hi = 0;
      for (const auto& a : s) {
        if (a.t < 1.0 || a.t > 2.0) continue;
        const double w = RateBetween(s, a.t, a.t + 10.0);
        lo = std::min(lo, w);
        hi = std::max(hi, w);
      }
      const double mean = RateBetween(s, 1.0, 11.0);
      const double worst = std::max(std::abs(lo / limit - 1), std::abs(hi / limit - 1)) * 100;
      std::printf("%7.0f MiB/s %6.0f %12.3f %12.3f %12.3f %8.2f%%\n", r, c, mean / kMiB, lo / kMiB,
                  hi / kMiB, worst);
    }
  }

  std::printf("\nchange on a running download (16 connections): 20 MiB/s, at 3 s set to 2 MiB/s\n");
  {
    const std::string url = make("change.bin", static_cast<std::int64_t>(200 * kMiB));
    const auto s = Run(url, out, 16, static_cast<std::int64_t>(20 * kMiB), 8.0, 3.0,
                       static_cast<std::int64_t>(2 * kMiB));
    if (!s.empty()) {
      std::printf(
          "  before: %.3f MiB/s; seconds after the change: 0-1 %.3f, 1-2 %.3f, 2-4 %.3f MiB/s\n",
          RateBetween(s, 1.0, 3.0) / kMiB, RateBetween(s, 3.0, 4.0) / kMiB,
          RateBetween(s, 4.0, 5.0) / kMiB, RateBetween(s, 5.0, 7.0) / kMiB);
    }
  }
  nginx.Stop();
  fs::remove_all(base);
  return 0;
}
