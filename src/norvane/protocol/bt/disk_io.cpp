/*
 * Answers the library's disk requests for the open torrents, each held as a TorrentFiles object in
 * a slot whose position is the storage index. A torrent enters through new_torrent, then
 * async_check_files waits until its folder is known and RunCheck reports the pieces the completion
 * store has. Reads, writes and hashes do their file work inside the call and hand the answer to
 * Post, so handlers are not called directly from the request. Writes also feed a running SHA-1 per
 * piece, which lets async_hash skip reading back a piece that arrived in order. The slots carry
 * this shared state, and remove_torrent gives an index back for reuse.
 */
#include "norvane/protocol/bt/disk_io.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/hex.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/storage_defs.hpp>

#include <boost/asio/error.hpp>

#include <optional>

#include "norvane/protocol/bt/file_path.h"

namespace norvane::protocol::bt {
namespace {

// BitTorrent v2 hashes pieces in leaves of 16 KiB, so both v2 hash paths below cut a piece at this
// size.
constexpr int kBlock = 16 * 1024;

// End of file carries no errno, so it is tested first and becomes asio's eof; other failures pass
// their errno on. A file of -1 is reported as file 0.
lt::storage_error ToStorageError(const IoResult& r, lt::operation_t op) {
  lt::error_code ec = r.eof ? lt::error_code(boost::asio::error::eof)
                            : lt::error_code(r.error, boost::system::generic_category());
  // The library indexes its file list with this: never leave it unset.
  return lt::storage_error(ec, lt::file_index_t(std::max(r.file, 0)), op);
}

// The answer for an index that is out of range or whose slot has been emptied.
lt::storage_error NoStorage() {
  return lt::storage_error(lt::error_code(EBADF, boost::system::generic_category()),
                           lt::file_index_t(0), lt::operation_t::file_open);
}

}  // namespace

InfoHash ToInfoHash(const lt::sha1_hash& h) { return InfoHash(h.data(), h.size()); }

// Gives one entry per file, in file index order, which LayOutFiles relies on to match sizes and
// pad flags. With the name "A", the path "A/b/c.txt" gives {"b", "c.txt"}, and a file whose whole
// path is "A" gives an empty list.
std::vector<std::vector<std::string>> TorrentPathElements(const lt::file_storage& fs) {
  const std::string name = fs.name();
  std::vector<std::vector<std::string>> out;
  out.reserve(static_cast<std::size_t>(fs.num_files()));
  for (const lt::file_index_t i : fs.file_range()) {
    std::string path = fs.file_path(i);
    std::vector<std::string> elements;
    // Inside a folder-style torrent the path starts with the name; a
    // single-file torrent's only path is the name itself.
    if (path.size() > name.size() && path.compare(0, name.size(), name) == 0 &&
        path[name.size()] == '/') {
      path.erase(0, name.size() + 1);
      for (std::size_t pos = 0;;) {
        const std::size_t slash = path.find('/', pos);
        // Without a further slash the count is npos, which takes the rest of the path as the last
        // element.
        elements.push_back(path.substr(pos, slash == std::string::npos ? slash : slash - pos));
        if (slash == std::string::npos) break;
        pos = slash + 1;
      }
    } else if (path != name) {
      // A path that does not start with the torrent's name stays whole, as one element, even if it
      // contains slashes.
      elements.push_back(path);
    }
    out.push_back(std::move(elements));
  }
  return out;
}

std::vector<FileEntry> LayOutFiles(const lt::file_storage& fs, const std::string& hash_hex) {
  const std::string safe_name = SafeTorrentName(fs.name(), hash_hex);
  const auto elements = TorrentPathElements(fs);
  std::vector<FileEntry> out;
  out.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const lt::file_index_t f(static_cast<int>(i));
    // The last field is the length of the safe name, or 0 when that name is "-".
    out.push_back(FileEntry{DefaultFilePath(safe_name, elements[i]), fs.file_size(f),
                            fs.pad_file_at(f), safe_name == "-" ? 0 : safe_name.size()});
  }
  return out;
}

