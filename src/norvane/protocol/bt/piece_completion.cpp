/*
 * Remembers which pieces of each torrent are complete, either in a map that lives as long as its
 * object or in an LMDB file that outlasts the process. OpenPieceCompletion tries the file and
 * falls back to the map. In both stores Load reports a piece with no record as incomplete, and a
 * mutex serialises the calls.
 */
#include "norvane/protocol/bt/piece_completion.h"

#include <lmdb.h>

#include <cstring>

namespace norvane::protocol::bt {
namespace {

Error LmdbError(std::string_view what, int rc) {
  return Error{ErrorKind::kIo, std::string(what) + ": " + mdb_strerror(rc)};
}

// Keys sort by torrent, then by piece: 20 bytes of hash, 4 big-endian.
std::string Key(const InfoHash& ih, int piece) {
  // LMDB compares keys byte by byte, so the high byte must come first: piece 255 ends in 0, 0, 0,
  // 255 and sorts before 258, which ends in 0, 0, 1, 2.
  std::string k = ih;
  const auto p = static_cast<std::uint32_t>(piece);
  k.push_back(static_cast<char>(p >> 24));
  k.push_back(static_cast<char>(p >> 16));
  k.push_back(static_cast<char>(p >> 8));
  k.push_back(static_cast<char>(p));
  return k;
}

// Reading unsigned bytes keeps values from 128 up from being sign-extended into the higher bits.
int PieceOf(const MDB_val& key, std::size_t prefix) {
  const auto* b = static_cast<const unsigned char*>(key.mv_data) + prefix;
  return static_cast<int>((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                          (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]});
}

}  // namespace

Result<std::vector<bool>> MemPieceCompletion::Load(const InfoHash& ih, int num_pieces) {
  std::vector<bool> out(static_cast<std::size_t>(std::max(num_pieces, 0)), false);
  std::lock_guard lk(mu_);
  // The map orders by hash and then piece, so the torrent's records are contiguous and the walk
  // stops at the next hash.
  for (auto it = flags_.lower_bound({ih, 0}); it != flags_.end() && it->first.first == ih; ++it) {
    if (it->first.second < num_pieces) out[static_cast<std::size_t>(it->first.second)] = it->second;
  }
  return out;
}

Status MemPieceCompletion::Store(const InfoHash& ih, std::span<const PieceFlag> flags) {
  std::lock_guard lk(mu_);
  for (const auto& f : flags) flags_[{ih, f.piece}] = f.complete;
  return Ok();
}

Result<std::unique_ptr<LmdbPieceCompletion>> LmdbPieceCompletion::Open(const std::string& path) {
  MDB_env* env = nullptr;
  int rc = mdb_env_create(&env);
  // The map size caps how large the store can get. It starts at 16 MiB, and Grow doubles it when a
  // write runs out of room.
  if (rc == 0) rc = mdb_env_set_mapsize(env, std::size_t{16} << 20);
  // MDB_NOSUBDIR makes path the data file itself instead of a directory; MDB_NOTLS ties reader
  // slots to transactions, not threads.
  if (rc == 0) rc = mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0600);
  if (rc != 0) {
    // LMDB requires the handle to be closed even when opening it failed.
    if (env) mdb_env_close(env);
    return std::unexpected(LmdbError("open piece completion store " + path, rc));
  }
  return std::unique_ptr<LmdbPieceCompletion>(new LmdbPieceCompletion(env));
}

LmdbPieceCompletion::~LmdbPieceCompletion() { (void)Close(); }

// Taking mu_ waits for a running Load or Store. Clearing env_ makes a second Close, such as the
// destructor's, do nothing, and later calls fail with kUnavailable.
Status LmdbPieceCompletion::Close() {
  std::lock_guard lk(mu_);
  if (env_) mdb_env_close(env_);
  env_ = nullptr;
  return Ok();
}

