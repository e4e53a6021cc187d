// LimitShare: the BitTorrent torrents' part of the engine-wide download
// limit. HTTP connections take from that limit directly; torrents are held
// by the library's own per-torrent limit instead, so a few times a second
// this charges what the torrents received to the engine's limit (HTTP then
// gets what is left) and caps each downloading torrent at its share: the
// limit split by connections, a torrent weighing its connected peers
// against the HTTP connections taking from the limit. A task's own limit
// still holds when it is the lower one.
//
// Threads: Track/Forget/SetOwn from any thread, Tick from the client's
// alert thread. mu_ guards torrents_, sharing_ and next_; the library's
// status queries are made outside it (setting a limit only posts).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

#include <libtorrent/torrent_handle.hpp>

namespace norvane::protocol::bt {

// The library's form of a limit: -1 for none, at most what an int holds.
int LibraryLimit(std::int64_t bytes_per_second);

// A torrent's share of `rate` bytes/s: weight connections out of `weights`
// torrent connections and `others` other connections; at least 1 KiB/s so
// a torrent with a peer still moves.
std::int64_t ShareOf(std::int64_t rate, std::int64_t weight, std::int64_t weights,
                     std::int64_t others);

class LimitShare {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kPeriod = std::chrono::milliseconds(250);

  // A torrent starts with its task's own limit (0: none).
  void Track(const lt::torrent_handle& h, std::int64_t own);
  void Forget(const lt::torrent_handle& h);
  // A task's own limit changed: applied at once.
  void SetOwn(const lt::torrent_handle& h, std::int64_t own);
  // Charges and re-shares when a period has passed since the last time.
  void Tick(Clock::time_point now);

 private:
  struct Torrent {
    std::int64_t own = 0;        // the task's limit, 0: none
    std::int64_t share = 0;      // the engine-wide share, 0: none
    int applied = -2;            // what the library was last told (-1 none)
    std::int64_t received = -1;  // payload bytes at the last tick, -1 unknown
  };
  // Tells the library min(own, share) when it differs from what it has.
  static void Apply(const lt::torrent_handle& h, Torrent& t);

  std::mutex mu_;
  std::map<lt::torrent_handle, Torrent> torrents_;
  bool sharing_ = false;  // a share was applied at the last tick
  Clock::time_point next_{};
};

}  // namespace norvane::protocol::bt
