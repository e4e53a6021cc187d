// BtFetcher: downloads a torrent's selected files through the shared client
// (see Client) and then seeds them until the configured share ratio or
// seeding time is reached (or forever with SeedKeep). The torrent comes from
// a magnet link, a torrent file (path or file: URL) or a base64 data URI.
//
// What the engine may rely on:
//  - Resolve waits for a magnet link's metadata at most the metadata
//    time-out (60 s unless set) and then fails with kUnavailable; Start and
//    Upload of a created task wait without a bound of their own. Interrupt
//    (a pause or delete), Pause and Close end any of these waits with an
//    error of kind kCancelled. A failed Resolve leaves nothing in the client
//    (and closes the client when it has no torrent left); so does a fetcher
//    that is closed or dropped without ever being created.
//  - Once a magnet link's metadata is known it is part of the stored state
//    (Data), so a restored fetcher adds the torrent with it at once.
//  - Only Resolve writes the meta's resource; Create sets Opts. The selection
//    is read from the options, never written back.
//  - Wait returns ok when every selected file is complete (the unselected
//    files that pieces across file borders left behind are removed), ok at
//    once after Close, and an error when the library stops the torrent on a
//    file error (a full disk, a folder that is not writable).
//  - The seeding loop (one thread per fetcher, started with the first
//    torrent) counts uploaded piece data and seeding time; reaching a limit
//    closes the fetcher, which ends WaitUpload.
//
// Threads: the engine calls Setup, Resolve, Create, Start, Pause, Close and
// Upload one at a time; GetProgress, Stats, Data, UploadedBytes, Wait,
// WaitUpload and Interrupt come from other threads at any time. mu_ guards
// torrent_, the progress list, the selection and the torrent's facts
// (ih_, file_sizes_, handle_base_) and a copy of the options it uses; the seed counters and flags
// are atomic; wait_mu_ guards upload_done_ and the seeding loop's sleep. mu_ is never held while
// calling the library or the client. The seeding loop's thread is joined by Close and the
// destructor.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "norvane/controller/controller.h"
#include "norvane/fetcher/fetcher.h"
#include "norvane/protocol/bt/client.h"
#include "norvane/protocol/bt/records.h"

namespace norvane::protocol::bt {

inline constexpr std::chrono::steady_clock::duration kDefaultMetadataTimeout =
    std::chrono::seconds(60);

class BtFetcher : public fetcher::Fetcher,
                  public fetcher::Uploader,
                  public fetcher::Interruptible,
                  public fetcher::Limitable {
 public:
  BtFetcher();
  // Rebuilt after a restart: the task's meta and the state it stored.
  BtFetcher(std::shared_ptr<fetcher::FetcherMeta> meta, FetcherData data);
  ~BtFetcher() override;

  void Setup(std::shared_ptr<controller::Controller> ctl) override;
  [[nodiscard]] Status Resolve(const base::Request& req) override;
  [[nodiscard]] Status Create(const base::Options& opts) override;
  [[nodiscard]] Status Start() override;
  [[nodiscard]] Status Pause() override;
  [[nodiscard]] Status Close() override;
  std::shared_ptr<fetcher::FetcherMeta> Meta() override { return meta_; }
  json::Json Stats() override;
  fetcher::Progress GetProgress() override;
  [[nodiscard]] Status Wait() override;

  [[nodiscard]] Status Upload() override;
  std::int64_t UploadedBytes() override { return seed_bytes_.load(); }
  [[nodiscard]] Status WaitUpload() override;

  void Interrupt() override;
  // The torrent's download limit in the library (bytes per second, 0: none),
  // kept for a torrent added later.
  void SetLimit(std::int64_t bytes_per_second) override;

  FetcherData Data() const;
  const Config& config() const { return config_; }
  // How long Resolve waits for a magnet link's metadata; before Resolve.
  void SetMetadataTimeout(std::chrono::steady_clock::duration limit) { metadata_limit_ = limit; }

 private:
  // limit: how long to wait for a magnet link's metadata.
  [[nodiscard]] Status addTorrent(const base::Request& req, bool upload,
                                  std::chrono::steady_clock::duration limit);
  void updateRes(const lt::torrent_info& ti);
  // Every selected file has all its bytes (none selected: false).
  bool isDone(const lt::torrent_handle& h);
  // The selected files as torrent indices (all non-pad files when none).
  std::vector<int> Selection() const;
  void doUpload(bool upload);
  void seedLoop(bool upload);
  void safeDrop();
  // Drops the torrent, ends Wait and the seeding loop, posts upload-done and
  // closes the client when it has no torrent left.
  void shut();
  lt::torrent_handle Handle() const;
  std::shared_ptr<Client> CurrentTorrentClient() const;
  void removeUnselected();

  std::shared_ptr<controller::Controller> ctl_;
  Config config_;
  std::shared_ptr<fetcher::FetcherMeta> meta_;

  mutable std::mutex mu_;
  Added torrent_;                         // guarded by mu_
  json::List<std::int64_t> progress_;     // guarded by mu_
  InfoHash ih_;                           // guarded by mu_
  std::vector<std::int64_t> file_sizes_;  // every torrent file's length; mu_
  std::vector<int> res_files_;        // the torrent index of each resource file (no pad files); mu_
  std::int64_t handle_base_ = 0;      // SeedBytes when the current torrent was added; mu_
  bool has_opts_ = false;             // Create ran; mu_
  std::vector<int> select_;           // the options' selection as given; mu_
  std::string folder_;                // the options' folder; mu_
  std::string metadata_;              // a magnet link's info dictionary once known; mu_
  mutable std::string metadata_b64_;  // its stored form, made once; mu_
  std::chrono::steady_clock::duration metadata_limit_ = kDefaultMetadataTimeout;

  std::atomic<std::int64_t> limit_{0};  // the task's own download limit
  std::atomic<std::int64_t> seed_bytes_{0};
  std::atomic<std::int64_t> seed_time_{0};
  std::atomic<std::int64_t> size_{0};  // the selected size, for the share ratio
  std::atomic<bool> torrentReady_{false};
  std::atomic<bool> torrentUpload_{false};
  std::atomic<bool> dropped_{false};
  std::atomic<std::uint64_t> interrupts_{0};

  std::mutex wait_mu_;
  std::condition_variable wait_cv_;
  bool upload_done_ = false;  // guarded by wait_mu_
  std::thread seeder_;        // started under mu_, joined by Close and the destructor
};

}  // namespace norvane::protocol::bt
