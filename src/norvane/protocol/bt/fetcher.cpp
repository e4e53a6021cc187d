/*
 * Runs one BitTorrent task, from a torrent file or magnet link to the end of seeding. A torrent
 * joins the client in upload mode, its metadata is awaited, and the download begins once the
 * folder and file priorities are set. Completion is judged on the selected files alone, while a
 * background thread counts bytes sent and seeding time and ends the task's seeding at the
 * configured limits. A pause removes the torrent from the client, and the next start adds it
 * again. mu_ guards the torrent, selection and progress; atomic flags and wait_cv_ tell waiting
 * threads to stop.
 */
#include "norvane/protocol/bt/fetcher.h"

#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <filesystem>
#include <limits>
#include <set>

#include "norvane/protocol/bt/disk_io.h"
#include "norvane/protocol/bt/file_path.h"
#include "norvane/protocol/bt/torrent_source.h"
#include "norvane/util/base64.h"

namespace norvane::protocol::bt {
namespace {

// The longest a wait in Wait or seedLoop sleeps before it looks at the torrent again.
constexpr auto kTick = std::chrono::seconds(1);
// A wait for metadata that in practice ends only by its arrival or by an interrupt, a drop or the
// client stopping.
constexpr auto kForever = std::chrono::hours(24 * 365);

std::string Hex(const InfoHash& ih) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : ih) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Anything but exactly 40 hex digits gives an empty hash, which Create takes as no hash. Each pair
// makes one byte: "1f" is 1 * 16 + 15 = 31.
InfoHash FromHex(std::string_view hex) {
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  InfoHash out;
  if (hex.size() != 40) return out;
  for (std::size_t i = 0; i < 40; i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

Error Cancelled() {
  return Error{ErrorKind::kCancelled, "waiting for the torrent's metadata was cancelled"};
}

// The options' name as the task's folder (or its one file), made one safe
// path element; "" keeps the torrent's own.
std::string Rename(const base::Options& opts) {
  return opts.Name.empty() ? std::string() : SafePathElement(opts.Name);
}

// Whole seconds are shown as seconds and the rest as milliseconds: 1000 ms reads "1 s", 1500 ms
// reads "1500 ms".
Error NoMetadata(std::chrono::steady_clock::duration limit) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  const std::string within =
      ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return Error{ErrorKind::kUnavailable,
               "no peer sent the magnet link's metadata within " + within +
                   " (no peer or tracker that knows the torrent was reached)"};
}

}  // namespace

BtFetcher::BtFetcher() : meta_(std::make_shared<fetcher::FetcherMeta>()) {}

BtFetcher::BtFetcher(std::shared_ptr<fetcher::FetcherMeta> meta, FetcherData data)
    : meta_(meta ? std::move(meta) : std::make_shared<fetcher::FetcherMeta>()),
      progress_(std::move(data.Progress)),
      seed_bytes_(data.SeedBytes),
      seed_time_(data.SeedTime) {
  if (!data.Torrent.empty()) {
    metadata_b64_ = data.Torrent;
    metadata_ =
        util::DecodeBase64(data.Torrent, util::Base64Padding::kRequired).value_or(std::string());
  }
}

BtFetcher::~BtFetcher() {
  // The flag is set before wait_mu_ is briefly taken. A waiter that saw the old value under that
  // lock is therefore asleep by the time of the notify and can't miss it. The seeding thread uses
  // this object, so it must be joined before the members go.
  dropped_ = true;
  { std::lock_guard lk(wait_mu_); }
  wait_cv_.notify_all();
  if (seeder_.joinable()) seeder_.join();
  safeDrop();
  // A fetcher dropped without a task (a resolve nobody created) leaves no
  // client behind either.
  CloseClientIfIdle();
}

void BtFetcher::Setup(std::shared_ptr<controller::Controller> ctl) {
  ctl_ = std::move(ctl);
  if (!meta_) meta_ = std::make_shared<fetcher::FetcherMeta>();
  if (ctl_) ctl_->GetConfig(config_);
}

void BtFetcher::SetLimit(std::int64_t bytes_per_second) {
  limit_.store(std::max<std::int64_t>(bytes_per_second, 0));
  // Without a torrent in a client, the next one added takes the kept limit.
  if (const auto client = CurrentTorrentClient()) client->SetTaskLimit(Handle(), limit_.load());
}

lt::torrent_handle BtFetcher::Handle() const {
  std::lock_guard lk(mu_);
  return torrent_.handle;
}

std::shared_ptr<Client> BtFetcher::CurrentTorrentClient() const {
  std::lock_guard lk(mu_);
  return torrent_.client;
}

Status BtFetcher::Resolve(const base::Request& request) {
  base::Request req = request;
  if (auto st = base::ParseReqExtra<ReqExtra>(req); !st) return st;
  meta_->Req = req;
  auto st = addTorrent(req, false, metadata_limit_);
  // Only a failed resolve lets the client go; a successful one leaves its torrent open in the
  // client for Start.
  if (!st) CloseClientIfIdle();
  return st;
}

Status BtFetcher::addTorrent(const base::Request& request, bool upload,
                             std::chrono::steady_clock::duration limit) {
  // Taken before any work, so an Interrupt that comes at any point after this line makes the
  // counts differ and ends the metadata wait below.
  const std::uint64_t interrupts = interrupts_.load();
  base::Request req = request;
  if (auto st = base::ParseReqExtra<ReqExtra>(req); !st) return st;
  auto atp = ParseTorrentSource(req.URL);
  if (!atp) return std::unexpected(atp.error());
  const bool magnet = !atp->ti;
  if (magnet) {
    std::string kept;
    {
      std::lock_guard lk(mu_);
      kept = metadata_;
    }
    // Metadata kept from an earlier run, when it is this torrent's.
    if (!kept.empty()) {
      // The info-hash comparison keeps metadata of another torrent from being used. With a match
      // the torrent has its files at once and needs no peer to send them.
      if (auto ti = TorrentFromInfoSection(kept);
          ti && (*ti)->info_hashes().v1 == atp->info_hashes.v1) {
        atp->ti = std::move(*ti);
      }
    }
  }

  // The request's trackers and the configured ones, each once, each in a
  // tier of its own after the torrent's own.
  std::vector<std::string> extra;
  std::set<std::string> seen(atp->trackers.begin(), atp->trackers.end());
  if (const auto* e = req.Extra.As<ReqExtra>()) {
    for (const auto& t : e->Trackers) {
      if (!t.empty() && seen.insert(t).second) extra.push_back(t);
    }
  }
  for (const auto& t : config_.Trackers) {
    if (!t.empty() && seen.insert(t).second) extra.push_back(t);
  }
  if (!extra.empty()) {
    // Trackers and tiers are parallel lists, so missing tiers are filled with 0 before anything is
    // appended. Extras start one past the highest tier in use: with tiers 0, 0, 1 the first extra
    // gets 2 and the next 3. The library keeps a tier in one byte, hence the cap at 255.
    atp->tracker_tiers.resize(atp->trackers.size(), 0);
    int tier = 0;
    for (int t : atp->tracker_tiers) tier = std::max(tier, t + 1);
    if (atp->ti) {
      for (const auto& ae : atp->ti->trackers()) tier = std::max(tier, int{ae.tier} + 1);
    }
    for (const auto& t : extra) {
      atp->trackers.push_back(t);
      atp->tracker_tiers.push_back(std::min(tier++, 255));
    }
  }
  // Nothing is fetched until Start has given the torrent its folder.
  atp->flags |= lt::torrent_flags::upload_mode;
  // A paused torrent would contact no peers and so never get its metadata, and an auto-managed one
  // could be paused or resumed by the library's own queue.
  atp->flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);

