// Helpers shared by the fetcher's tests: source bytes, a polling wait for a
// condition, and a harness that drives one HttpFetcher the way the engine
// does (Setup, Resolve, Create, Start, Wait) into a folder of its own.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "norvane/controller/controller.h"
#include "norvane/protocol/http/fetcher.h"
#include "support/fault_server.h"
#include "support/temp_dir.h"

namespace norvane::protocol::http::testutil {

// n bytes of a fixed pseudo-random sequence (so a misplaced byte shows).
inline std::string Bytes(std::size_t n, std::uint32_t seed = 1) {
  std::string out(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// Checks pred every millisecond until it holds or limit passes; its last
// value. For conditions that another thread brings about.
// The fetcher's one-byte probe (bytes=0-0), told from chunk requests.
inline bool IsProbe(const corvel::testing::RawRequest& r) {
  const auto range = r.Range();
  return range && range->first == 0 && range->second == 0;
}

inline bool WaitUntil(const std::function<bool()>& pred,
                      std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// ASSERT_TRUE(Succeeded(st)) names the error when st failed.
inline ::testing::AssertionResult Succeeded(const Status& st) {
  if (st) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed: " << st.error().message;
}

// Short pauses so that retries do not make the tests slow.
inline Tuning QuickTuning() {
  Tuning t;
  t.retry_delay = std::chrono::milliseconds(50);
  t.read_inactivity = std::chrono::seconds(10);
  t.connect_timeout = std::chrono::seconds(5);
  t.probe_timeout = std::chrono::seconds(10);
  return t;
}

// The file holds the source's bytes where the chunks say they are written
// and nothing but the zeros it was sized with elsewhere: no byte of an
// error page or of another file went in.
inline ::testing::AssertionResult OnlySourceBytes(const std::string& path, const std::string& data,
                                                  const FetcherData& stored) {
  const std::string file = corvel::testing::ReadFile(path);
  if (file.size() != data.size())
    return ::testing::AssertionFailure() << "file of " << file.size() << " bytes";
  for (const auto& c : stored.Chunks) {
    const auto begin = static_cast<std::size_t>(c.Begin);
    const auto done = static_cast<std::size_t>(c.Downloaded);
    const auto len = static_cast<std::size_t>(std::max<std::int64_t>(c.End - c.Begin + 1, 0));
    if (file.compare(begin, done, data, begin, done) != 0)
      return ::testing::AssertionFailure() << "part at " << c.Begin << " is not the source's";
    if (file.find_first_not_of('\0', begin + done) < begin + len)
      return ::testing::AssertionFailure() << "bytes past the written end of part " << c.Begin;
  }
  return ::testing::AssertionSuccess();
}

struct Harness {
  corvel::testing::TempDir dir;
  std::shared_ptr<controller::Controller> ctl = std::make_shared<controller::Controller>();
  std::shared_ptr<HttpFetcher> fetcher = std::make_shared<HttpFetcher>();

  explicit Harness(json::Json config = nullptr, Tuning tuning = QuickTuning()) {
    if (!config.is_null())
      ctl->ConfigSource = [config] { return std::optional<json::Json>(config); };
    fetcher->Setup(ctl);
    fetcher->SetTuning(tuning);
  }

  Status Resolve(const std::string& url) {
    base::Request req;
    req.URL = url;
    return fetcher->Resolve(req);
  }
  // Create with the harness folder as target and connections (0: default), then Start.
  Status Begin(std::int64_t connections) {
    base::Options opts;
    opts.Path = dir.path();
    if (connections != 0) opts.Extra = Extra::Of(OptsExtra{connections, false});
    if (auto st = fetcher->Create(opts); !st) return st;
    return fetcher->Start();
  }
  Status Run(const std::string& url, std::int64_t connections) {
    if (auto st = Resolve(url); !st) return st;
    if (auto st = Begin(connections); !st) return st;
    return fetcher->Wait();
  }
  std::string path() const { return fetcher->Meta()->SingleFilepath(); }
  std::int64_t Downloaded() { return fetcher::TotalDownloaded(fetcher->GetProgress()); }
};

}  // namespace norvane::protocol::http::testutil
