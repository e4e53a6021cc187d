// A loopback rig of real BitTorrent peers for the tests: torrents made with
// mktorrent, an opentracker that accepts only the torrents it is told about,
// and aria2c seeders and leechers. Each object stops exactly the process it
// started, by its id, when it goes. Ports: taken from the system (bound to
// port 0, then handed over), and every wait is for a condition, with a
// deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <libtorrent/torrent_info.hpp>

#include "support/process.h"
#include "support/temp_dir.h"

namespace norvane::protocol::bt::testing {

using corvel::testing::Process;
using corvel::testing::TempDir;

// A port nothing listens on right now.
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Polls until cond() holds or the limit passes.
template <class F>
bool Eventually(F cond, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cond();
}

inline void WriteRandom(const std::string& path, std::size_t size, unsigned seed) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::mt19937 rng(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  std::ofstream(path, std::ios::binary) << data;
}

// Runs mktorrent over `source` (a file or folder) and answers the torrent's
// bytes; pieces of 2^piece_exp bytes.
inline std::string MakeTorrent(const std::string& source, const std::string& out,
                               const std::string& announce, int piece_exp = 15) {
  Process p("/usr/bin/mktorrent",
            {"-a", announce, "-l", std::to_string(piece_exp), "-o", out, source});
  if (p.Wait() != 0) return "";
  return corvel::testing::ReadFile(out);
}

inline std::string InfoHashHex(const std::string& torrent_bytes) {
  lt::error_code ec;
  lt::torrent_info ti(torrent_bytes.data(), static_cast<int>(torrent_bytes.size()), ec);
  if (ec) return "";
  std::string hex;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned char c : ti.info_hashes().v1) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// opentracker on 127.0.0.1 that answers only for the whitelisted hashes.
class Tracker {
 public:
  explicit Tracker(const std::vector<std::string>& hashes) {
    ::chmod(dir_.path().c_str(), 0755);  // it reads the list after dropping to "nobody"
    {
      std::ofstream w(dir_ / "whitelist.txt");
      for (const auto& h : hashes) w << h << "\n";
    }
    ::chmod((dir_ / "whitelist.txt").c_str(), 0644);
    for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
      port_ = FreePort();
      const std::string port = std::to_string(port_);
      proc_ = std::make_unique<Process>(
          "/usr/bin/opentracker",
          std::vector<std::string>{"-i", "127.0.0.1", "-p", port, "-P", port, "-d", dir_.path(),
                                   "-w", "whitelist.txt", "-u", "nobody"});
      ok_ = Eventually([&] { return Accepts(port_); }, std::chrono::seconds(10));
    }
  }
  bool ok() const { return ok_; }
  std::string announce() const { return "http://127.0.0.1:" + std::to_string(port_) + "/announce"; }
  // The peers the tracker lists for a torrent (hex info-hash) as its scrape
  // counts them: seeders plus leechers; -1 when it did not answer.
  int Peers(const std::string& hash_hex) const {
    std::string query;
    for (std::size_t i = 0; i + 1 < hash_hex.size(); i += 2) query += "%" + hash_hex.substr(i, 2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const std::string req = "GET /scrape?info_hash=" + query + " HTTP/1.0\r\n\r\n";
      if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
      }
    }
    ::close(fd);
    auto count = [&](const std::string& key) {
      const auto at = reply.find(key + "i");
      return at == std::string::npos ? -1 : std::atoi(reply.c_str() + at + key.size() + 1);
    };
    const int complete = count("8:complete"), incomplete = count("10:incomplete");
    return complete < 0 || incomplete < 0 ? -1 : complete + incomplete;
  }

 private:
  TempDir dir_;
  int port_ = 0;
  bool ok_ = false;
  std::unique_ptr<Process> proc_;
};

// aria2c on 127.0.0.1: a seeder of `dir` or a leecher into it.
class Aria2 {
 public:
  enum class Role { kSeeder, kLeecher };
  // extra: more aria2c options (an upload limit, say).
  Aria2(Role role, const std::string& torrent, const std::string& dir,
        const std::vector<std::string>& extra = {}) {
    port_ = FreePort();
    std::vector<std::string> args = {"--quiet=true",
                                     "--interface=127.0.0.1",
                                     "--dir=" + dir,
                                     "--enable-dht=false",
                                     "--enable-dht6=false",
                                     "--bt-enable-lpd=false",
                                     "--enable-peer-exchange=false",
                                     "--listen-port=" + std::to_string(port_),
                                     "--file-allocation=none",
                                     "--summary-interval=0",
                                     "--console-log-level=error"};
    if (role == Role::kSeeder) {
      args.insert(args.end(),
                  {"--seed-ratio=0.0", "--bt-seed-unverified=true", "--check-integrity=false"});
    } else {
      args.insert(args.end(), {"--seed-time=0"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(torrent);
    proc_ = std::make_unique<Process>("/usr/bin/aria2c", args);
  }
  int port() const { return port_; }
  bool Listening() const { return Accepts(port_); }
  Process& process() { return *proc_; }

 private:
  int port_ = 0;
  std::unique_ptr<Process> proc_;
};

}  // namespace norvane::protocol::bt::testing
