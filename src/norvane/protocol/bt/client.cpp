#include "norvane/protocol/bt/client.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>

#include <libtorrent/announce_entry.hpp>

#include <map>

#include "norvane/logger/logger.h"
#include "norvane/protocol/bt/disk_io.h"

namespace norvane::protocol::bt {

namespace {

// How long closing waits for trackers: first for announces still out, then
// for their answer to "stopped".
constexpr std::chrono::seconds kStopTrackerTimeout(1);

std::mutex g_client_mu;  // guards g_client, g_tuning and every use of a client's session
std::shared_ptr<Client> g_client;
std::function<void(ClientSettings&)> g_tuning;

// The library's own log: the engine's human-readable lines on standard output.
const logger::Logger& Log() {
  static const logger::Logger log = [] {
    auto l = logger::NewLogger(false, "");
    return l ? *l : logger::Logger();
  }();
  return log;
}

std::mutex g_registry_mu;  // guards the two maps below; taken after g_client_mu
std::map<InfoHash, std::pair<std::string, std::string>> g_folders;  // folder, rename
std::map<InfoHash, std::weak_ptr<TorrentFiles>> g_storages;

void OnTorrentOpened(const InfoHash& ih, const std::shared_ptr<TorrentFiles>& files) {
  std::optional<std::pair<std::string, std::string>> folder;
  {
    std::lock_guard lk(g_registry_mu);
    g_storages[ih] = files;
    if (auto it = g_folders.find(ih); it != g_folders.end()) folder = it->second;
  }
  if (folder) {
    if (auto st = files->SetTorrentDir(folder->first, folder->second); !st) {
      Log().Warn().Err(st.error()).Msg("set torrent folder failed");
    }
  }
}

// Applies "scheme://[usr:pwd@]host:port" as the proxy of tracker requests.
void ApplyProxy(lt::settings_pack& sp, const std::string& url) {
  const auto sep = url.find("://");
  if (url.empty() || sep == std::string::npos) return;
  const std::string scheme = url.substr(0, sep);
  std::string rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find('/'));
  std::string user, pass;
  if (const auto at = rest.rfind('@'); at != std::string::npos) {
    const std::string cred = rest.substr(0, at);
    rest = rest.substr(at + 1);
    const auto colon = cred.find(':');
    user = cred.substr(0, colon);
    if (colon != std::string::npos) pass = cred.substr(colon + 1);
  }
  std::string host = rest;
  int port = scheme.starts_with("socks") ? 1080 : 80;
  if (const auto colon = rest.rfind(':'); colon != std::string::npos && rest.back() != ']') {
    host = rest.substr(0, colon);
    port = std::atoi(rest.c_str() + colon + 1);
  }
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  const bool auth = !user.empty();
  if (scheme == "socks5" || scheme == "socks5h") {
    sp.set_int(lt::settings_pack::proxy_type,
               auth ? lt::settings_pack::socks5_pw : lt::settings_pack::socks5);
  } else if (scheme == "socks4") {
    sp.set_int(lt::settings_pack::proxy_type, lt::settings_pack::socks4);
  } else {
    sp.set_int(lt::settings_pack::proxy_type,
               auth ? lt::settings_pack::http_pw : lt::settings_pack::http);
  }
  sp.set_str(lt::settings_pack::proxy_hostname, host);
  sp.set_int(lt::settings_pack::proxy_port, port);
  sp.set_str(lt::settings_pack::proxy_username, user);
  sp.set_str(lt::settings_pack::proxy_password, pass);
  sp.set_bool(lt::settings_pack::proxy_tracker_connections, true);
  sp.set_bool(lt::settings_pack::proxy_peer_connections, false);
  sp.set_bool(lt::settings_pack::proxy_hostnames, true);
}

}  // namespace

// The members of the free functions below, which reach into the client.
struct ClientAccess {
  static Result<std::shared_ptr<Client>> InitLocked(ClientSettings settings);
  static Result<Added> Add(const ClientSettings& settings, lt::add_torrent_params atp);
  static void Remove(const Added& added);
  static void Close(bool only_idle);
};