  ClientSettings settings;
  settings.listen_port = config_.ListenPort;
  settings.version = base::kVersion;
  if (ctl_) {
    if (auto proxy = ctl_->GetProxy(req.Proxy)) {
      if (auto url = (*proxy)("http://tracker.invalid/announce")) settings.proxy_url = *url;
    }
  }
  safeDrop();  // a torrent of an earlier attempt
  atp->download_limit = LibraryLimit(limit_.load());
  auto added = AddTorrent(settings, std::move(*atp));
  if (!added) return std::unexpected(added.error());
  {
    std::lock_guard lk(mu_);
    torrent_ = *added;
    // The library counts uploaded bytes from zero for each added torrent. The total so far becomes
    // the base that seedLoop adds to: 500 bytes before and 200 on this handle make 700.
    handle_base_ = seed_bytes_.load();
  }
  const lt::torrent_handle h = added->handle;
  std::shared_ptr<const lt::torrent_info> ti;
  // A handle that has become invalid throws, which counts as metadata not there yet; the second
  // function is what ends the wait early.
  const bool known = added->client->WaitFor(
      [&] {
        try {
          ti = h.torrent_file();
          return ti && ti->is_valid();
        } catch (const std::exception&) {
          return false;
        }
      },
      [&] { return dropped_.load() || interrupts_.load() != interrupts; }, limit);
  if (!known) {
    safeDrop();
    // Tells a deliberate stop from a time-out, so that a pause or close is reported as cancelled
    // and not as a lack of peers.
    const bool stopped =
        dropped_.load() || interrupts_.load() != interrupts || added->client->Stopped();
    return std::unexpected(stopped ? Cancelled() : NoMetadata(limit));
  }
  // Checked before the file tables and the resource are built, so a rejected torrent leaves them
  // as they were.
  if (auto st = CheckTorrentBounds(*ti); !st) {
    safeDrop();
    return st;
  }
  {
    std::lock_guard lk(mu_);
    ih_ = ToInfoHash(ti->info_hashes().v1);
    if (magnet && metadata_.empty()) {
      const auto info = ti->info_section();
      metadata_.assign(info.data(), static_cast<std::size_t>(info.size()));
    }
    // file_sizes_ has an entry for every file, pad files included, while res_files_ maps a
    // resource file to its library index. For a file, a pad file and another file, res_files_ is
    // {0, 2}. updateRes must skip the same files, or selections would point at the wrong ones.
    file_sizes_.clear();
    res_files_.clear();
    for (const lt::file_index_t i : ti->files().file_range()) {
      file_sizes_.push_back(ti->files().file_size(i));
      if (!ti->files().pad_file_at(i)) res_files_.push_back(static_cast<int>(i));
    }
  }
  // A resource that is already there, as in a restored task, is kept.
  if (!meta_->Res) updateRes(*ti);
  // Set only after the tables are filled, because GetProgress, Wait and seedLoop use them as soon
  // as they see this flag.
  torrentReady_ = true;
  doUpload(upload);
  return Ok();
}

