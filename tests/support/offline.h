// Every outside service of the application pointed at a loopback port where
// nothing answers, unless a test names a fixture for it. Tests build the
// services and start the executable through here, so a service a test did
// not think of is refused on loopback at once instead of being reached on
// the network (and waited for).
//
// The names come from the application's own reading of its environment
// (config::Endpoints), not from a list kept here, so an address added there
// is covered without a change to this file.
//
// Safe from any thread; the dead port is made once per process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "corvel/config/endpoints.h"

namespace corvel::testing {

// A socket bound to a free loopback port that never listens: connections
// to that port are refused for as long as the socket is open, and no other
// socket can take the port meanwhile. Opened once and kept for the life of
// the process; -1 if it cannot be made.
inline int DeadPortSocket() {
  static const int fd = [] {
    const int s =
        ::socket(AF_INET, SOCK_STREAM, 0);  // no CLOEXEC: a program started by exec keeps it
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    return s;
  }();
  return fd;
}

inline int DeadPort() {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (DeadPortSocket() < 0 ||
      ::getsockname(DeadPortSocket(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return 0;
  return ntohs(a.sin_port);
}

// "http://127.0.0.1:<dead port>".
inline std::string DeadUrl() { return "http://127.0.0.1:" + std::to_string(DeadPort()); }

// The CORVEL_* variables the application reads that hold an address (all
// but the one that sets the link key), in the order it reads them.
inline const std::vector<std::string>& AddressVariables() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> read;
    (void)config::Endpoints::FromEnvironment([&](const char* n) -> const char* {
      read.emplace_back(n);
      return nullptr;
    });
    std::vector<std::string> out;
    static constexpr const char* kMarker = "marker-that-is-no-address";
    for (const auto& name : read) {
      const auto e = config::Endpoints::FromEnvironment(
          [&](const char* n) -> const char* { return name == n ? kMarker : nullptr; });
      if (e.LinkKey != kMarker) out.push_back(name);
    }
    return out;
  }();
  return names;
}

// Endpoints as the application builds them from an environment in which
// every address is DeadUrl() except those named in fixtures (variable name
// to address).
inline config::Endpoints OfflineEndpoints(const std::map<std::string, std::string>& fixtures = {}) {
  const std::string dead = DeadUrl();
  std::map<std::string, std::string> env;
  for (const auto& name : AddressVariables()) env[name] = dead;
  for (const auto& [name, value] : fixtures) env[name] = value;
  return config::Endpoints::FromEnvironment([&](const char* n) -> const char* {
    const auto it = env.find(n);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

// Proxy settings would send loopback requests elsewhere.
inline const std::vector<std::string>& ProxyVariables() {
  static const std::vector<std::string> names = {"http_proxy", "https_proxy", "all_proxy",
                                                 "no_proxy",   "HTTP_PROXY",  "HTTPS_PROXY",
                                                 "ALL_PROXY",  "NO_PROXY"};
  return names;
}

// NAME=VALUE entries for a child process: every address variable at
// DeadUrl(), the proxy variables empty, then the given entries, which
// replace an entry of the same name.
inline std::vector<std::string> OfflineEnvironment(const std::vector<std::string>& given = {}) {
  std::vector<std::pair<std::string, std::string>> env;
  auto set = [&](const std::string& name, const std::string& value) {
    for (auto& e : env) {
      if (e.first == name) {
        e.second = value;
        return;
      }
    }
    env.emplace_back(name, value);
  };
  for (const auto& name : AddressVariables()) set(name, DeadUrl());
  for (const auto& name : ProxyVariables()) set(name, "");
  for (const auto& entry : given) {
    const auto eq = entry.find('=');
    set(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

}  // namespace corvel::testing
