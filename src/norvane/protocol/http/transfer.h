// Transfer: one run of a task's download, from Start until it ends or is
// paused. Every chunk has its own libcurl easy handle and connection, and
// one thread drives them all through a multi handle and epoll, so the cost
// of a task does not grow in threads with its connection count. Each
// connection gathers what it receives in a stage of its own and writes it
// into the target file at the chunk's offset with one positional write per
// stageful; chunks never overlap, so no lock is taken. Buffers are made
// once per connection and run, never per read.
//
// Threads: the constructor starts the transfer thread; it alone touches the
// easy handles, the file and each chunk's Downloaded (atomic, so Progress
// and Store may read it from anywhere). Cancel and the destructor run on
// the owner's thread; they stop the transfer thread and wait for it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "norvane/base/error.h"
#include "norvane/base/time.h"
#include "norvane/controller/file.h"
#include "norvane/protocol/http/curl_client.h"
#include "norvane/protocol/http/request_builder.h"
#include "norvane/util/rate_limiter.h"

namespace norvane::protocol::http {

// A chunk as the running transfer shares it: the range never changes once
// the chunk list is made; Downloaded counts the bytes that are in the file
// and is written by the transfer thread only.
struct LiveChunk {
  std::int64_t Begin = 0;
  std::int64_t End = 0;
  std::atomic<std::int64_t> Downloaded{0};

  std::int64_t remain() const {
    return End - Begin + 1 - Downloaded.load(std::memory_order_relaxed);
  }
};

// Time limits and pauses of a transfer; tests shorten them.
struct Tuning {
  // An attempt that receives nothing for this long fails (and is retried).
  std::chrono::milliseconds read_inactivity{15000};
  std::chrono::milliseconds connect_timeout{15000};
  // Pause between a failed attempt and the next one.
  std::chrono::milliseconds retry_delay{1000};
  // The whole probe exchange, headers included.
  std::chrono::milliseconds probe_timeout{60000};
  // Counted retries a chunk makes while every chunk is failing.
  int max_retries = 3;
};

// What identifies the version of the file the parts were fetched from, as
// the probe saw it; an answer that states others comes from another file.
struct Validators {
  std::string etag;              // "" when unknown
  std::optional<Time> modified;  // Last-Modified
};

struct TransferPlan {
  PreparedRequest request;
  ClientSettings client;
  bool range = false;         // the server serves byte ranges
  std::int64_t size = 0;      // with ranges: the size the probe found
  std::string path;           // the target file, for error texts
  controller::File file;      // open read-write; closed when the run ends
  std::optional<Time> ctime;  // stamped on the file at the end when set
  Validators validators;      // with ranges: what every answer must match
  Tuning tuning;
  // Every byte received is charged to each of these (the task's own limit,
  // the engine's); a connection that overdrew waits until all are paid.
  std::vector<std::shared_ptr<util::RateLimiter>> limiters;
};

class Transfer {
 public:
  // Called on the transfer thread when the run ends by itself, after the
  // file is closed, with the run's result; never after Cancel.
  using OnFinish = std::function<void(Status)>;

  // Starts the run at once. chunks must outlive the transfer and keep its
  // size and ranges while it runs.
  Transfer(TransferPlan plan, std::vector<LiveChunk>& chunks, OnFinish on_finish);
  // Cancels and waits.
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Stops every connection and waits for the transfer thread to end; the
  // file is closed when this returns. Safe to call twice.
  void Cancel();

  // True once the run has ended by itself (successfully or not).
  bool Finished() const { return finished_.load(std::memory_order_acquire); }

 private:
  struct Loop;
  void Run();

  TransferPlan plan_;
  std::vector<LiveChunk>& chunks_;
  OnFinish on_finish_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> finished_{false};
  int wake_fd_ = -1;  // eventfd that interrupts the transfer thread's wait
  std::thread thread_;
};

}  // namespace norvane::protocol::http