DiskIo::DiskIo(lt::io_context& ioc, DiskIoOptions options)
    : ioc_(ioc), options_(std::move(options)) {}

// Checks queued by a folder callback share this flag and return before they touch the destroyed
// object.
DiskIo::~DiskIo() { alive_->store(false); }

// Null when the index is past the table or its slot is empty. The slot owns the object, so the
// pointer is only borrowed.
TorrentFiles* DiskIo::Files(lt::storage_index_t idx) {
  const auto i = static_cast<std::size_t>(static_cast<std::uint32_t>(idx));
  return i < torrents_.size() ? torrents_[i].files.get() : nullptr;
}

lt::storage_holder DiskIo::new_torrent(lt::storage_params const& p, std::shared_ptr<void> const&) {
  const InfoHash ih = ToInfoHash(p.info_hash);
  auto files =
      std::make_shared<TorrentFiles>(ih, LayOutFiles(p.files, lt::aux::to_hex(p.info_hash)),
                                     p.files.piece_length(), options_.completion);
  lt::storage_index_t idx{0};
  // The index freed last is used first. With no free slot the table grows: three slots in use give
  // the new torrent index 3.
  if (!free_slots_.empty()) {
    idx = free_slots_.back();
    free_slots_.pop_back();
  } else {
    idx = lt::storage_index_t(static_cast<std::uint32_t>(torrents_.size()));
    torrents_.emplace_back();
  }
  // Taken only after the table may have grown, since growth can move the slots and leave an
  // earlier reference dangling.
  auto& slot = torrents_[static_cast<std::uint32_t>(idx)];
  slot.files = files;
  slot.check.reset();
  // A folder set later, from any thread, lets a waiting check go on.
  files->OnDirSet([this, alive = alive_, idx, weak = std::weak_ptr<TorrentFiles>(files)] {
    // The folder may be set by any thread, so the check is queued instead of run in that caller.
    Post([this, alive, idx, weak] {
      if (!alive->load()) return;
      auto f = weak.lock();
      // By now the slot may be empty or hold another torrent; only the same object still in the
      // same slot may run its check.
      if (f && Files(idx) == f.get()) RunCheck(idx);
    });
  });
  // Called once the slot and the folder callback are in place, because the client's hook may set
  // the folder right here. No check is pending yet in that case; async_check_files then finds the
  // folder already set.
  if (options_.on_open) options_.on_open(ih, files);
  // The holder calls remove_torrent for this index when it is destroyed.
  return lt::storage_holder(idx, *this);
}

void DiskIo::remove_torrent(lt::storage_index_t idx) {
  const auto i = static_cast<std::size_t>(static_cast<std::uint32_t>(idx));
  if (i >= torrents_.size() || !torrents_[i].files) return;
  // Detached first, so a folder set later on files that others still hold no longer queues a check
  // here.
  torrents_[i].files->OnDirSet(nullptr);
  torrents_[i].files.reset();
  torrents_[i].check.reset();
  free_slots_.push_back(idx);
}

void DiskIo::async_read(
    lt::storage_index_t storage, lt::peer_request const& r,
    std::function<void(lt::disk_buffer_holder, lt::storage_error const&)> handler,
    lt::disk_job_flags_t) {
  TorrentFiles* files = Files(storage);
  if (!files) {
    Post([h = std::move(handler)] { h(lt::disk_buffer_holder(), NoStorage()); });
    return;
  }
  char* buf = new char[static_cast<std::size_t>(r.length)];
  // The offset is counted across the whole torrent: piece 3 of 262144 bytes with start 16384 reads
  // at 802816. The piece number is widened to 64 bits first, as piece 10000 of that size already
  // lies beyond the range of int.
  const IoResult res =
      files->ReadAt({buf, static_cast<std::size_t>(r.length)},
                    std::int64_t{static_cast<int>(r.piece)} * files->piece_length() + r.start);
  if (!res.ok()) {
    // No holder owns the buffer yet, so the failure path must free it itself.
    delete[] buf;
    Post([h = std::move(handler), err = ToStorageError(res, lt::operation_t::file_read)] {
      h(lt::disk_buffer_holder(), err);
    });
    return;
  }
  // The lambda carries the bare pointer; the holder made when it runs takes over the buffer and
  // gives it back through this object.
  Post([this, h = std::move(handler), buf, len = r.length] {
    h(lt::disk_buffer_holder(*this, buf, len), lt::storage_error());
  });
}

