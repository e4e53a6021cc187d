// The BitTorrent protocol's records: the request extra callers fill in, its
// configuration entry "bt", its statistics and the state it keeps in the
// task store between runs.
#pragma once

#include <cstdint>
#include <string>

#include "norvane/base/json_codec.h"

namespace norvane::protocol::bt {

inline constexpr std::string_view kName = "bt";

// Rides in Request.Extra.
struct ReqExtra {
  json::List<std::string> Trackers;  // announce URLs added to this torrent

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("trackers", &ReqExtra::Trackers)};
  }
};

// The protocol configuration entry "bt".
struct Config {
  std::int64_t ListenPort = 0;                                          // 0: the system chooses
  json::List<std::string> Trackers = json::List<std::string>::Empty();  // added to every torrent
  bool SeedKeep = false;                                                // seed without end
  double SeedRatio = 1.0;        // stop at uploaded ÷ selected size; ≤ 0: no limit
  std::int64_t SeedTime = 7200;  // stop after this many seconds of seeding; ≤ 0: no limit

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("listenPort", &Config::ListenPort),
                      Field("trackers", &Config::Trackers), Field("seedKeep", &Config::SeedKeep),
                      Field("seedRatio", &Config::SeedRatio), Field("seedTime", &Config::SeedTime)};
  }
};

struct Stats {
  std::int64_t TotalPeers = 0;
  std::int64_t ActivePeers = 0;
  std::int64_t ConnectedSeeders = 0;
  std::int64_t SeedBytes = 0;
  double SeedRatio = 0;
  std::int64_t SeedTime = 0;

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("totalPeers", &Stats::TotalPeers),
                      Field("activePeers", &Stats::ActivePeers),
                      Field("connectedSeeders", &Stats::ConnectedSeeders),
                      Field("seedBytes", &Stats::SeedBytes),
                      Field("seedRatio", &Stats::SeedRatio),
                      Field("seedTime", &Stats::SeedTime)};
  }
};

// Kept in the task store between runs.
struct FetcherData {
  json::List<std::int64_t> Progress;  // bytes done of each selected file, in selection order
  std::int64_t SeedBytes = 0;         // uploaded piece data over the task's life
  std::int64_t SeedTime = 0;          // seconds seeded after completion over the task's life
  // The torrent's info dictionary (base64) once a magnet link's metadata
  // arrived, so a restored task does not wait for a peer to send it again.
  // Empty for torrent files and data URIs, which carry it themselves.
  std::string Torrent;

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{
        Field("Progress", &FetcherData::Progress), Field("SeedBytes", &FetcherData::SeedBytes),
        Field("SeedTime", &FetcherData::SeedTime), Field("Torrent", &FetcherData::Torrent)};
  }
};

}  // namespace norvane::protocol::bt
