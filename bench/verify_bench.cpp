// The file check's digest speed against md5sum on the same file in the same
// run: a file of random-looking bytes is written (and so sits in the page
// cache, as a file just downloaded does), then hashed by FileDigest and by
// md5sum in turns; the best of the runs of each is printed in GB/s, with
// their ratio. Run by hand:
//   build/verify_bench [--size-mib 1024] [--reps 3] [--dir /tmp] [--algo md5]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvel/service/checksum.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The first word md5sum prints, or "" when it cannot be run.
std::string Md5sum(const std::string& path) {
  const std::string cmd = "md5sum '" + path + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "";
  char buf[256] = {};
  const bool got = std::fgets(buf, sizeof buf, p) != nullptr;
  ::pclose(p);
  if (!got) return "";
  std::string line(buf);
  return line.substr(0, line.find(' '));
}

}  // namespace

int main(int argc, char** argv) {
  long size_mib = 1024;
  int reps = 3;
  std::string dir = std::filesystem::temp_directory_path().string();
  std::string algo = "md5";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--size-mib") size_mib = std::atol(argv[i + 1]);
    if (k == "--reps") reps = std::atoi(argv[i + 1]);
    if (k == "--dir") dir = argv[i + 1];
    if (k == "--algo") algo = argv[i + 1];
  }
  const std::string path = dir + "/verify-bench-" + std::to_string(::getpid()) + ".bin";
  {
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block((std::size_t{1} << 20) / 8);
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (long m = 0; m < size_mib; ++m) {
      for (auto& w : block) w = (x = x * 6364136223846793005ULL + 1442695040888963407ULL);
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * 8));
    }
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  const double gb = static_cast<double>(size_mib) * (1 << 20) / 1e9;

  double best_ours = 1e30;
  double best_tool = 1e30;
  std::string ours_hex;
  std::string tool_hex;
  for (int r = 0; r < reps; ++r) {
    auto t0 = Clock::now();
    auto digest = corvel::service::FileDigest(path, algo);
    best_ours = std::min(best_ours, Seconds(t0));
    if (!digest) {
      std::fprintf(stderr, "FileDigest: %s\n", digest.error().message.c_str());
      std::filesystem::remove(path);
      return 1;
    }
    ours_hex = *digest;
    if (algo == "md5") {
      t0 = Clock::now();
      tool_hex = Md5sum(path);
      best_tool = std::min(best_tool, Seconds(t0));
    }
  }
  std::filesystem::remove(path);

  std::printf("file: %ld MiB, %d runs each, best run\n", size_mib, reps);
  std::printf("FileDigest %-6s %.2f GB/s (%.3f s)\n", algo.c_str(), gb / best_ours, best_ours);
  if (algo == "md5") {
    if (tool_hex.empty()) {
      std::printf("md5sum: not run\n");
      return 0;
    }
    std::printf("md5sum            %.2f GB/s (%.3f s)\n", gb / best_tool, best_tool);
    std::printf("ratio FileDigest / md5sum: %.2f\n", best_tool / best_ours);
    std::printf("digests %s\n", ours_hex == tool_hex ? "agree" : "DIFFER");
    return ours_hex == tool_hex ? 0 : 1;
  }
  return 0;
}