void BtFetcher::updateRes(const lt::torrent_info& ti) {
  const lt::file_storage& fs = ti.files();
  const std::string hash = Hex(ToInfoHash(ti.info_hashes().v1));
  const std::string name = SafeTorrentName(fs.name(), hash);
  const auto elements = TorrentPathElements(fs);
  // A lone file with no path elements is a single-file torrent; a lone file that has elements
  // still lies in a folder named after the torrent.
  const bool multi = elements.size() > 1 || (!elements.empty() && !elements[0].empty());
  base::Resource res;
  res.Range = true;
  res.Hash = hash;
  res.Name = multi ? name : "";
  res.Files = json::List<base::FileInfo>::Empty();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const lt::file_index_t index(static_cast<int>(i));
    if (fs.pad_file_at(index)) continue;  // alignment only: never shown, never on disk
    base::FileInfo f;
    f.Size = fs.file_size(index);
    if (elements[i].empty()) {
      f.Name = SafePathElement(name);
    } else {
      // The last element is the name and those before it the path: a, b, c.txt gives the path
      // "a/b" and the name "c.txt".
      f.Name = SafePathElement(elements[i].back());
      for (std::size_t e = 0; e + 1 < elements[i].size(); ++e) {
        if (!f.Path.empty()) f.Path += '/';
        f.Path += SafePathElement(elements[i][e]);
      }
    }
    res.Size += f.Size;
    res.Files.push_back(std::move(f));
  }
  meta_->Res = std::move(res);
}

Status BtFetcher::Create(const base::Options& opts) {
  meta_->Opts = opts;
  {
    std::lock_guard lk(mu_);
    // isDone answers false until this is set, so a torrent that was only resolved never counts as
    // complete.
    has_opts_ = true;
    select_.assign(opts.SelectFiles.begin(), opts.SelectFiles.end());
    folder_ = opts.Path;
  }
  // Without a resource there is no hash to find the torrent by, and Start sets the folder once the
  // metadata is known.
  if (meta_->Res) {
    const InfoHash ih = FromHex(meta_->Res->Hash);
    if (!ih.empty()) SetTorrentFolder(ih, opts.Path, Rename(opts));
  }
  return Ok();
}

