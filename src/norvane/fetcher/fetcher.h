// The contracts every protocol implements: FetcherManager (one per
// protocol, a factory registered with the engine) and Fetcher (one per task,
// the worker). Uploader is the optional contract of a fetcher that seeds.
// A fetcher's methods are called by the engine's threads one at a time per
// task, except Progress and Wait, which may run beside the others.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "norvane/base/json_codec.h"
#include "norvane/fetcher/fetcher_meta.h"
#include "norvane/fetcher/scheme_filter.h"

namespace norvane::controller {
class Controller;
}

namespace norvane::fetcher {

// Byte counts, one per unit of work of the fetcher's choosing.
using Progress = std::vector<std::int64_t>;
inline std::int64_t TotalDownloaded(const Progress& p) {
  return std::accumulate(p.begin(), p.end(), std::int64_t{0});
}

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  [[nodiscard]] virtual Status Close() = 0;
  [[nodiscard]] virtual Status Create(const base::Options& opts) = 0;
  virtual std::shared_ptr<FetcherMeta> Meta() = 0;
  [[nodiscard]] virtual Status Pause() = 0;
  virtual Progress GetProgress() = 0;
  [[nodiscard]] virtual Status Resolve(const base::Request& req) = 0;
  virtual void Setup(std::shared_ptr<controller::Controller> ctl) = 0;
  [[nodiscard]] virtual Status Start() = 0;
  virtual json::Json Stats() = 0;
  // Blocks until every selected byte is written (ok) or the transfer failed.
  // A pause does not end the wait.
  [[nodiscard]] virtual Status Wait() = 0;
};

class Uploader {
 public:
  virtual ~Uploader() = default;
  [[nodiscard]] virtual Status Upload() = 0;
  virtual std::int64_t UploadedBytes() = 0;
  [[nodiscard]] virtual Status WaitUpload() = 0;
};

// The optional contract of a fetcher whose Resolve, Start or Upload can
// wait without bound (a magnet link waits for a peer to send its metadata).
// Interrupt ends such a wait at once with an error of kind kCancelled. The
// engine calls it outside the task's line of work, when the task is paused
// or deleted (and so when the engine closes), so that the pause or delete
// need not wait for the wait. Safe from any thread; harmless when nothing
// waits.
class Interruptible {
 public:
  virtual ~Interruptible() = default;
  virtual void Interrupt() = 0;
};

// A fetcher whose download speed the user can cap. SetLimit takes bytes per
// second (0: none) and applies to a running download within a second. Safe
// from any thread.
class Limitable {
 public:
  virtual ~Limitable() = default;
  virtual void SetLimit(std::int64_t bytes_per_second) = 0;
};

// A fetcher whose download can go on from another address of the same
// file (a drive's fresh link for an expired one). CheckLink asks that
// address, without touching the file or the meta, whether it serves the
// resource being downloaded: an error of kind kFileChanged when its size (or
// its range support) differs, the transport's error when it cannot be
// asked. The engine then puts the request into the meta and starts again;
// every part continues where it stopped. Called on the engine's background
// threads, never beside Start or Pause.
class Relinkable {
 public:
  virtual ~Relinkable() = default;
  [[nodiscard]] virtual Status CheckLink(const base::Request& req) = 0;
};

// Rebuilds a fetcher after a restart from its meta and the state it stored;
// none makes the engine Build a fresh one.
using RestoreBuilder = std::function<std::shared_ptr<Fetcher>(std::shared_ptr<FetcherMeta> meta,
                                                              const json::Json& state)>;

class FetcherManager {
 public:
  virtual ~FetcherManager() = default;
  virtual bool AutoRename() = 0;
  virtual std::shared_ptr<Fetcher> Build() = 0;
  [[nodiscard]] virtual Status Close() = 0;
  virtual json::Json DefaultConfig() = 0;
  virtual std::vector<SchemeFilter> Filters() = 0;
  virtual std::string Name() = 0;
  virtual std::string ParseName(std::string_view url) = 0;
  // None when the protocol keeps no state across restarts.
  virtual std::optional<RestoreBuilder> Restore() = 0;
  // The state written to the store at every save of the task.
  [[nodiscard]] virtual Result<json::Json> Store(Fetcher& fetcher) = 0;
};

}  // namespace norvane::fetcher
