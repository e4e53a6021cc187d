/*
 * Downloads one HTTP resource into one file. Resolve probes the link and records size, range
 * support, name and validators; Create settles the number of connections; Start opens the file and
 * hands a plan and the chunk list to a Transfer. The chunk counters stay here, so a stopped
 * download goes on from them, and Data gives them out for storing. The outcome comes back through
 * Post into a queue that Wait empties. mu_ guards the transfer and the chunks, done_mu_ the queue
 * and the closed flag.
 */
#include "norvane/protocol/http/fetcher.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "norvane/protocol/http/probe.h"
#include "norvane/protocol/http/probe_request.h"
#include "norvane/protocol/http/request_builder.h"

namespace norvane::protocol::http {
namespace {

// The vector gets its full size first and is filled in place, so no element has to be moved.
// Relaxed stores are enough because no other thread can see the list yet.
std::vector<LiveChunk> ToLive(const std::vector<Chunk>& chunks) {
  std::vector<LiveChunk> live(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    live[i].Begin = chunks[i].Begin;
    live[i].End = chunks[i].End;
    live[i].Downloaded.store(chunks[i].Downloaded, std::memory_order_relaxed);
  }
  return live;
}

}  // namespace

HttpFetcher::HttpFetcher() : meta_(std::make_shared<fetcher::FetcherMeta>()) {}

HttpFetcher::HttpFetcher(std::shared_ptr<fetcher::FetcherMeta> meta, std::vector<Chunk> chunks)
    : meta_(meta ? std::move(meta) : std::make_shared<fetcher::FetcherMeta>()),
      chunks_(ToLive(chunks)) {
  // Of the validators, only the modification time can be recovered from the stored file record.
  if (meta_->Res && !meta_->Res->Files.empty()) validators_.modified = meta_->Res->Files[0].Ctime;
}

// The transfer works on chunks_ and calls back into this object, so it has to end before the
// members go away.
HttpFetcher::~HttpFetcher() { StopTransfer(); }

void HttpFetcher::Setup(std::shared_ptr<controller::Controller> ctl) {
  ctl_ = std::move(ctl);
  if (!meta_) meta_ = std::make_shared<fetcher::FetcherMeta>();
  // Without a controller, config_ keeps the values it had.
  if (ctl_) ctl_->GetConfig(config_);
}

// Callers run ParseReqExtra first, so that the extra can be read as a ReqExtra here. It changes no
// member, which lets CheckLink refuse a link without side effects.
Result<ProbeResult> HttpFetcher::probe(const base::Request& req) const {
  auto prepared = BuildRequest(req, req.Extra.As<ReqExtra>(), config_);
  if (!prepared) return std::unexpected(prepared.error());
  const ClientSettings client{ctl_ ? ctl_->GetProxy(req.Proxy) : std::nullopt, req.SkipVerifyCert,
                              tuning_.connect_timeout};
  auto answer = SendProbe(*prepared, client, tuning_.probe_timeout);
  if (!answer) return std::unexpected(answer.error());
  return ReadProbe(answer->status, "", answer->headers, req.URL);
}

Status HttpFetcher::Resolve(const base::Request& request) {
  base::Request req = request;
  if (auto st = base::ParseReqExtra<ReqExtra>(req); !st) return st;
  // Recorded before the probe: if that fails, the new request stays in the meta while Res and the
  // validators keep their earlier values.
  meta_->Req = req;
  auto probe = this->probe(req);
  if (!probe) return std::unexpected(probe.error());

  base::Resource res;
  res.Range = probe->Range;
  res.Size = probe->Size;
  base::FileInfo file;
  // The name is already kept inside the target folder; a URL whose host
  // is unusable as a name too still needs some name.
  file.Name = probe->Name.empty() ? "download" : probe->Name;
  file.Size = probe->Size;
  file.Ctime = probe->Ctime;
  res.Files = json::List<base::FileInfo>{std::move(file)};
  meta_->Res = std::move(res);
  validators_ = Validators{probe->ETag, probe->Ctime};
  return Ok();
}

// Compares a replacement link with the resolved resource. A link of equal size that has lost range
// support is refused too, since parts cannot go on from an offset without it. On failure the
// validators stay as they were, and the request in the meta is not touched in either case.
Status HttpFetcher::CheckLink(const base::Request& request) {
  if (!meta_->Res) return Fail("the resource is not resolved", ErrorKind::kInvalidArgument);
  base::Request req = request;
  if (auto st = base::ParseReqExtra<ReqExtra>(req); !st) return st;
  auto probe = this->probe(req);
  if (!probe) return std::unexpected(probe.error());
  // The parts go on from their offsets, so anything but the same bytes at
  // the same places would stitch two files into one.
  const base::Resource& res = *meta_->Res;
  if (probe->Size != res.Size || probe->Range != res.Range) {
    return Fail("the new link serves another file: " + std::to_string(probe->Size) + " bytes" +
                    (probe->Range ? "" : " without ranges") + ", expected " +
                    std::to_string(res.Size),
                ErrorKind::kFileChanged);
  }
  // Another host may name the same file by other validators; the parts
  // continue against what this link says.
  validators_ = Validators{probe->ETag, probe->Ctime};
  return Ok();
}

Status HttpFetcher::Create(const base::Options& opts) {
  meta_->Opts = opts;
  if (auto st = base::ParseOptsExtra<OptsExtra>(meta_->Opts); !st) return st;
  OptsExtra extra;
  if (const auto* e = meta_->Opts.Extra.As<OptsExtra>()) extra = *e;
  // The options win, then the configuration, then 1: with 0 in the options and 16 configured, 16
  // is used.
  if (extra.Connections <= 0) extra.Connections = config_.Connections > 0 ? config_.Connections : 1;
  connections_ = extra.Connections;
  // Written back so that the stored options show the count in use, not the one left open.
  meta_->Opts.Extra = Extra::Of(extra);
  return Ok();
}

// Does nothing while a transfer is running. Request and headers are checked before the file is
// touched, and the new transfer is created last, so an error on the way leaves none behind.
Status HttpFetcher::Start() {
  {
    // Declared outside the locked block so that a finished transfer is destroyed after mu_ is
    // released; its destructor waits for a thread, which would hold up GetProgress and Data.
    std::unique_ptr<Transfer> ended;
    {
      std::lock_guard lk(mu_);
      if (transfer_ && !transfer_->Finished()) return Ok();  // already running
      ended = std::move(transfer_);
    }
  }
  if (!meta_->Res) return Fail("the resource is not resolved", ErrorKind::kInvalidArgument);
  const base::Resource& res = *meta_->Res;
  const std::string path = meta_->SingleFilepath();

  base::Request req = meta_->Req;  // decoded in a copy: the meta stays as the engine sees it
  if (auto st = base::ParseReqExtra<ReqExtra>(req); !st) return st;
  auto prepared = BuildRequest(req, req.Extra.As<ReqExtra>(), config_);
  if (!prepared) return std::unexpected(prepared.error());
  // Built only to check the headers: a bad one is reported here, before a file is created for it.
  if (auto lines = BuildHeaderLines(*prepared, std::nullopt); !lines)
    return std::unexpected(lines.error());

  controller::File file;
  bool missing = false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // Opened without truncation, because the file may hold parts written earlier. O_CLOEXEC keeps
    // child processes from inheriting it.
    file = controller::File(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!file.valid()) return Fail("open " + path + ": " + std::strerror(errno), ErrorKind::kIo);
  } else if (errno == ENOENT) {
    // Only ENOENT proves that the file is gone. After any other error it may still exist, so Start
    // fails and the counters are kept.
    missing = true;
    auto touched = ctl_ ? ctl_->Touch(path, res.Size)
                        : controller::DefaultFileController().Touch(path, res.Size);
    if (!touched) return std::unexpected(touched.error());
    file = std::move(*touched);
  } else {
    return Fail("stat " + path + ": " + std::strerror(errno), ErrorKind::kIo);
  }