bool DiskIo::async_write(lt::storage_index_t storage, lt::peer_request const& r, char const* buf,
                         std::shared_ptr<lt::disk_observer>,
                         std::function<void(lt::storage_error const&)> handler,
                         lt::disk_job_flags_t) {
  TorrentFiles* files = Files(storage);
  lt::storage_error err;
  if (!files) {
    err = NoStorage();
  } else {
    const IoResult res =
        files->WriteAt({buf, static_cast<std::size_t>(r.length)},
                       std::int64_t{static_cast<int>(r.piece)} * files->piece_length() + r.start);
    if (!res.ok()) err = ToStorageError(res, lt::operation_t::file_write);
    // Told about failed writes too: the running hash must not go on as if the block were on disk.
    HashWritten(storage, r, buf, res.ok());
  }
  Post([h = std::move(handler), err] { h(err); });
  return false;  // never "queue full": every write is done before this returns
}

// Extends the piece's SHA-1 only while blocks arrive without gap or repeat. Blocks at 0 and 16384
// move next to 32768; a block at 49152, or 0 again, breaks the run, and async_hash then reads the
// piece from disk. The caller must have checked that the storage exists.
void DiskIo::HashWritten(lt::storage_index_t storage, const lt::peer_request& r, const char* buf,
                         bool written) {
  Slot& slot = torrents_[static_cast<std::size_t>(static_cast<std::uint32_t>(storage))];
  const int piece = static_cast<int>(r.piece);
  auto it = slot.hashing.find(piece);
  if (it == slot.hashing.end()) it = slot.hashing.emplace(piece, RunningHash{}).first;
  RunningHash& run = it->second;
  // A broken run stays in the map so that later blocks cannot start a new one in the middle of the
  // piece.
  if (run.broken) return;
  if (!written || r.start != run.next) {
    run.broken = true;  // what is on disk may differ from what went by
    return;
  }
  run.sha1.update(buf, r.length);
  run.next += r.length;
}

void DiskIo::async_hash(
    lt::storage_index_t storage, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
    lt::disk_job_flags_t flags,
    std::function<void(lt::piece_index_t, lt::sha1_hash const&, lt::storage_error const&)>
        handler) {
  TorrentFiles* files = Files(storage);
  if (!files) {
    Post([h = std::move(handler), piece] { h(piece, lt::sha1_hash(), NoStorage()); });
    return;
  }
  const int index = static_cast<int>(piece);
  // PieceSize rather than piece_length, since the last piece may be shorter.
  const auto size = static_cast<std::size_t>(files->PieceSize(index));
  Slot& slot = torrents_[static_cast<std::size_t>(static_cast<std::uint32_t>(storage))];
  std::optional<RunningHash> run;
  if (auto it = slot.hashing.find(index); it != slot.hashing.end()) {
    // Taken out whatever the outcome: finishing the hash uses it up, and a later download of the
    // piece must start a new one.
    run = std::move(it->second);
    slot.hashing.erase(it);
  }
  // The running hash serves only if it covers the piece to its last byte and the library wants
  // nothing but v1. Block hashes for v2 need the data itself, so they lead to the read below.
  if (run && !run->broken && run->next == static_cast<int>(size) && v2.empty() &&
      (flags & lt::disk_interface::v1_hash)) {
    Post([h = std::move(handler), piece, v1 = run->sha1.final()] {
      h(piece, v1, lt::storage_error());
    });
    return;
  }
  // One buffer serves every call and only grows, which works because its contents are used up
  // before this method returns.
  if (hash_buf_size_ < size) {
    // Not zero-filled: every byte is read over.
    hash_buf_.reset(new char[size]);
    hash_buf_size_ = size;
  }
  const std::span<char> buf(hash_buf_.get(), size);
  const IoResult res = files->ReadAt(buf, std::int64_t{index} * files->piece_length());
  if (!res.ok()) {
    Post([h = std::move(handler), piece, err = ToStorageError(res, lt::operation_t::file_read)] {
      h(piece, lt::sha1_hash(), err);
    });
    return;
  }
  lt::sha1_hash v1;
  // When v1 is not asked for, the handler receives a zero hash.
  if (flags & lt::disk_interface::v1_hash)
    v1 = lt::hasher(buf.data(), static_cast<int>(buf.size())).final();
  // A piece of 40000 bytes gives blocks of 16384, 16384 and 7232 bytes. Entries of v2 past the end
  // of the piece are left as they came.
  for (std::size_t b = 0; b < static_cast<std::size_t>(v2.size()); ++b) {
    const std::size_t start = b * kBlock;
    if (start >= buf.size()) break;
    const auto len = std::min<std::size_t>(kBlock, buf.size() - start);
    v2[static_cast<std::ptrdiff_t>(b)] =
        lt::hasher256(buf.data() + start, static_cast<int>(len)).final();
  }
  Post([h = std::move(handler), piece, v1] { h(piece, v1, lt::storage_error()); });
}

