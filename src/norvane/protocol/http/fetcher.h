// HttpFetcher: downloads one file over HTTP or HTTPS. Resolve probes the
// server once for range support, size, modification time and name; Start
// splits the file into one chunk per connection (once; the split is kept
// across pauses and restarts) and fetches all chunks in parallel, each
// written in place into the target file, which is sized in full first.
//
// What the engine may rely on:
//  - Wait blocks until the transfer ends: ok when every byte is written, the
//    error otherwise. Pause does not end it; the result of a later Start is
//    what it returns. Close does what Pause does and then ends a pending or
//    later Wait with an error of kind kCancelled ("fetcher closed"), so a
//    watcher never outlives a deleted task or a closing engine.
//  - Only Resolve writes the meta's resource (Res); Create sets Opts. Start,
//    the transfer and Pause never assign meta fields, because the engine
//    reads the meta from other threads.
//  - A failed attempt of a chunk is retried after a pause, without limit
//    while any chunk is healthy or finished, at most 3 times once all are
//    failing. A write to the file that fails (a full disk) fails the task at
//    once with the system's error text: retrying cannot mend it.
//  - Every answer to a range request must carry the size, ETag and
//    Last-Modified the probe saw (those it states at all): a file replaced
//    on the server, say between a pause and the next Start, ends the run at
//    once with an error of kind kFileChanged, and nothing of the new
//    version is written next to the parts of the old one.
//  - A server that answered the probe with a range but answers chunk
//    requests with the whole file (200, the full length) twice in a row is
//    taken at its word: the run goes on over one connection without
//    ranges, writing the file again from its first byte.
//  - Once bytes are in the file, a part whose link is refused (403, 404,
//    410) or answered with an error page where data was due ends the run
//    at once with an error of kind kLinkExpired; every part keeps its
//    offset, so a Start with a fresh link (see CheckLink) continues them.
//
// Threads: the engine calls the methods one at a time, except GetProgress,
// Wait and Data (the manager's Store), which may run on other threads at
// any time. The download itself runs on one transfer thread per running
// task (see Transfer). mu_ guards the identity of chunks_ (it is replaced
// only while no transfer runs) and transfer_; each chunk's Downloaded is
// atomic. done_mu_ guards the completion slot.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "norvane/controller/controller.h"
#include "norvane/fetcher/fetcher.h"
#include "norvane/protocol/http/chunk.h"
#include "norvane/protocol/http/probe.h"
#include "norvane/protocol/http/records.h"
#include "norvane/protocol/http/transfer.h"

namespace norvane::protocol::http {

class HttpFetcher : public fetcher::Fetcher, public fetcher::Limitable, public fetcher::Relinkable {
 public:
  HttpFetcher();
  // Rebuilt after a restart: the task's meta and the chunks it stored.
  HttpFetcher(std::shared_ptr<fetcher::FetcherMeta> meta, std::vector<Chunk> chunks);
  ~HttpFetcher() override;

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
  void SetLimit(std::int64_t bytes_per_second) override { limiter_->SetRate(bytes_per_second); }
  // Probes req once: its size and range support must be the resource's.
  [[nodiscard]] Status CheckLink(const base::Request& req) override;

  // The chunk list as stored between runs.
  FetcherData Data() const;

  // Time limits; set before Start (tests shorten them).
  void SetTuning(const Tuning& tuning) { tuning_ = tuning; }
  const Config& config() const { return config_; }

 private:
  // One probe request for req (its extra already parsed), read.
  [[nodiscard]] Result<ProbeResult> probe(const base::Request& req) const;
  void Post(Status result);
  void StopTransfer();

  std::shared_ptr<controller::Controller> ctl_;
  Config config_;
  Tuning tuning_;
  std::shared_ptr<fetcher::FetcherMeta> meta_;
  std::int64_t connections_ = 0;  // settled by Create
  // The task's own speed limit, shared with the running transfer.
  std::shared_ptr<util::RateLimiter> limiter_ = std::make_shared<util::RateLimiter>();

  mutable std::mutex mu_;
  std::vector<LiveChunk> chunks_;       // guarded by mu_ (the vector, not the counts)
  std::unique_ptr<Transfer> transfer_;  // guarded by mu_
  // The file's version as the last probe saw it. Not stored between runs:
  // a restored task knows the Last-Modified time of its meta only.
  Validators validators_;

  std::mutex done_mu_;
  std::condition_variable done_cv_;
  std::deque<Status> done_;  // guarded by done_mu_
  bool closed_ = false;      // guarded by done_mu_
};

}  // namespace norvane::protocol::http