Result<std::shared_ptr<Client>> ClientAccess::InitLocked(ClientSettings settings) {
  if (g_client) return g_client;
  if (g_tuning) g_tuning(settings);
  lt::settings_pack sp = lt::default_settings();
  sp.set_int(lt::settings_pack::alert_mask, lt::alert_category::status | lt::alert_category::error |
                                                lt::alert_category::piece_progress |
                                                lt::alert_category::storage);
  sp.set_str(lt::settings_pack::peer_fingerprint, "-QZ" + ParseBep20(settings.version) + "-");
  sp.set_str(lt::settings_pack::handshake_client_version, "Kestrel " + settings.version);
  sp.set_str(lt::settings_pack::listen_interfaces,
             settings.listen_address + ":" + std::to_string(settings.listen_port));
  // Tracker host names are resolved once and kept for 5 minutes.
  sp.set_int(lt::settings_pack::resolver_cache_timeout, 300);
  // Closing waits at most this long for trackers to hear that we stop.
  sp.set_int(lt::settings_pack::stop_tracker_timeout,
             static_cast<int>(std::chrono::seconds(kStopTrackerTimeout).count()));
  ApplyProxy(sp, settings.proxy_url);
  // We dial peers over TCP only and take uTP from peers that dial us. The
  // library would try uTP first toward every new peer and fall back to TCP
  // only after the attempt timed out: some seconds lost on every peer that
  // speaks TCP alone (aria2, rtorrent seedboxes), while every client that
  // speaks uTP also listens on TCP. TCP also costs far fewer system calls
  // per byte than uTP's small datagrams. What is given up: reaching peers
  // behind a NAT through hole punching, which needs an outgoing uTP dial.
  sp.set_bool(lt::settings_pack::enable_outgoing_utp, false);
  if (settings.local_peers) {
    sp.set_bool(lt::settings_pack::enable_dht, false);
    sp.set_bool(lt::settings_pack::enable_lsd, false);
    sp.set_bool(lt::settings_pack::enable_upnp, false);
    sp.set_bool(lt::settings_pack::enable_natpmp, false);
    sp.set_bool(lt::settings_pack::enable_incoming_utp, false);
    sp.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  }

  auto client = std::shared_ptr<Client>(new Client());
  Client& c = *client;
  std::string why;
  c.completion_ = OpenPieceCompletion(settings.completion_dir, &why);
  if (!why.empty()) {
    Log().Warn().Str("error", why).Msg("piece completion kept in memory only");
  }
  lt::session_params params(std::move(sp));
  params.disk_io_constructor = [completion = c.completion_](lt::io_context& ioc,
                                                            lt::settings_interface const&,
                                                            lt::counters&) {
    return std::make_unique<DiskIo>(ioc, DiskIoOptions{completion, &OnTorrentOpened});
  };
  try {
    c.session_ = std::make_unique<lt::session>(std::move(params));
  } catch (const std::exception& e) {
    (void)c.completion_->Close();
    return Fail(std::string("start BitTorrent client: ") + e.what(), ErrorKind::kUnavailable);
  }
  c.alerts_ = std::thread([&c] { c.AlertLoop(); });
  g_client = client;
  return client;
}

void SetClientTuning(std::function<void(ClientSettings&)> tune) {
  std::lock_guard lk(g_client_mu);
  g_tuning = std::move(tune);
}

std::string ParseBep20(std::string_view version) {
  std::string v;
  for (char c : version) {
    if (c != '.') v += c;
  }
  while (v.size() < 4) v += '0';
  return v;
}

Client::~Client() { Shutdown(); }

bool Client::AnnouncesOut() {
  try {
    for (const lt::torrent_handle& h : session_->get_torrents()) {
      for (const lt::announce_entry& ae : h.trackers()) {
        for (const lt::announce_endpoint& ep : ae.endpoints) {
          for (const lt::announce_infohash& ih : ep.info_hashes) {
            if (ih.updating) return true;
          }
        }
      }
    }
  } catch (const std::exception&) {
    // Closing anyway: nothing more to wait for.
  }
  return false;
}