  std::int64_t connections = connections_;
  // The same fallback as in Create, for when connections_ holds no positive count.
  if (connections <= 0) connections = config_.Connections > 0 ? config_.Connections : 1;

  TransferPlan plan;
  plan.request = std::move(*prepared);
  plan.client = ClientSettings{ctl_ ? ctl_->GetProxy(req.Proxy) : std::nullopt, req.SkipVerifyCert,
                               tuning_.connect_timeout};
  plan.range = res.Range;
  plan.size = res.Size;
  plan.path = path;
  plan.file = std::move(file);
  if (config_.UseServerCtime && !res.Files.empty()) plan.ctime = res.Files[0].Ctime;
  plan.validators = validators_;
  plan.tuning = tuning_;
  // The engine's limit is process-wide and outlives every transfer.
  plan.limiters = {limiter_, std::shared_ptr<util::RateLimiter>(std::shared_ptr<void>(),
                                                                &util::GlobalDownloadLimiter())};

  // Held until the transfer is in place, so that GetProgress and Data never read a half-built
  // list. A result posted meanwhile cannot deadlock, as Post takes done_mu_ only.
  std::lock_guard lk(mu_);
  // A list that is already there, restored or left by an earlier Start, keeps its split even if
  // the connection count has changed: its counters describe bytes at those places in the file. A
  // chunk 0-61 with 10 bytes written goes on at byte 10.
  if (chunks_.empty()) {
    chunks_ = ToLive(SplitChunk(res.Range, res.Size, connections));
  } else if (missing) {
    // The file went away while the task stood still: what the chunks had
    // written went with it.
    for (auto& c : chunks_) c.Downloaded.store(0, std::memory_order_relaxed);
  }
  transfer_ = std::make_unique<Transfer>(std::move(plan), chunks_,
                                         [this](Status result) { Post(std::move(result)); });
  return Ok();
}