Result<std::vector<bool>> LmdbPieceCompletion::Load(const InfoHash& ih, int num_pieces) {
  std::vector<bool> out(static_cast<std::size_t>(std::max(num_pieces, 0)), false);
  std::lock_guard lk(mu_);
  if (!env_) return Fail("piece completion store closed", ErrorKind::kUnavailable);
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) return std::unexpected(LmdbError("read piece completion", rc));
  MDB_dbi dbi = 0;
  MDB_cursor* cur = nullptr;
  rc = mdb_dbi_open(txn, nullptr, 0, &dbi);
  if (rc == 0) rc = mdb_cursor_open(txn, dbi, &cur);
  if (rc == 0) {
    std::string start = Key(ih, 0);
    MDB_val k{start.size(), start.data()};
    MDB_val v{};
    // MDB_SET_RANGE lands on the first key at or after piece 0, so the torrent need not have a
    // record for that piece. Running out of keys ends the loop and leaves rc at 0, so an unknown
    // torrent loads as all false.
    for (int r = mdb_cursor_get(cur, &k, &v, MDB_SET_RANGE); r == 0;
         r = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
      if (k.mv_size != ih.size() + 4 || std::memcmp(k.mv_data, ih.data(), ih.size()) != 0) break;
      const int piece = PieceOf(k, ih.size());
      if (piece >= 0 && piece < num_pieces && v.mv_size == 1) {
        out[static_cast<std::size_t>(piece)] = *static_cast<const char*>(v.mv_data) != 0;
      }
    }
    mdb_cursor_close(cur);
  }
  // Nothing was written, so aborting merely ends the read snapshot, on success and failure alike.
  mdb_txn_abort(txn);
  if (rc != 0) return std::unexpected(LmdbError("read piece completion", rc));
  return out;
}

// LMDB allows resizing only while this process has no active transaction. Store calls this with
// mu_ held and its own transaction already ended.
Status LmdbPieceCompletion::Grow() {
  MDB_envinfo info{};
  mdb_env_info(env_, &info);
  const int rc = mdb_env_set_mapsize(env_, info.me_mapsize * 2);
  if (rc != 0) return std::unexpected(LmdbError("grow piece completion store", rc));
  return Ok();
}

Status LmdbPieceCompletion::Store(const InfoHash& ih, std::span<const PieceFlag> flags) {
  if (flags.empty()) return Ok();
  std::lock_guard lk(mu_);
  if (!env_) return Fail("piece completion store closed", ErrorKind::kUnavailable);
  // Each attempt writes the whole batch in a new transaction, since a full map discards everything
  // from the previous one. The flags of one call are therefore stored together or not at all.
  for (int attempt = 0; attempt < 8; ++attempt) {
    MDB_txn* txn = nullptr;
    int rc = mdb_txn_begin(env_, nullptr, 0, &txn);
    if (rc != 0) return std::unexpected(LmdbError("write piece completion", rc));
    MDB_dbi dbi = 0;
    rc = mdb_dbi_open(txn, nullptr, 0, &dbi);
    for (std::size_t i = 0; rc == 0 && i < flags.size(); ++i) {
      std::string key = Key(ih, flags[i].piece);
      char byte = flags[i].complete ? 1 : 0;
      MDB_val k{key.size(), key.data()};
      MDB_val v{1, &byte};
      rc = mdb_put(txn, dbi, &k, &v, 0);
    }
    if (rc == 0) {
      // A commit frees the transaction even when it fails, so it must not be aborted afterwards.
      // MDB_MAP_FULL can come from here as well as from mdb_put.
      rc = mdb_txn_commit(txn);
    } else {
      mdb_txn_abort(txn);
    }
    if (rc == MDB_MAP_FULL) {
      if (auto st = Grow(); !st) return st;
      continue;
    }
    if (rc != 0) return std::unexpected(LmdbError("write piece completion", rc));
    return Ok();
  }
  return Fail("write piece completion: the store keeps filling up", ErrorKind::kIo);
}

std::shared_ptr<PieceCompletion> OpenPieceCompletion(const std::string& dir,
                                                     std::string* fallback_reason) {
  const std::string path =
      (dir.empty() ? std::string() : dir + "/") + std::string(kPieceCompletionFile);
  auto store = LmdbPieceCompletion::Open(path);
  if (store) return std::shared_ptr<PieceCompletion>(std::move(*store));
  // Failing to open the file is not an error for the caller: the reason is handed over if asked
  // for, and completion is then kept in memory only.
  if (fallback_reason) *fallback_reason = store.error().message;
  return std::make_shared<MemPieceCompletion>();
}

}  // namespace norvane::protocol::bt