// Returns library file indexes in the order of the selection, the order progress_ follows too.
// Indexes out of range and repeats are dropped, and if nothing is left every resource file is
// selected. With res_files_ {0, 2}, a selection of 1, 1, 5 gives {2}.
std::vector<int> BtFetcher::Selection() const {
  std::vector<int> sel;
  std::lock_guard lk(mu_);
  // The selection indexes the resource's files; pad files are not among them.
  const int n = static_cast<int>(res_files_.size());
  for (int i : select_) {
    if (i < 0 || i >= n) continue;
    const int file = res_files_[static_cast<std::size_t>(i)];
    if (std::find(sel.begin(), sel.end(), file) == sel.end()) sel.push_back(file);
  }
  if (sel.empty()) sel = res_files_;
  return sel;
}

// The order matters: folder first, then priorities, and upload mode is cleared last. Cleared
// earlier, the library could request pieces of files that were not selected. After a pause the
// torrent is added again first.
Status BtFetcher::Start() {
  if (!torrentReady_.load()) {
    if (auto st = addTorrent(meta_->Req, false, kForever); !st) return st;
  }
  InfoHash ih;
  {
    std::lock_guard lk(mu_);
    ih = ih_;
  }
  if (auto files = TorrentStorage(ih)) {
    if (auto st = files->SetTorrentDir(meta_->Opts.Path, Rename(meta_->Opts)); !st) return st;
  } else {
    return Fail("the torrent's storage is not open", ErrorKind::kUnavailable);
  }
  const std::vector<int> sel = Selection();
  std::vector<lt::download_priority_t> prios;
  {
    std::lock_guard lk(mu_);
    // Restored progress is kept when it has one entry per selected file; otherwise it starts again
    // from zeros.
    if (progress_.nil() || progress_.size() != sel.size()) {
      progress_ = json::List<std::int64_t>(sel.size(), 0);
      progress_.set_nil(false);
    }
    // The counts are equal only when every file is selected and there are no pad files; otherwise
    // pad files are left out along with the unselected ones.
    if (sel.size() != file_sizes_.size()) {
      prios.assign(file_sizes_.size(), lt::dont_download);
      for (int i : sel) prios[static_cast<std::size_t>(i)] = lt::default_priority;
    }
  }
  if (meta_->Res) size_ = meta_->Res->Size;
  const lt::torrent_handle h = Handle();
  try {
    if (!prios.empty()) {
      h.prioritize_files(prios);
    } else {
      h.prioritize_files(std::vector<lt::download_priority_t>(
          static_cast<std::size_t>(h.torrent_file()->num_files()), lt::default_priority));
    }
    h.unset_flags(lt::torrent_flags::upload_mode);
  } catch (const std::exception& e) {
    return Fail(std::string("start torrent: ") + e.what());
  }
  return Ok();
}

// The torrent is taken out under the lock and removed outside it, so two threads dropping at once
// can't both remove it, and mu_ isn't held during the client's work.
void BtFetcher::safeDrop() {
  Added gone;
  {
    std::lock_guard lk(mu_);
    gone = std::exchange(torrent_, Added{});
  }
  RemoveTorrent(gone);
}

// Interrupt has to come before safeDrop, since it finds the client to wake through the torrent
// that safeDrop takes away. Wait and the seeding thread are not ended; they idle until
// torrentReady_ is set again.
Status BtFetcher::Pause() {
  torrentReady_ = false;
  Interrupt();
  safeDrop();
  return Ok();
}

// Ends the fetcher for good, as nothing here clears dropped_ again. The client is fetched first
// because safeDrop forgets it, yet it must be woken after the flag is set. It joins no thread, so
// seedLoop can call it on its own thread.
void BtFetcher::shut() {
  auto client = CurrentTorrentClient();
  torrentReady_ = false;
  safeDrop();
  dropped_ = true;
  {
    std::lock_guard lk(wait_mu_);
    upload_done_ = true;
  }
  wait_cv_.notify_all();
  if (client) client->Wake();
  CloseClientIfIdle();
}

Status BtFetcher::Close() {
  Interrupt();
  shut();
  std::thread seeder;
  {
    std::lock_guard lk(mu_);
    // A thread can't join itself, so a call from the seeding thread leaves the join to the
    // destructor. The join runs outside mu_, which seedLoop needs in order to finish.
    if (seeder_.joinable() && seeder_.get_id() != std::this_thread::get_id()) seeder.swap(seeder_);
  }
  if (seeder.joinable()) seeder.join();
  return Ok();
}