void DiskIo::async_hash2(
    lt::storage_index_t storage, lt::piece_index_t piece, int offset, lt::disk_job_flags_t,
    std::function<void(lt::piece_index_t, lt::sha256_hash const&, lt::storage_error const&)>
        handler) {
  TorrentFiles* files = Files(storage);
  if (!files) {
    Post([h = std::move(handler), piece] { h(piece, lt::sha256_hash(), NoStorage()); });
    return;
  }
  const int index = static_cast<int>(piece);
  // Cuts the block at the end of the piece: with 40000 bytes and offset 32768, 7232 remain. An
  // offset past the end gives length 0 instead of a negative size.
  const auto len = std::clamp<std::int64_t>(files->PieceSize(index) - offset, 0, kBlock);
  std::vector<char> buf(static_cast<std::size_t>(len));
  const IoResult res = files->ReadAt(buf, std::int64_t{index} * files->piece_length() + offset);
  if (!res.ok()) {
    Post([h = std::move(handler), piece, err = ToStorageError(res, lt::operation_t::file_read)] {
      h(piece, lt::sha256_hash(), err);
    });
    return;
  }
  const lt::sha256_hash hash = lt::hasher256(buf.data(), static_cast<int>(buf.size())).final();
  Post([h = std::move(handler), piece, hash] { h(piece, hash, lt::storage_error()); });
}

void DiskIo::async_move_storage(
    lt::storage_index_t, std::string p, lt::move_flags_t,
    std::function<void(lt::status_t, std::string const&, lt::storage_error const&)> handler) {
  // Folders are set by the fetcher, never moved by the library.
  Post([h = std::move(handler), p = std::move(p)] {
    h(lt::status_t::fatal_disk_error, p,
      lt::storage_error(lt::error_code(ENOTSUP, boost::system::generic_category()),
                        lt::file_index_t(0), lt::operation_t::file_rename));
  });
}

void DiskIo::async_release_files(lt::storage_index_t, std::function<void()> handler) {
  // No handle is ever kept open: nothing to release.
  if (handler) Post(std::move(handler));
}

void DiskIo::async_check_files(
    lt::storage_index_t storage, lt::add_torrent_params const* resume_data,
    lt::aux::vector<std::string, lt::file_index_t>,
    std::function<void(lt::status_t, lt::storage_error const&)> handler) {
  const auto i = static_cast<std::size_t>(static_cast<std::uint32_t>(storage));
  if (i >= torrents_.size() || !torrents_[i].files) {
    Post([h = std::move(handler)] { h(lt::status_t::fatal_disk_error, NoStorage()); });
    return;
  }
  // Parked first, so that RunCheck finds it whether called below or later by the folder callback.
  // Only the pointer to the resume data is kept; it must stay valid until then.
  torrents_[i].check =
      std::make_unique<PendingCheck>(PendingCheck{resume_data, std::move(handler)});
  // Without a folder the library gets no answer yet, and the torrent waits in its checking state.
  if (torrents_[i].files->HasDir()) RunCheck(storage);
}