// The transfer is taken out under the lock and destroyed after it, so progress can still be read
// during the wait. With no transfer this does nothing, which makes repeated calls harmless.
void HttpFetcher::StopTransfer() {
  std::unique_ptr<Transfer> running;
  {
    std::lock_guard lk(mu_);
    running = std::move(transfer_);
  }
  running.reset();  // cancels, waits for the transfer thread, closes the file
}

// The chunks and their counters stay, so a later Start goes on from them.
Status HttpFetcher::Pause() {
  StopTransfer();
  return Ok();
}

Status HttpFetcher::Close() {
  // Stopped first, so that whatever the transfer posts while ending is queued before the closed
  // flag is set.
  StopTransfer();
  {
    std::lock_guard lk(done_mu_);
    // Set under the lock: otherwise Wait could test the flag, miss the notification and sleep on.
    closed_ = true;
  }
  done_cv_.notify_all();
  return Ok();
}

// Returns an empty record with no live figures. The type is qualified because inside the class the
// plain name means this method.
json::Json HttpFetcher::Stats() { return json::Encode(http::Stats{}); }

fetcher::Progress HttpFetcher::GetProgress() {
  std::lock_guard lk(mu_);
  if (chunks_.empty()) return {};
  std::int64_t sum = 0;
  // Workers may be adding to the counters meanwhile, so the sum can mix slightly different
  // moments. Chunks with 10 and 38 bytes written give 48.
  for (const auto& c : chunks_) sum += c.Downloaded.load(std::memory_order_relaxed);
  return {sum};
}

FetcherData HttpFetcher::Data() const {
  FetcherData data;
  std::lock_guard lk(mu_);
  for (const auto& c : chunks_) {
    // Only the three stored fields are filled in; the retry state keeps its defaults.
    data.Chunks.push_back(Chunk{c.Begin, c.End, c.Downloaded.load(std::memory_order_relaxed)});
  }
  return data;
}

// Results are queued, so one that arrives before anybody waits is not lost.
void HttpFetcher::Post(Status result) {
  {
    std::lock_guard lk(done_mu_);
    done_.push_back(std::move(result));
  }
  done_cv_.notify_all();
}

Status HttpFetcher::Wait() {
  std::unique_lock lk(done_mu_);
  done_cv_.wait(lk, [&] { return !done_.empty() || closed_; });
  // Looked at before the closed flag, so a result posted before Close is still delivered. Each
  // result goes to one caller; once the queue is empty, a closed fetcher answers with the
  // cancelled error at once.
  if (!done_.empty()) {
    Status result = std::move(done_.front());
    done_.pop_front();
    return result;
  }
  return Fail("fetcher closed", ErrorKind::kCancelled);
}

}  // namespace norvane::protocol::http
