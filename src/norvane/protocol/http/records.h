// The HTTP protocol's records that callers fill in (request and options
// extras), its configuration entry "http", and its statistics.
#pragma once

#include <cstdint>
#include <string>

#include "norvane/base/json_codec.h"

namespace norvane::protocol::http {

inline constexpr std::string_view kName = "http";

// Rides in Request.Extra.
struct ReqExtra {
  std::string Method;              // "" means GET
  json::Dict<std::string> Header;  // set under canonical names
  std::string Body;                // sent whole with every attempt

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("method", &ReqExtra::Method), Field("header", &ReqExtra::Header),
                      Field("body", &ReqExtra::Body)};
  }
};

// Rides in Options.Extra.
struct OptsExtra {
  std::int64_t Connections = 0;  // ≤ 0: the configured default
  bool AutoTorrent = false;      // read by the core once the file is done

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("connections", &OptsExtra::Connections),
                      Field("autoTorrent", &OptsExtra::AutoTorrent)};
  }
};

inline constexpr const char* kDefaultUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/116.0.0.0 Safari/537.36";

// The protocol configuration entry "http".
struct Config {
  std::string UserAgent = kDefaultUserAgent;  // when the request sets none
  std::int64_t Connections = 16;              // when the options give none
  bool UseServerCtime = false;                // stamp the file with Last-Modified

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("userAgent", &Config::UserAgent),
                      Field("connections", &Config::Connections),
                      Field("useServerCtime", &Config::UseServerCtime)};
  }
};

// Statistics: nothing to report; written as {}.
struct Stats {
  static constexpr auto JsonFields() { return std::tuple{}; }
};

}  // namespace norvane::protocol::http
