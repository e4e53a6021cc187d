// Command-line options of the executable.
#pragma once

#include <string>
#include <vector>

#include "norvane/base/error.h"

namespace corvel::app {

struct Options {
  bool help = false;
  bool version = false;
  bool headless = false;
  std::string listen = "127.0.0.1:17800";
  bool allow_remote = false;
  std::string data_dir;       // change into this folder first (made when missing)
  std::string self_test_png;  // window self-test: snapshot file
};

inline constexpr const char* kUsage =
    "usage: corvel [--data-dir DIR] [--headless [--listen HOST:PORT] [--allow-remote]]\n"
    "\n"
    "  --data-dir DIR        keep the settings, the download store and the logs in DIR\n"
    "  --headless            no window: serve the pages and methods over HTTP\n"
    "  --listen HOST:PORT    headless address (default 127.0.0.1:17800; port 0 picks one)\n"
    "  --allow-remote        allow a non-loopback --listen address (the token still applies)\n"
    "  --self-test-screenshot FILE\n"
    "                        open the window, wait for the page, save a snapshot, exit\n"
    "  --version             print the version\n"
    "\n"
    "Headless mode reads its access token from CORVEL_TOKEN, or makes one and prints\n"
    "the address to open on standard error.\n";

[[nodiscard]] norvane::Result<Options> ParseOptions(const std::vector<std::string>& args);

}  // namespace corvel::app