void Client::Shutdown() {
  // An announce still unanswered (the "completed" one sent as a download
  // ends) may reach the tracker after the "stopped" that closing sends and
  // list this address again, dead: wait, at most as long as closing waits
  // for trackers, for the answers still out.
  if (session_) {
    const auto deadline = std::chrono::steady_clock::now() + kStopTrackerTimeout;
    while (AnnouncesOut() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  stop_ = true;
  Wake();
  if (alerts_.joinable()) alerts_.join();
  try {
    session_.reset();
  } catch (const std::exception& e) {
    Log().Warn().Str("error", e.what()).Msg("close BitTorrent client failed");
  }
  if (completion_) (void)completion_->Close();
}

int Client::ListenPort() {
  std::lock_guard lk(g_client_mu);
  try {
    return session_ ? session_->listen_port() : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

void Client::Wake() {
  {
    std::lock_guard lk(mu_);
    ++news_;
  }
  cv_.notify_all();
}

bool Client::WaitFor(const std::function<bool()>& pred, const std::function<bool()>& stop,
                     std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lk(mu_);
      seen = news_;
    }
    if (pred()) return true;
    if (stop() || stop_.load() || std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(1), [&] { return news_ != seen; });
  }
}

void Client::AlertLoop() {
  std::vector<lt::alert*> alerts;
  for (bool last = false; !last;) {
    // After the stop, one more round: what the library reported before it
    // was told to stop (the last pieces of a download) still counts.
    last = stop_.load();
    try {
      if (!last) session_->wait_for_alert(std::chrono::milliseconds(200));
      session_->pop_alerts(&alerts);
      std::map<InfoHash, std::vector<PieceFlag>> marks;
      auto hash_of = [&](const lt::torrent_handle& h) {
        std::lock_guard lk(mu_);
        const auto it = hashes_.find(h);
        return it == hashes_.end() ? InfoHash() : it->second;
      };
      for (lt::alert* a : alerts) {
        if (auto* pf = lt::alert_cast<lt::piece_finished_alert>(a)) {
          marks[hash_of(pf->handle)].push_back(PieceFlag{static_cast<int>(pf->piece_index), true});
        } else if (auto* hf = lt::alert_cast<lt::hash_failed_alert>(a)) {
          marks[hash_of(hf->handle)].push_back(PieceFlag{static_cast<int>(hf->piece_index), false});
        }
      }
      marks.erase(InfoHash());
      for (const auto& [ih, flags] : marks) {
        if (auto st = completion_->Store(ih, flags); !st) {
          Log().Warn().Err(st.error()).Msg("error setting piece completion");
        }
      }
    } catch (const std::exception& e) {
      Log().Warn().Str("error", e.what()).Msg("BitTorrent alert handling failed");
    }
    if (!alerts.empty()) Wake();
    if (!last) limits_.Tick(std::chrono::steady_clock::now());
  }
}

Result<Added> AddTorrent(const ClientSettings& settings, lt::add_torrent_params atp) {
  return ClientAccess::Add(settings, std::move(atp));
}

Result<Added> ClientAccess::Add(const ClientSettings& settings, lt::add_torrent_params atp) {
  std::lock_guard lk(g_client_mu);
  auto client = InitLocked(settings);
  if (!client) return std::unexpected(client.error());
  Client& c = **client;
  if (atp.save_path.empty()) atp.save_path = ".";  // unused by our storage, but required
  try {
    const InfoHash ih = ToInfoHash(atp.ti ? atp.ti->info_hashes().v1 : atp.info_hashes.v1);
    const std::int64_t own = atp.download_limit;  // -1: none
    lt::error_code ec;
    lt::torrent_handle h = c.session_->add_torrent(std::move(atp), ec);
    if (ec) return Fail("add torrent: " + ec.message());
    c.torrents_.insert(h);
    c.limits_.Track(h, own);
    {
      std::lock_guard news(c.mu_);
      c.hashes_[h] = ih;
    }
    return Added{*client, h};
  } catch (const std::exception& e) {
    return Fail(std::string("add torrent: ") + e.what());
  }
}

void RemoveTorrent(const Added& added) { ClientAccess::Remove(added); }

void ClientAccess::Remove(const Added& added) {
  if (!added.client) return;
  std::lock_guard lk(g_client_mu);
  Client& c = *added.client;
  const auto it = c.torrents_.find(added.handle);
  if (it == c.torrents_.end()) return;
  c.torrents_.erase(it);
  if (c.torrents_.count(added.handle) == 0) c.limits_.Forget(added.handle);
  try {
    if (c.session_ && c.torrents_.count(added.handle) == 0)
      c.session_->remove_torrent(added.handle);
  } catch (const std::exception&) {
    // Already gone with its client: nothing to remove.
  }
}

void CloseClient() { ClientAccess::Close(false); }

void CloseClientIfIdle() { ClientAccess::Close(true); }

void ClientAccess::Close(bool only_idle) {
  std::lock_guard lk(g_client_mu);
  if (!g_client || (only_idle && !g_client->torrents_.empty())) return;
  g_client->torrents_.clear();
  // Closed under the lock: the next client must not open the completion
  // store while this one still has it.
  g_client->Shutdown();
  g_client.reset();
}

std::shared_ptr<Client> CurrentClient() {
  std::lock_guard lk(g_client_mu);
  return g_client;
}

void SetTorrentFolder(const InfoHash& ih, const std::string& folder, const std::string& rename) {
  std::lock_guard lk(g_registry_mu);
  g_folders[ih] = {folder, rename};
}

std::shared_ptr<TorrentFiles> TorrentStorage(const InfoHash& ih) {
  std::lock_guard lk(g_registry_mu);
  const auto it = g_storages.find(ih);
  return it == g_storages.end() ? nullptr : it->second.lock();
}

}  // namespace norvane::protocol::bt