void BtFetcher::Interrupt() {
  // A count needs no reset: each addTorrent compares it with the value it read at its own
  // beginning.
  ++interrupts_;
  if (auto client = CurrentTorrentClient()) client->Wake();
  { std::lock_guard lk(wait_mu_); }
  wait_cv_.notify_all();
}

json::Json BtFetcher::Stats() {
  bt::Stats s;
  const lt::torrent_handle h = Handle();
  if (h.is_valid()) {
    try {
      const lt::torrent_status st = h.status();
      s.TotalPeers = st.list_peers;
      s.ActivePeers = st.num_peers;
      s.ConnectedSeeders = st.num_seeds;
    } catch (const std::exception&) {
      // Gone with its client: no peers to count.
    }
  }
  s.SeedBytes = seed_bytes_.load();
  s.SeedTime = seed_time_.load();
  const std::int64_t size = meta_->Res ? meta_->Res->Size : 0;
  s.SeedRatio = size > 0 ? static_cast<double>(s.SeedBytes) / static_cast<double>(size) : 0;
  return json::Encode(s);
}

fetcher::Progress BtFetcher::GetProgress() {
  if (torrentReady_.load()) {
    // Selection locks mu_ itself, so it is called before the lock below is taken.
    const std::vector<int> sel = Selection();
    std::vector<std::int64_t> done;
    try {
      // Piece granularity counts only bytes of finished pieces. If the handle is gone, the last
      // known figures are returned.
      Handle().file_progress(done, lt::torrent_handle::piece_granularity);
    } catch (const std::exception&) {
      done.clear();
    }
    std::lock_guard lk(mu_);
    if (!done.empty() && progress_.size() == sel.size()) {
      for (std::size_t i = 0; i < sel.size(); ++i) {
        progress_[i] = done[static_cast<std::size_t>(sel[i])];
      }
    }
  }
  std::lock_guard lk(mu_);
  return fetcher::Progress(progress_.begin(), progress_.end());
}

bool BtFetcher::isDone(const lt::torrent_handle& h) {
  {
    std::lock_guard lk(mu_);
    if (!has_opts_) return false;
  }
  const std::vector<int> sel = Selection();
  if (sel.empty()) return false;
  std::vector<std::int64_t> done;
  try {
    h.file_progress(done, lt::torrent_handle::piece_granularity);
  } catch (const std::exception&) {
    return false;
  }
  std::lock_guard lk(mu_);
  if (done.size() != file_sizes_.size()) return false;
  // Compares file by file, since a torrent with unselected files never completes as a whole.
  for (int i : sel) {
    if (done[static_cast<std::size_t>(i)] < file_sizes_[static_cast<std::size_t>(i)]) return false;
  }
  return true;
}

// Pieces can span file borders, so fetching a selected file may also leave parts of its unselected
// neighbours on disk.
void BtFetcher::removeUnselected() {
  const std::vector<int> sel = Selection();
  InfoHash ih;
  std::size_t n = 0;
  {
    std::lock_guard lk(mu_);
    ih = ih_;
    n = file_sizes_.size();
  }
  auto files = TorrentStorage(ih);
  if (!files || !files->HasDir()) return;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::find(sel.begin(), sel.end(), static_cast<int>(i)) != sel.end()) continue;
    std::error_code ec;
    std::filesystem::remove(files->PathOf(static_cast<int>(i)), ec);  // absent or not: ignored
  }
}

// Returns Ok when the selected files are complete and also when the fetcher is dropped. A pause
// does not end it: the loop goes on until a later Start brings the torrent back.
Status BtFetcher::Wait() {
  std::optional<Error> failed;
  bool done = false;
  // One look at the torrent: complete, or stopped by a file error.
  auto check = [&] {
    if (!torrentReady_.load()) return false;
    const lt::torrent_handle h = Handle();
    try {
      const lt::torrent_status st = h.status();
      if (st.errc) {
        std::string where;
        // The library uses negative indexes for errors that belong to no file, and those have no
        // path to show.
        if (st.error_file >= lt::file_index_t(0)) {
          if (auto files = TorrentStorage(ToInfoHash(st.info_hashes.v1))) {
            where = " (" + files->PathOf(static_cast<int>(st.error_file)) + ")";
          }
        }
        failed = Error{ErrorKind::kIo, st.errc.message() + where};
        return true;
      }
      done = st.has_metadata && isDone(h);
    } catch (const std::exception&) {
      // Dropped meanwhile (a pause): wait for the next Start.
    }
    return done;
  };
  for (;;) {
    if (dropped_.load()) return Ok();
    if (auto client = CurrentTorrentClient()) {
      client->WaitFor(
          check, [&] { return dropped_.load(); }, kTick);
    } else {
      check();
      if (!failed && !done) {
        std::unique_lock lk(wait_mu_);
        wait_cv_.wait_for(lk, kTick, [&] { return dropped_.load(); });
      }
    }
    // Looked at again after the wait, so a drop takes precedence over an error found in the same
    // round.
    if (dropped_.load()) return Ok();
    if (failed) return std::unexpected(*failed);
    if (done) {
      removeUnselected();
      return Ok();
    }
  }
}

