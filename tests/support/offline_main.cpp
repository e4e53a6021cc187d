// corvel_offline: runs a program with every outside address of the
// application pointed at a loopback port that refuses connections (see
// offline.h), for the scripts and page tests that start the executable.
//
//   corvel_offline [NAME=VALUE...] -- PROGRAM [ARG...]
//
// NAME=VALUE entries name the fixtures a run does use. The program replaces
// this one (same process), and keeps the socket that holds the dead port,
// so the port stays refused for as long as the program runs.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/offline.h"

int main(int argc, char** argv) {
  std::vector<std::string> given;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strchr(argv[i], '=') == nullptr) {
      std::fprintf(stderr, "corvel_offline: %s is not NAME=VALUE\n", argv[i]);
      return 2;
    }
    given.emplace_back(argv[i]);
  }
  if (i + 1 >= argc) {
    std::fprintf(stderr, "usage: corvel_offline [NAME=VALUE...] -- PROGRAM [ARG...]\n");
    return 2;
  }
  if (corvel::testing::DeadPortSocket() < 0) {
    std::perror("corvel_offline: cannot hold a loopback port");
    return 1;
  }
  for (const auto& entry : corvel::testing::OfflineEnvironment(given)) {
    const auto eq = entry.find('=');
    ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
  }
  ::execvp(argv[i + 1], argv + i + 1);
  std::fprintf(stderr, "corvel_offline: cannot run %s: %s\n", argv[i + 1], std::strerror(errno));
  return 127;
}
