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
  std::string token_file;     // headless: the access token kept in this file
  std::string self_test_png;  // window self-test: snapshot file
};

inline constexpr const char* kUsage =
    "usage: corvel [--data-dir DIR] [--headless [--listen HOST:PORT] [--allow-remote]\n"
    "              [--token-file FILE]]\n"
    "\n"
    "  --data-dir DIR        keep the settings, the download store and the logs in DIR\n"
    "  --headless            no window: serve the pages and methods over HTTP\n"
    "  --listen HOST:PORT    headless address (default 127.0.0.1:17800; port 0 picks one)\n"
    "  --allow-remote        allow a non-loopback --listen address (the token still applies)\n"
    "  --token-file FILE     headless access token kept in FILE (made, owner-only, when missing)\n"
    "  --self-test-screenshot FILE\n"
    "                        open the window, wait for the page, save a snapshot, exit\n"
    "  --version             print the version\n"
    "\n"
    "Headless mode reads its access token from --token-file, else from CORVEL_TOKEN,\n"
    "or makes one and prints the address to open on standard error. A DIR or FILE\n"
    "starting with \"~/\" is taken from the home folder (for launchers that do not\n"
    "expand it).\n";

// home: the home folder that "~/" in --data-dir and --token-file stands for
// (null or empty: such a path is refused).
[[nodiscard]] norvane::Result<Options> ParseOptions(const std::vector<std::string>& args,
                                                    const char* home = nullptr);

}  // namespace corvel::app
