// DiskIo: the storage the BitTorrent library reads and writes through — one
// object per library client, serving all its torrents. Each torrent the
// library opens becomes a TorrentFiles (its files, extent index and folder),
// handed to `on_open` so the fetcher can give it its folder.
//
// Piece completion: the library asks for a file check when it opens a
// torrent. That check waits until the torrent's folder is known, then
// answers from the completion store, confirmed against the files' lengths
// (TorrentFiles::CheckCompletion), so nothing is read or hashed to resume.
// Whether a piece passed its hash the library reports only through alerts;
// the client records that in the store.
//
// Hashing: a piece whose bytes were all written here once, in order, was
// hashed as they went by and is not read back; any other piece (blocks out
// of order or written twice, a failed write, a check of existing data) is
// read from its files and hashed then.
//
// Threads: the library calls every member on its network thread, and every
// job is done there synchronously (open, I/O, close); handlers are posted
// to the library's io_context, never called inline. torrents_ and the
// pending checks belong to that thread alone. A folder set from another
// thread reaches the pending check through a job posted to the same
// io_context. The library's exceptions never leave these members: each job
// catches and reports a failure as a storage error.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <libtorrent/disk_buffer_holder.hpp>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/io_context.hpp>

#include "norvane/protocol/bt/torrent_files.h"

namespace norvane::protocol::bt {

struct DiskIoOptions {
  std::shared_ptr<PieceCompletion> completion;
  // Called on the network thread for every torrent opened.
  std::function<void(const InfoHash&, const std::shared_ptr<TorrentFiles>&)> on_open;
};

class DiskIo final : public lt::disk_interface, public lt::buffer_allocator_interface {
 public:
  DiskIo(lt::io_context& ioc, DiskIoOptions options);
  ~DiskIo() override;

  lt::storage_holder new_torrent(lt::storage_params const& p,
                                 std::shared_ptr<void> const& torrent) override;
  void remove_torrent(lt::storage_index_t idx) override;
  void async_read(lt::storage_index_t storage, lt::peer_request const& r,
                  std::function<void(lt::disk_buffer_holder, lt::storage_error const&)> handler,
                  lt::disk_job_flags_t flags) override;
  bool async_write(lt::storage_index_t storage, lt::peer_request const& r, char const* buf,
                   std::shared_ptr<lt::disk_observer> o,
                   std::function<void(lt::storage_error const&)> handler,
                   lt::disk_job_flags_t flags) override;
  void async_hash(
      lt::storage_index_t storage, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
      lt::disk_job_flags_t flags,
      std::function<void(lt::piece_index_t, lt::sha1_hash const&, lt::storage_error const&)>
          handler) override;
  void async_hash2(
      lt::storage_index_t storage, lt::piece_index_t piece, int offset, lt::disk_job_flags_t flags,
      std::function<void(lt::piece_index_t, lt::sha256_hash const&, lt::storage_error const&)>
          handler) override;
  void async_move_storage(
      lt::storage_index_t storage, std::string p, lt::move_flags_t flags,
      std::function<void(lt::status_t, std::string const&, lt::storage_error const&)> handler)
      override;
  void async_release_files(lt::storage_index_t storage, std::function<void()> handler) override;
  void async_check_files(
      lt::storage_index_t storage, lt::add_torrent_params const* resume_data,
      lt::aux::vector<std::string, lt::file_index_t> links,
      std::function<void(lt::status_t, lt::storage_error const&)> handler) override;
  void async_stop_torrent(lt::storage_index_t storage, std::function<void()> handler) override;
  void async_rename_file(
      lt::storage_index_t storage, lt::file_index_t index, std::string name,
      std::function<void(std::string const&, lt::file_index_t, lt::storage_error const&)> handler)
      override;
  void async_delete_files(lt::storage_index_t storage, lt::remove_flags_t options,
                          std::function<void(lt::storage_error const&)> handler) override;
  void async_set_file_priority(
      lt::storage_index_t storage, lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
      std::function<void(lt::storage_error const&,
                         lt::aux::vector<lt::download_priority_t, lt::file_index_t>)>
          handler) override;
  void async_clear_piece(lt::storage_index_t storage, lt::piece_index_t index,
                         std::function<void(lt::piece_index_t)> handler) override;
  void update_stats_counters(lt::counters&) const override {}
  std::vector<lt::open_file_state> get_status(lt::storage_index_t) const override { return {}; }
  void abort(bool wait) override;
  void submit_jobs() override {}
  void settings_updated() override {}

  void free_disk_buffer(char* b) override { delete[] b; }

 private:
  struct PendingCheck {
    lt::add_torrent_params const* resume_data = nullptr;
    std::function<void(lt::status_t, lt::storage_error const&)> handler;
  };
  // A piece's hash taken as its blocks are written.
  struct RunningHash {
    lt::hasher sha1;
    int next = 0;         // bytes of the piece hashed so far
    bool broken = false;  // not written once in order: read it back
  };
  struct Slot {
    std::shared_ptr<TorrentFiles> files;
    std::unique_ptr<PendingCheck> check;
    std::map<int, RunningHash> hashing;  // by piece, until the piece is hashed
  };

  // Feeds a written block to its piece's running hash.
  void HashWritten(lt::storage_index_t storage, const lt::peer_request& r, const char* buf,
                   bool written);

  TorrentFiles* Files(lt::storage_index_t idx);
  void RunCheck(lt::storage_index_t idx);
  template <class F>
  void Post(F&& f) {
    lt::post(ioc_, std::forward<F>(f));
  }

  lt::io_context& ioc_;
  const DiskIoOptions options_;
  std::vector<Slot> torrents_;  // by storage index; network thread only
  std::vector<lt::storage_index_t> free_slots_;
  std::unique_ptr<char[]> hash_buf_;  // pieces read back for hashing; network thread only
  std::size_t hash_buf_size_ = 0;
  // Cleared by abort: jobs posted from other threads then do nothing.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// The info-hash bytes of a v1 hash.
InfoHash ToInfoHash(const lt::sha1_hash& h);

// The path of every file inside the torrent, as elements (none for a
// single-file torrent, whose file is the torrent's name), as the library
// read them; not yet cleaned.
std::vector<std::vector<std::string>> TorrentPathElements(const lt::file_storage& fs);

// A torrent's files as our storage lays them out: the safe name, then the
// path inside the torrent, each element cleaned.
std::vector<FileEntry> LayOutFiles(const lt::file_storage& fs, const std::string& hash_hex);

}  // namespace norvane::protocol::bt
