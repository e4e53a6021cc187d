// PieceCompletion: the persistent record of which pieces of which torrent
// passed their hash check, one flag per (info-hash, piece index). The file
// store keeps it in ".torrent.bolt.db" (LMDB, one file) so a restart trusts
// what was verified before; the memory store stands in when that file
// cannot be opened.
//
// Both stores are safe from any thread; each operation is atomic with
// respect to the others (LMDB transactions; MemPieceCompletion's mu_ guards
// its map).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "norvane/base/error.h"

typedef struct MDB_env MDB_env;

namespace norvane::protocol::bt {

inline constexpr std::string_view kPieceCompletionFile = ".torrent.bolt.db";

// The 20 bytes of a torrent's v1 info-hash.
using InfoHash = std::string;

struct PieceFlag {
  int piece = 0;
  bool complete = false;
};

class PieceCompletion {
 public:
  virtual ~PieceCompletion() = default;
  // The stored flag of every piece 0…num_pieces-1 in one read; pieces
  // never recorded are false.
  [[nodiscard]] virtual Result<std::vector<bool>> Load(const InfoHash& ih, int num_pieces) = 0;
  // Records several flags of one torrent in one durable step.
  [[nodiscard]] virtual Status Store(const InfoHash& ih, std::span<const PieceFlag> flags) = 0;
  [[nodiscard]] virtual Status Close() = 0;
};

class MemPieceCompletion : public PieceCompletion {
 public:
  Result<std::vector<bool>> Load(const InfoHash& ih, int num_pieces) override;
  Status Store(const InfoHash& ih, std::span<const PieceFlag> flags) override;
  Status Close() override { return Ok(); }

 private:
  std::mutex mu_;
  std::map<std::pair<InfoHash, int>, bool> flags_;  // guarded by mu_
};

class LmdbPieceCompletion : public PieceCompletion {
 public:
  // Opens or creates the store file `path` (mode 0600).
  [[nodiscard]] static Result<std::unique_ptr<LmdbPieceCompletion>> Open(const std::string& path);
  ~LmdbPieceCompletion() override;
  LmdbPieceCompletion(const LmdbPieceCompletion&) = delete;
  LmdbPieceCompletion& operator=(const LmdbPieceCompletion&) = delete;

  Result<std::vector<bool>> Load(const InfoHash& ih, int num_pieces) override;
  Status Store(const InfoHash& ih, std::span<const PieceFlag> flags) override;
  Status Close() override;

 private:
  explicit LmdbPieceCompletion(MDB_env* env) : env_(env) {}
  Status Grow();

  std::mutex mu_;  // guards env_ against Close and map growth
  MDB_env* env_;
};

// The store in `dir` ("" = the working directory), or the memory store when
// the file cannot be opened; `fallback_reason` then says why.
std::shared_ptr<PieceCompletion> OpenPieceCompletion(const std::string& dir,
                                                     std::string* fallback_reason = nullptr);

}  // namespace norvane::protocol::bt