void DiskIo::RunCheck(lt::storage_index_t idx) {
  auto& slot = torrents_[static_cast<std::uint32_t>(idx)];
  if (!slot.check) return;
  // Moved out of the slot before anything else, so a second call finds no check and the handler is
  // answered once.
  std::unique_ptr<PendingCheck> check = std::move(slot.check);
  auto have = slot.files->CheckCompletion();
  if (!have || !check->resume_data) {
    // The store cannot say (or the library asks for a full re-check):
    // let the library hash what is on disk.
    Post(
        [h = std::move(check->handler)] { h(lt::status_t::need_full_check, lt::storage_error()); });
    return;
  }
  // The library takes the pieces it has from the resume data it handed us;
  // answering from the store fills them in.
  auto* params = const_cast<lt::add_torrent_params*>(check->resume_data);
  // Rebuilt from nothing, so that pieces named in old resume data but not in the store do not
  // count. A store answer of yes, no, yes sets bits 0 and 2.
  params->have_pieces.clear();
  params->have_pieces.resize(static_cast<int>(have->size()), false);
  for (std::size_t p = 0; p < have->size(); ++p) {
    if ((*have)[p]) params->have_pieces.set_bit(lt::piece_index_t(static_cast<int>(p)));
  }
  // Partly downloaded pieces are dropped as well: a piece is either held whole or fetched again.
  params->unfinished_pieces.clear();
  Post([h = std::move(check->handler)] { h(lt::status_t::no_error, lt::storage_error()); });
}

// Reads, writes and hashes end within their own calls, so no file work is left to wait for.
void DiskIo::async_stop_torrent(lt::storage_index_t, std::function<void()> handler) {
  if (handler) Post(std::move(handler));
}

// Refused, with the asked name handed back: file paths come from LayOutFiles and the folder, not
// from the library.
void DiskIo::async_rename_file(
    lt::storage_index_t, lt::file_index_t index, std::string name,
    std::function<void(std::string const&, lt::file_index_t, lt::storage_error const&)> handler) {
  Post([h = std::move(handler), index, name = std::move(name)] {
    h(name, index,
      lt::storage_error(lt::error_code(ENOTSUP, boost::system::generic_category()), index,
                        lt::operation_t::file_rename));
  });
}

void DiskIo::async_delete_files(lt::storage_index_t, lt::remove_flags_t,
                                std::function<void(lt::storage_error const&)> handler) {
  // The engine removes a task's files itself.
  Post([h = std::move(handler)] { h(lt::storage_error()); });
}

void DiskIo::async_set_file_priority(
    lt::storage_index_t, lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
    std::function<void(lt::storage_error const&,
                       lt::aux::vector<lt::download_priority_t, lt::file_index_t>)>
        handler) {
  // The priorities go back unchanged as accepted; the lambda is mutable so that it can move them
  // out of its capture.
  Post([h = std::move(handler), prio = std::move(prio)]() mutable {
    h(lt::storage_error(), std::move(prio));
  });
}

void DiskIo::async_clear_piece(lt::storage_index_t storage, lt::piece_index_t index,
                               std::function<void(lt::piece_index_t)> handler) {
  // The piece failed its hash and comes again from the start.
  if (Files(storage)) {
    // Otherwise the old run would still expect a later offset, and the new block 0 would break it.
    torrents_[static_cast<std::size_t>(static_cast<std::uint32_t>(storage))].hashing.erase(
        static_cast<int>(index));
  }
  Post([h = std::move(handler), index] { h(index); });
}

void DiskIo::abort(bool) {
  // Cleared first, so that checks already queued do nothing when they run. Pending checks are then
  // dropped without calling their handlers, while the files stay in their slots.
  alive_->store(false);
  for (auto& slot : torrents_) {
    if (slot.files) slot.files->OnDirSet(nullptr);
    slot.check.reset();
  }
}

}  // namespace norvane::protocol::bt
