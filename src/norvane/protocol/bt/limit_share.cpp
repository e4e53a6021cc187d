/*
 * Splits the engine-wide download rate among torrents in a repeated measure-then-apply pass. Tick
 * copies the handles under the lock, queries them unlocked, then locks again to charge the bytes
 * received and store new shares. Tick and SetOwn both end in Apply, which combines the two limits
 * and tells the library only about changes.
 */
#include "norvane/protocol/bt/limit_share.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <libtorrent/torrent_status.hpp>

#include "norvane/util/rate_limiter.h"

namespace norvane::protocol::bt {

int LibraryLimit(std::int64_t bytes_per_second) {
  if (bytes_per_second <= 0) return -1;
  return static_cast<int>(
      std::min<std::int64_t>(bytes_per_second, std::numeric_limits<int>::max()));
}

std::int64_t ShareOf(std::int64_t rate, std::int64_t weight, std::int64_t weights,
                     std::int64_t others) {
  if (rate <= 0) return 0;
  // The floor of 1 rules out a division by zero. With rate 1000000, weight 3, weights 4 and others
  // 12, the result is 1000000 * 3 / 16 = 187500.
  const std::int64_t all = std::max<std::int64_t>(weights, 1) + std::max<std::int64_t>(others, 0);
  const double share =
      static_cast<double>(rate) * static_cast<double>(weight) / static_cast<double>(all);
  return std::max<std::int64_t>(static_cast<std::int64_t>(share), 1024);
}

void LimitShare::Track(const lt::torrent_handle& h, std::int64_t own) {
  Torrent t;
  t.own = std::max<std::int64_t>(own, 0);
  {
    std::lock_guard lk(mu_);
    torrents_[h] = t;
  }
  // SetOwn locks mu_ itself, so the block above must have released it. A new entry's applied of -2
  // matches no real limit, so even "none" (-1) is sent the first time.
  SetOwn(h, own);
}

void LimitShare::Forget(const lt::torrent_handle& h) {
  std::lock_guard lk(mu_);
  torrents_.erase(h);
}

void LimitShare::SetOwn(const lt::torrent_handle& h, std::int64_t own) {
  std::lock_guard lk(mu_);
  const auto it = torrents_.find(h);
  if (it == torrents_.end()) return;
  it->second.own = std::max<std::int64_t>(own, 0);
  Apply(h, it->second);
}

void LimitShare::Apply(const lt::torrent_handle& h, Torrent& t) {
  std::int64_t effective = t.own;
  // Zero means no limit, so a plain min would let it win. Own 0 with share 125000 gives 125000;
  // own 50000 with the same share gives 50000.
  if (t.share > 0) effective = effective > 0 ? std::min(effective, t.share) : t.share;
  const int lib = LibraryLimit(effective);
  if (lib == t.applied) return;
  try {
    if (h.is_valid()) h.set_download_limit(lib);  // posted to the library's thread
    t.applied = lib;
  } catch (const std::exception&) {
    // The torrent is going; Forget follows.
  }
}

void LimitShare::Tick(Clock::time_point now) {
  util::RateLimiter& engine = util::GlobalDownloadLimiter();
  const std::int64_t rate = engine.Rate();
  std::vector<lt::torrent_handle> handles;
  {
    std::lock_guard lk(mu_);
    if (now < next_) return;
    next_ = now + kPeriod;
    // When the limit has just been removed, sharing_ is still true, so one more full pass runs to
    // set the shares to 0 and lift the caps.
    if (rate <= 0 && !sharing_) {
      // No engine-wide limit: only the received figures need keeping, so
      // that a limit set later charges from then on.
      for (auto& [h, t] : torrents_) t.received = -1;
      return;
    }
    for (const auto& [h, t] : torrents_) handles.push_back(h);
  }
  // Each torrent's figures, read outside the lock (the library answers
  // from its own thread).
  struct Figures {
    std::int64_t received = -1;
    std::int64_t weight = 0;  // 0: not downloading
  };
  std::vector<Figures> figures(handles.size());
  std::int64_t weights = 0;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    try {
      const lt::torrent_status st = handles[i].status({});
      figures[i].received = st.total_payload_download;
      const bool downloading =
          !st.is_seeding && !st.is_finished && !(st.flags & lt::torrent_flags::paused);
      // A downloading torrent without peers still counts as one connection, so it gets a share to
      // start with.
      if (downloading) figures[i].weight = std::max(st.num_peers, 1);
    } catch (const std::exception&) {
      // Gone meanwhile.
    }
    weights += figures[i].weight;
  }
  std::int64_t charged = 0;
  std::lock_guard lk(mu_);
  for (std::size_t i = 0; i < handles.size(); ++i) {
    // Forget may have run while the lock was released, so each handle is looked up again.
    const auto it = torrents_.find(handles[i]);
    if (it == torrents_.end()) continue;
    Torrent& t = it->second;
    const Figures& f = figures[i];
    // Only growth between two known readings is charged. The first reading is just a baseline: -1
    // then 5000 charges nothing, and 8000 next charges 3000.
    if (f.received >= 0 && t.received >= 0 && f.received > t.received) {
      charged += f.received - t.received;
    }
    t.received = f.received;
    t.share = rate > 0 && f.weight > 0 ? ShareOf(rate, f.weight, weights, engine.Members()) : 0;
    Apply(handles[i], t);
  }
  sharing_ = rate > 0;
  // What the torrents took is debt the HTTP connections wait out.
  if (rate > 0 && charged > 0) (void)engine.Take(charged, now);
}

}  // namespace norvane::protocol::bt