void BtFetcher::doUpload(bool upload) {
  // Starts the thread once per fetcher. Torrents added later, after a pause, are served by the
  // same thread, which keeps the upload value of the first call.
  if (torrentUpload_.exchange(true)) return;
  std::lock_guard lk(mu_);
  seeder_ = std::thread([this, upload] { seedLoop(upload); });
}

void BtFetcher::seedLoop(bool upload) {
  const std::int64_t base_time = seed_time_.load();
  std::optional<std::chrono::steady_clock::time_point> started;
  for (;;) {
    {
      std::unique_lock lk(wait_mu_);
      wait_cv_.wait_for(lk, kTick, [&] { return dropped_.load(); });
    }
    if (dropped_.load()) return;
    if (!torrentReady_.load()) continue;
    const lt::torrent_handle h = Handle();
    std::int64_t sent = 0;
    try {
      sent = h.status().total_payload_upload;
    } catch (const std::exception&) {
      sent = 0;
    }
    {
      std::lock_guard lk(mu_);
      seed_bytes_ = handle_base_ + sent;
    }
    // With upload set, the download finished in an earlier run, so seeding time counts without
    // checking the files.
    if (!upload && !isDone(h)) continue;
    const auto now = std::chrono::steady_clock::now();
    if (!started) started = now;
    // Time from earlier runs is carried on: 100 s stored and 30 s since the first complete look
    // make 130 s.
    seed_time_ =
        base_time + std::chrono::duration_cast<std::chrono::seconds>(now - *started).count();
    // The figures above are still updated, but neither limit applies.
    if (config_.SeedKeep) continue;
    const std::int64_t size = size_.load();
    const double ratio =
        size > 0 ? static_cast<double>(seed_bytes_.load()) / static_cast<double>(size) : 0;
    // The limit reached first ends seeding, and a limit of 0 is off. With a ratio of 1.0, a
    // 300000-byte resource stops once 300000 bytes have been sent.
    if ((config_.SeedRatio > 0 && ratio >= config_.SeedRatio) ||
        (config_.SeedTime > 0 && seed_time_.load() >= config_.SeedTime)) {
      shut();
      return;
    }
  }
}

Status BtFetcher::Upload() {
  // Set before addTorrent, which starts the thread that divides by it; with a size of 0 the ratio
  // limit can't be reached.
  if (meta_->Res) size_ = meta_->Res->Size;
  if (auto st = addTorrent(meta_->Req, true, kForever); !st) return st;
  InfoHash ih;
  {
    std::lock_guard lk(mu_);
    ih = ih_;
  }
  auto files = TorrentStorage(ih);
  // A folder already set is left alone. Upload mode is never cleared on this path, so nothing is
  // downloaded.
  if (files && !files->HasDir()) {
    if (auto st = files->SetTorrentDir(meta_->Opts.Path, Rename(meta_->Opts)); !st) return st;
  }
  return Ok();
}

// Released only by shut, that is, when a seeding limit is reached or Close is called; a pause
// leaves it waiting.
Status BtFetcher::WaitUpload() {
  std::unique_lock lk(wait_mu_);
  wait_cv_.wait(lk, [&] { return upload_done_; });
  return Ok();
}

FetcherData BtFetcher::Data() const {
  FetcherData d;
  {
    std::lock_guard lk(mu_);
    d.Progress = progress_;
    // Only magnet tasks hold metadata here. The constructor takes it back, so a restored task can
    // start without a peer that sends it.
    if (!metadata_.empty()) {
      if (metadata_b64_.empty()) metadata_b64_ = util::EncodeBase64(metadata_);
      d.Torrent = metadata_b64_;
    }
  }
  d.SeedBytes = seed_bytes_.load();
  d.SeedTime = seed_time_.load();
  return d;
}

}  // namespace norvane::protocol::bt
