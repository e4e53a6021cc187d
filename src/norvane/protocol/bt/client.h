// Client: the one BitTorrent library session of the process, shared by all
// BitTorrent tasks: one listening port, one DHT, one connection pool. The
// first task that needs it creates it (InitClient); it is closed when the
// last torrent goes (CloseClientIfIdle) or the engine closes (CloseClient).
//
// Beside the session it runs one alert thread that records piece
// completion in the store (a piece counts as complete only after the
// library says its hash passed; a failed hash clears it) and wakes threads
// waiting for a torrent's metadata or state.
//
// Process-wide registry (lives as long as the process): the folder of each
// torrent by info-hash (from the fetchers' Create) and the storage of each
// opened torrent; when the library opens a torrent whose folder is known
// the storage gets it at once.
//
// Threads: any thread may call the members. The global mutex (g_client_mu
// in client.cpp) guards creating, closing and adding torrents to the
// client; Client::mu_ guards the wake-up generation; the registry has its
// own mutex, taken last. Lock order: g_client_mu, then the registry.
// Library exceptions are caught in every member.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "norvane/base/error.h"
#include "norvane/protocol/bt/limit_share.h"
#include "norvane/protocol/bt/piece_completion.h"
#include "norvane/protocol/bt/torrent_files.h"

namespace norvane::protocol::bt {

struct ClientSettings {
  std::int64_t listen_port = 0;
  std::string listen_address = "0.0.0.0";
  std::string version = "dev";  // the engine version, for the peer id and handshake
  std::string proxy_url;        // tracker proxy "scheme://[usr:pwd@]host:port"; "" none
  // Peers on one machine (tests, a loopback rig): no uTP (peers that speak
  // only TCP answer at once), several peers per address, no DHT, local
  // discovery or port mapping.
  bool local_peers = false;
  std::string completion_dir;  // folder of the completion store; "" the working directory
};

// How the tests (or a loopback run) want the client; read by InitClient.
void SetClientTuning(std::function<void(ClientSettings&)> tune);

class Client {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int ListenPort();
  // Waits until pred() holds, `limit` passes or stop() holds; pred is tried
  // again whenever the library reported news and at least once a second.
  // True when pred held.
  bool WaitFor(const std::function<bool()>& pred, const std::function<bool()>& stop,
               std::chrono::steady_clock::duration limit);
  // Wakes every WaitFor now (a fetcher was paused or closed).
  void Wake();
  // The client is closing or closed: its waits end.
  bool Stopped() const { return stop_.load(); }
  // A task's own download limit for its torrent (0: none); the torrent's
  // share of the engine-wide limit applies beside it.
  void SetTaskLimit(const lt::torrent_handle& h, std::int64_t bytes_per_second) {
    limits_.SetOwn(h, bytes_per_second);
  }

 private:
  friend struct ClientAccess;
  Client() = default;
  void AlertLoop();
  // Whether a tracker has yet to answer an announce of ours.
  bool AnnouncesOut();
  void Shutdown();

  std::unique_ptr<lt::session> session_;  // used under the global lock, or by the alert thread
  std::shared_ptr<PieceCompletion> completion_;
  std::multiset<lt::torrent_handle> torrents_;  // what our fetchers added; under the global lock
  LimitShare limits_;                           // locks on its own
  std::thread alerts_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t news_ = 0;  // guarded by mu_
  // The info-hash of every torrent added, by handle: alerts are read after
  // the torrent may be gone, when its handle no longer tells. Guarded by mu_.
  std::map<lt::torrent_handle, InfoHash> hashes_;
};

struct Added {
  std::shared_ptr<Client> client;
  lt::torrent_handle handle;
};

// Adds a torrent to the shared client, creating the client with `settings`
// when there is none.
[[nodiscard]] Result<Added> AddTorrent(const ClientSettings& settings, lt::add_torrent_params atp);
// Takes a torrent out of its client; failures inside the library are ignored.
void RemoveTorrent(const Added& added);
// Closes the shared client; the next AddTorrent makes a new one.
void CloseClient();
// Closes the shared client when none of our torrents is left in it.
void CloseClientIfIdle();
// The shared client if one exists.
std::shared_ptr<Client> CurrentClient();

// The registry of folders and storages by info-hash (20 bytes).
// rename: see TorrentFiles::SetTorrentDir.
void SetTorrentFolder(const InfoHash& ih, const std::string& folder, const std::string& rename);
std::shared_ptr<TorrentFiles> TorrentStorage(const InfoHash& ih);

// The version part of the peer-id prefix "-QZ<v>-": dots removed, padded
// on the right with "0" to 4 characters.
std::string ParseBep20(std::string_view version);

}  // namespace norvane::protocol::bt
