// The fetcher against servers that misbehave on purpose: every download
// must still end with exactly the source's bytes, or fail with the error
// the engine expects.
#include "norvane/protocol/http/fetcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "norvane/protocol/http/fetcher_test_util.h"
#include "support/fault_server.h"
#include "support/sha256.h"

namespace norvane::protocol::http {
namespace {

using corvel::testing::FaultConnection;
using corvel::testing::FaultServer;
using corvel::testing::HttpAnswer;
using corvel::testing::RawRequest;
using corvel::testing::Sha256File;
using corvel::testing::Sha256Hex;
using testutil::Bytes;
using testutil::Harness;
using testutil::IsProbe;
using testutil::Succeeded;
using testutil::WaitUntil;

std::string Head(int status, const std::vector<std::string>& headers,
                 std::optional<std::size_t> length) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  if (length) out += "Content-Length: " + std::to_string(*length) + "\r\n";
  return out + "\r\n";
}

// What goes wrong with the first transfer requests of every chunk (as many
// as Behaviour::times says); its later requests are answered properly.
enum class Fault {
  kNone,
  kReset,       // half the body, then a connection reset
  kStall,       // half the body, then silence
  kWholeFile,   // 200 with the whole file to a range request
  kWrongRange,  // 206 starting one byte after the offset asked for
  kError,       // 500
  kBusy,        // 503 with Retry-After, 500, 503, ... in turn
  kShortBody,   // 206 whose body ends half way, cleanly
  kSurplus,     // 206 carrying the rest of the file beyond the range
  kHtml,        // 200 with an HTML error page
  kHtmlRange,   // 206 with the range's Content-Range but an HTML error page as body
  kGarbage,     // bytes that are no HTTP at all, then a close
};

constexpr std::string_view kErrorPage = "<html><body>Service unavailable</body></html>";

struct Behaviour {
  bool ranges = true;
  bool star_total = false;      // the probe's Content-Range ends in "/*"
  bool with_length = true;      // answers say how long they are
  std::size_t probe_extra = 0;  // the probe's length overstates the body by this much
  Fault fault = Fault::kNone;
  int times = 1;  // requests of each chunk that get the fault
};

// Serves `data` at every path according to a Behaviour.
class Site {
 public:
  Site(std::string data, Behaviour b) : data_(std::move(data)), b_(b) {}

  std::string url(const std::string& path = "/dir/file.bin") const { return server_.url(path); }
  std::vector<RawRequest> Transfers() const {
    std::vector<RawRequest> out;
    for (auto& r : server_.Requests()) {
      if (!IsProbe(r)) out.push_back(r);
    }
    return out;
  }
  const std::string& data() const { return data_; }

 private:
  void Handle(FaultConnection& c, const RawRequest& r) {
    const std::size_t size = data_.size();
    if (IsProbe(r) && b_.star_total) {
      c.Send(HttpAnswer(206, {"Content-Range: bytes 0-0/*"}, data_.substr(0, 1)));
      return;
    }
    const auto range = b_.ranges ? r.Range() : std::nullopt;
    std::size_t a = 0, z = size - 1;
    if (range) {
      a = static_cast<std::size_t>(range->first);
      if (range->second >= 0 && static_cast<std::size_t>(range->second) < size)
        z = static_cast<std::size_t>(range->second);
    }
    const std::string body = data_.substr(a, z - a + 1);
    const std::string content_range = "Content-Range: bytes " + std::to_string(a) + "-" +
                                      std::to_string(z) + "/" + std::to_string(size);
    bool fault = false;
    int nth = 0;  // of the chunk's requests, from 1
    if (!IsProbe(r) && b_.fault != Fault::kNone) {
      std::lock_guard lk(mu_);
      nth = ++faulted_[z];  // a chunk's end stays put across its retries
      fault = nth <= b_.times;
    }
    if (!range) {
      const std::size_t claimed = size + (IsProbe(r) ? b_.probe_extra : 0);
      c.Send(Head(200, {}, b_.with_length ? std::optional(claimed) : std::nullopt));
      if (!b_.with_length) c.CloseAfter();
      if (fault && b_.fault == Fault::kReset) {
        c.Send(body.substr(0, body.size() / 2));
        c.Reset();
        return;
      }
      c.Send(body);
      if (claimed != size) c.CloseAfter();
      return;
    }
    if (!fault) {
      c.Send(HttpAnswer(206, {content_range}, body));
      return;
    }
    const std::string half = body.substr(0, body.size() / 2);
    switch (b_.fault) {
      case Fault::kReset:
        c.Send(Head(206, {content_range}, body.size()) + half);
        c.Reset();
        break;
      case Fault::kStall:
        c.Send(Head(206, {content_range}, body.size()) + half);
        c.WaitForClientClose();
        break;
      case Fault::kWholeFile:
        c.Send(HttpAnswer(200, {}, data_));
        break;
      case Fault::kWrongRange:
        c.Send(HttpAnswer(206,
                          {"Content-Range: bytes " + std::to_string(a + 1) + "-" +
                           std::to_string(z) + "/" + std::to_string(size)},
                          body.substr(1)));
        break;
      case Fault::kError:
        c.Send(HttpAnswer(500, {}, "try later"));
        break;
      case Fault::kBusy:
        c.Send(nth % 2 == 1 ? HttpAnswer(503, {"Retry-After: 1"}, "busy")
                            : HttpAnswer(500, {}, "try later"));
        break;
      case Fault::kHtml:
        c.Send(HttpAnswer(200, {"Content-Type: text/html"}, kErrorPage));
        break;
      case Fault::kHtmlRange:
        c.Send(HttpAnswer(206, {content_range, "Content-Type: text/html"}, kErrorPage));
        break;
      case Fault::kGarbage:
        c.Send("SSH-2.0-OpenSSH_9.2\r\n\x01\x02garbage");
        c.CloseAfter();
        break;
      case Fault::kShortBody:
        c.Send(HttpAnswer(206, {content_range}, half));
        break;
      case Fault::kSurplus:
        c.Send(HttpAnswer(206, {content_range}, data_.substr(a)));
        break;
      case Fault::kNone:
        break;
    }
  }

  std::string data_;
  Behaviour b_;
  std::mutex mu_;
  std::map<std::size_t, int> faulted_;  // requests seen per chunk end; guarded by mu_
  FaultServer server_{[this](FaultConnection& c, const RawRequest& r) { Handle(c, r); }};
};

TEST(FetcherTest, MisbehavingServersStillYieldTheSourceBytes) {
  struct Case {
    const char* what;
    Behaviour b;
    std::size_t transfers;  // chunk requests the server should see; 0: see whole
    bool range;
    // The chunk requests gave up on ranges: one request, and only one,
    // asked for the whole file (how many range requests went before it
    // depends on how the retries met).
    bool whole = false;
  };
  const Case cases[] = {
      {"well-behaved", {}, 4, true},
      {"reset half way", {.fault = Fault::kReset}, 8, true},
      {"stalls half way", {.fault = Fault::kStall}, 8, true},
      {"200 to a range request", {.fault = Fault::kWholeFile}, 8, true},
      {"range from the wrong offset", {.fault = Fault::kWrongRange}, 8, true},
      {"500 then success", {.fault = Fault::kError}, 8, true},
      // Three counted retries are allowed while every chunk fails: the
      // fourth request of each is answered.
      {"503 (Retry-After), 500, 503, then success", {.fault = Fault::kBusy, .times = 3}, 16, true},
      {"an HTML error page as 200", {.fault = Fault::kHtml}, 8, true},
      {"an HTML error page as 206 of the range", {.fault = Fault::kHtmlRange}, 8, true},
      {"no HTTP at all, then a close", {.fault = Fault::kGarbage}, 8, true},
      {"200 with the whole file to every range request",
       {.fault = Fault::kWholeFile, .times = 1000},
       0,
       true,
       true},
      {"range that ends early", {.fault = Fault::kShortBody}, 8, true},
      {"more than the range asked", {.fault = Fault::kSurplus}, 4, true},
      {"unknown total \"*\"", {.star_total = true}, 1, false},
      {"no ranges, no length", {.ranges = false, .with_length = false}, 1, false},
      {"no ranges, the probe overstated the length",
       {.ranges = false, .with_length = true, .probe_extra = 5000},
       1,
       false},
      {"no ranges, reset half way", {.ranges = false, .fault = Fault::kReset}, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Site site(Bytes(256 * 1024 + 3, 5), c.b);
    Tuning tuning = testutil::QuickTuning();
    // The stalled answers end only by the inactivity limit, so it is short
    // there; but not so short that a busy machine ends a healthy retry with
    // it, which would add a request to the count. The other rows keep the
    // usual limit.
    if (c.b.fault == Fault::kStall) tuning.read_inactivity = std::chrono::seconds(2);
    Harness h(nullptr, tuning);
    ASSERT_TRUE(Succeeded(h.Run(site.url(), 4)));
    EXPECT_EQ(Sha256File(h.path()), Sha256Hex(site.data()));
    EXPECT_EQ(h.fetcher->Meta()->Res->Range, c.range);
    const auto transfers = site.Transfers();
    if (c.whole) {
      EXPECT_GE(transfers.size(), 4u + 1 + 1) << "every chunk once, one of them again, the file";
      EXPECT_EQ(std::ranges::count_if(transfers, [](const RawRequest& r) { return !r.Range(); }),
                1);
      const auto stored = h.fetcher->Data().Chunks;
      for (const auto& ch : stored) EXPECT_EQ(ch.remain(), 0) << "every part is told as done";
    } else {
      EXPECT_EQ(transfers.size(), c.transfers);
    }
    if (!c.range) {
      for (const auto& r : transfers)
        EXPECT_FALSE(r.Header("Range").has_value()) << "one chunk from byte 0";
    }
  }
}

TEST(FetcherTest, ServersThatNeverMendEndInAClearErrorWithNoWrongByte) {
  struct Case {
    const char* what;
    Fault fault;
    std::string want;  // part of the error
  };
  const Case cases[] = {
      {"an HTML error page as 200", Fault::kHtml,
       "the server answered another range: asked for bytes 0-65535 of 262144, got status 200 "
       "without Content-Range"},
      {"an HTML error page as 206 of the range", Fault::kHtmlRange,
       "the answer is shorter than its range: 45 bytes for Content-Range \"bytes 0-65535/262144\""},
      {"no HTTP at all", Fault::kGarbage, "HTTP"},
      {"503 for ever", Fault::kBusy, "http request fail,code:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Site site(Bytes(256 * 1024, 6), {.fault = c.fault, .times = 1000});
    Harness h;
    const Status st = h.Run(site.url(), 4);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find(c.want), std::string::npos) << st.error().message;
    EXPECT_TRUE(testutil::OnlySourceBytes(h.path(), site.data(), h.fetcher->Data()));
    EXPECT_EQ(h.Downloaded(), 0);
  }
}

TEST(FetcherTest, ProbeNamesTheFileInsideTheTargetFolder) {
  struct Case {
    const char* disposition;  // "" for none
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"attachment; filename=\"report.pdf\"", "/x", "report.pdf"},
      {"attachment; filename*=UTF-8''%E4%B8%AD%E6%96%87.txt", "/x", "中文.txt"},
      {"attachment; filename*0*=UTF-8''long%20; filename*1=\"name.txt\"", "/x", "long name.txt"},
      {"attachment; filename=\"=?UTF-8?B?5Lit5paHLnR4dA==?=\"", "/x", "中文.txt"},
      {"attachment; filename=\"=?GBK?B?1tDOxC50eHQ=?=\"", "/x", "中文.txt"},
      {"attachment; filename=\"=?UTF8?B?5Lit5paHLnR4dA==?=\"", "/x", "中文.txt"},
      {"attachment; filename=\"../../etc/passwd\"", "/x", ".._.._etc_passwd"},
      {"attachment; filename=\"..\"", "/x", "127.0.0.1"},
      {"attachment; filename=\"???\"", "/x", "___"},
      {"", "/dir/a%20b+c.txt", "a b c.txt"},
      {"", "/", "127.0.0.1"},
  };
  std::atomic<std::size_t> i = 0;
  FaultServer server([&](FaultConnection& conn, const RawRequest&) {
    const std::string cd = cases[i.load()].disposition;
    std::vector<std::string> headers = {"Content-Range: bytes 0-0/5"};
    if (!cd.empty()) headers.push_back("Content-Disposition: " + cd);
    conn.Send(HttpAnswer(206, headers, "a"));
  });
  for (; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].disposition);
    Harness h;
    ASSERT_TRUE(Succeeded(h.Resolve(server.url(cases[i].path))));
    const auto& res = *h.fetcher->Meta()->Res;
    ASSERT_EQ(res.Files.size(), 1u);
    EXPECT_EQ(res.Files[0].Name, cases[i].want);
    EXPECT_EQ(res.Size, 5);
    EXPECT_EQ(res.Files[0].Size, 5);
    EXPECT_EQ(res.Name, "");
  }
}

// Chunk k of a 4000-byte file answered by status(k) forever. With
// together set, no chunk's first request is answered before every chunk's
// first request has arrived, so that the chunks fail for the first time at
// about the same moment, however slowly their connections were made.
class FailingSite {
 public:
  explicit FailingSite(std::function<int(std::int64_t begin)> status, std::size_t together = 0)
      : status_(std::move(status)), together_(together) {}
  std::string url() const { return server_.url("/f.bin"); }
  std::size_t RequestsFor(std::int64_t begin) const {
    std::size_t n = 0;
    for (const auto& r : server_.Requests()) {
      if (!IsProbe(r) && r.Range() && r.Range()->first == begin) ++n;
    }
    return n;
  }

 private:
  // Waits (at most a long while) until `together` chunks have asked.
  void Gather(std::int64_t begin) {
    std::unique_lock lk(mu_);
    asked_.insert(begin);
    cv_.notify_all();
    cv_.wait_for(lk, std::chrono::seconds(30), [&] { return asked_.size() >= together_; });
  }

  std::string data_ = Bytes(4000);
  std::function<int(std::int64_t)> status_;
  const std::size_t together_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::int64_t> asked_;  // chunk starts that have asked; guarded by mu_
  FaultServer server_{[this](FaultConnection& c, const RawRequest& r) {
    const auto range = r.Range();
    if (IsProbe(r)) return (void)c.Send(HttpAnswer(206, {"Content-Range: bytes 0-0/4000"}, "x"));
    Gather(range->first);
    const int status = status_(range->first);
    if (status != 206) return (void)c.Send(HttpAnswer(status, {}, "no"));
    c.Send(HttpAnswer(206,
                      {"Content-Range: bytes " + std::to_string(range->first) + "-" +
                       std::to_string(range->second) + "/4000"},
                      data_.substr(range->first, range->second - range->first + 1)));
  }};
};

TEST(FetcherTest, EveryChunkFailingGivesUpAfterThreeCountedRetries) {
  // A retry counts only while every chunk is failing, and a chunk stays
  // failed once it has failed here: so the count is exact when no chunk
  // retries before the last one has failed for the first time. The first
  // answers go out together, and the retry waits far longer than they take
  // to arrive.
  FailingSite site([](std::int64_t begin) { return begin == 0 ? 503 : 500; }, 4);
  Tuning tuning = testutil::QuickTuning();
  tuning.retry_delay = std::chrono::milliseconds(500);
  Harness h(nullptr, tuning);
  auto st = h.Run(site.url(), 4);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "http request fail,code:503")
      << "the lowest-numbered chunk's error";
  for (std::int64_t begin : {0, 1000, 2000, 3000}) EXPECT_EQ(site.RequestsFor(begin), 4u) << begin;
}

TEST(FetcherTest, FailingChunkRetriesWhileAnotherIsDoneAndCloseEndsTheWait) {
  FailingSite site([](std::int64_t begin) { return begin == 0 ? 206 : 500; });
  Harness h;
  ASSERT_TRUE(Succeeded(h.Resolve(site.url())));
  ASSERT_TRUE(Succeeded(h.Begin(2)));
  auto waiting = std::async(std::launch::async, [&] { return h.fetcher->Wait(); });
  // Far beyond the three retries that count when every chunk is failing.
  ASSERT_TRUE(WaitUntil([&] { return site.RequestsFor(2000) >= 10; }));
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(h.Downloaded(), 2000);

  ASSERT_TRUE(Succeeded(h.fetcher->Pause()));
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "a pause ends no wait";
  const std::size_t after_pause = site.RequestsFor(2000);

  ASSERT_TRUE(Succeeded(h.fetcher->Close()));
  const Status ended = waiting.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().kind, ErrorKind::kCancelled);
  EXPECT_EQ(ended.error().message, "fetcher closed");
  const Status later = h.fetcher->Wait();
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, ErrorKind::kCancelled);
  EXPECT_EQ(site.RequestsFor(2000), after_pause) << "nothing runs after a pause";
}

// Sends the first half of every chunk and holds the connection while
// `gate` is set; serves whole ranges otherwise. Counts the body bytes sent.
class GatedSite {
 public:
  std::string data = Bytes(4 * 100000, 11);
  std::atomic<bool> gate{true};
  std::atomic<std::size_t> body_bytes{0};

  std::string url() const { return server_.url("/g.bin"); }
  // Sorted.
  std::vector<std::string> UngatedRanges() const {
    std::lock_guard lk(mu_);
    auto out = ungated_;
    std::ranges::sort(out);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> ungated_;  // guarded by mu_
  FaultServer server_{[this](FaultConnection& c, const RawRequest& r) {
    const auto [a, z] = *r.Range();
    const std::string body = data.substr(a, z - a + 1);
    const std::string head = "HTTP/1.1 206 X\r\nContent-Range: bytes " + std::to_string(a) + "-" +
                             std::to_string(z) + "/" + std::to_string(data.size()) +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (IsProbe(r)) return (void)c.Send(head + body);
    if (gate) {
      c.Send(head + body.substr(0, body.size() / 2));
      body_bytes += body.size() / 2;
      c.WaitForClientClose();
      return;
    }
    {
      std::lock_guard lk(mu_);
      ungated_.push_back(*r.Header("Range"));
    }
    c.Send(head + body);
    body_bytes += body.size();
  }};
};

// Received bytes must show in the progress at once, not only when a read
// times out (10 s in these tests) and the attempt ends.
constexpr std::chrono::seconds kSoonerThanATimeout{5};

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::ranges::sort(v);
  return v;
}

TEST(FetcherTest, PauseThenStartFetchesNoByteTwice) {
  GatedSite site;
  Harness h;
  ASSERT_TRUE(Succeeded(h.Resolve(site.url())));
  ASSERT_TRUE(Succeeded(h.Begin(4)));
  ASSERT_TRUE(WaitUntil([&] { return h.Downloaded() == 200000; }, kSoonerThanATimeout));
  ASSERT_TRUE(Succeeded(h.fetcher->Pause()));
  site.gate = false;
  ASSERT_TRUE(Succeeded(h.fetcher->Start()));
  ASSERT_TRUE(Succeeded(h.fetcher->Wait()));
  EXPECT_EQ(Sha256File(h.path()), Sha256Hex(site.data));
  EXPECT_EQ(site.body_bytes.load(), site.data.size()) << "each byte sent once";
  EXPECT_EQ(site.UngatedRanges(), Sorted({"bytes=50000-99999", "bytes=150000-199999",
                                          "bytes=250000-299999", "bytes=350000-399999"}));
}

TEST(FetcherTest, TargetGoneWhilePausedIsFetchedAgainFromTheStart) {
  GatedSite site;
  Harness h;
  ASSERT_TRUE(Succeeded(h.Resolve(site.url())));
  ASSERT_TRUE(Succeeded(h.Begin(4)));
  ASSERT_TRUE(WaitUntil([&] { return h.Downloaded() == 200000; }, kSoonerThanATimeout));
  ASSERT_TRUE(Succeeded(h.fetcher->Pause()));
  ASSERT_TRUE(std::filesystem::remove(h.path()));
  site.gate = false;
  ASSERT_TRUE(Succeeded(h.fetcher->Start()));
  ASSERT_TRUE(Succeeded(h.fetcher->Wait()));
  EXPECT_EQ(Sha256File(h.path()), Sha256Hex(site.data))
      << "no holes of zeros where the lost bytes were";
  EXPECT_EQ(site.UngatedRanges(), Sorted({"bytes=0-99999", "bytes=100000-199999",
                                          "bytes=200000-299999", "bytes=300000-399999"}));
}

// One version of a file as a server states it.
struct Version {
  std::string data;
  std::string etag;      // "" sends none
  std::string modified;  // Last-Modified; "" sends none
};

// Serves the current version, with its validators on every answer; while
// `gate` is set, chunks get the first half of their range and then silence.
class VersionedSite {
 public:
  explicit VersionedSite(Version v) : v_(std::move(v)) {}
  std::atomic<bool> gate{true};

  std::string url() const { return server_.url("/v.bin"); }
  void Replace(Version v) {
    std::lock_guard lk(mu_);
    v_ = std::move(v);
  }

 private:
  mutable std::mutex mu_;
  Version v_;  // guarded by mu_
  FaultServer server_{[this](FaultConnection& c, const RawRequest& r) {
    Version v;
    {
      std::lock_guard lk(mu_);
      v = v_;
    }
    const auto [a, z] = *r.Range();
    const auto last = std::min<std::int64_t>(z, static_cast<std::int64_t>(v.data.size()) - 1);
    std::vector<std::string> headers = {"Content-Range: bytes " + std::to_string(a) + "-" +
                                        std::to_string(last) + "/" + std::to_string(v.data.size())};
    if (!v.etag.empty()) headers.push_back("ETag: " + v.etag);
    if (!v.modified.empty()) headers.push_back("Last-Modified: " + v.modified);
    const std::string body = v.data.substr(a, last - a + 1);
    if (IsProbe(r) || !gate) return (void)c.Send(HttpAnswer(206, headers, body));
    c.Send(Head(206, headers, body.size()) + body.substr(0, body.size() / 2));
    c.WaitForClientClose();
  }};
};

TEST(FetcherTest, AFileReplacedWhilePausedIsNeverStitchedToTheOldParts) {
  const std::string old_data = Bytes(400000, 21);
  const std::string same_size = Bytes(400000, 22);
  const char* kMonday = "Mon, 07 Dec 2026 10:00:00 GMT";
  const char* kTuesday = "Tue, 08 Dec 2026 10:00:00 GMT";
  struct Case {
    const char* what;
    Version before, after;
    std::string want;  // part of the error; "" when the download must succeed
    // Continued by a fetcher rebuilt from the stored task, as after a
    // restart: it knows Last-Modified from the meta, not the ETag.
    bool restored = false;
  };
  const Case cases[] = {
      {"another ETag",
       {old_data, "\"v1\"", kMonday},
       {same_size, "\"v2\"", kMonday},
       "ETag \"v2\", was \"v1\""},
      {"another Last-Modified",
       {old_data, "", kMonday},
       {same_size, "", kTuesday},
       std::string("Last-Modified ") + kTuesday},
      {"another Last-Modified, after a restart",
       {old_data, "\"v1\"", kMonday},
       {same_size, "\"v1\"", kTuesday},
       std::string("Last-Modified ") + kTuesday,
       true},
      {"another size",
       {old_data, "", ""},
       {Bytes(400100, 22), "", ""},
       "/400100\" for a file of 400000"},
      // The server stops stating a validator: nothing says the file changed.
      {"the same version, its ETag no longer sent",
       {old_data, "\"v1\"", kMonday},
       {old_data, "", kMonday},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VersionedSite site(c.before);
    Harness h;
    ASSERT_TRUE(Succeeded(h.Resolve(site.url())));
    ASSERT_TRUE(Succeeded(h.Begin(4)));
    ASSERT_TRUE(WaitUntil([&] { return h.Downloaded() == 200000; }, kSoonerThanATimeout));
    ASSERT_TRUE(Succeeded(h.fetcher->Pause()));
    if (c.restored) {
      const auto meta = h.fetcher->Meta();
      const auto stored = h.fetcher->Data().Chunks;
      ASSERT_TRUE(Succeeded(h.fetcher->Close()));
      h.fetcher =
          std::make_shared<HttpFetcher>(meta, std::vector<Chunk>(stored.begin(), stored.end()));
      h.fetcher->Setup(h.ctl);
      h.fetcher->SetTuning(testutil::QuickTuning());
    }
    site.Replace(c.after);
    site.gate = false;
    ASSERT_TRUE(Succeeded(h.fetcher->Start()));
    const Status st = h.fetcher->Wait();
    if (c.want.empty()) {
      ASSERT_TRUE(Succeeded(st));
      EXPECT_EQ(Sha256File(h.path()), Sha256Hex(old_data));
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind, ErrorKind::kFileChanged);
    EXPECT_NE(st.error().message.find("the file changed on the server"), std::string::npos)
        << st.error().message;
    EXPECT_NE(st.error().message.find(c.want), std::string::npos) << st.error().message;
    // The old halves stay, as they were: nothing of the new version joined them.
    EXPECT_EQ(h.Downloaded(), 200000);
    EXPECT_TRUE(testutil::OnlySourceBytes(h.path(), old_data, h.fetcher->Data()));
  }
}

TEST(FetcherTest, RequestExtrasAndProxyGoWithEveryRequest) {
  const std::string data = Bytes(5000);
  FaultServer proxy([&](FaultConnection& c, const RawRequest& r) {
    const auto [a, z] = *r.Range();
    c.Send(HttpAnswer(206,
                      {"Content-Range: bytes " + std::to_string(a) + "-" + std::to_string(z) + "/" +
                       std::to_string(data.size())},
                      data.substr(a, z - a + 1)));
  });
  Harness h;
  base::Request req;
  req.URL = "http://files.invalid/dir/a.bin";  // only the proxy is ever contacted
  req.Proxy = base::RequestProxy{
      .Mode = "custom", .Scheme = "http", .Host = "127.0.0.1:" + std::to_string(proxy.port())};
  // JSON-shaped, as it comes back from the store.
  req.Extra = Extra::FromJsonValue(
      json::Json{{"method", "POST"}, {"header", {{"x-token", "t1"}}}, {"body", "q=1"}});
  ASSERT_TRUE(Succeeded(h.fetcher->Resolve(req)));
  ASSERT_TRUE(Succeeded(h.Begin(2)));
  ASSERT_TRUE(Succeeded(h.fetcher->Wait()));
  EXPECT_EQ(Sha256File(h.path()), Sha256Hex(data));
  EXPECT_TRUE(h.fetcher->Meta()->Req.Extra.As<ReqExtra>()) << "the meta keeps the decoded request";
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "http://files.invalid/dir/a.bin");
    EXPECT_EQ(r.Header("X-Token"), "t1");
    EXPECT_EQ(r.body, "q=1");
    EXPECT_EQ(r.Header("User-Agent"), kDefaultUserAgent);
    EXPECT_FALSE(r.Header("Accept")) << "nothing the request did not ask for";
    EXPECT_FALSE(r.Header("Content-Type"));
  }
}

}  // namespace
}  // namespace norvane::protocol::http

namespace norvane::protocol::http {
namespace {

// The engine's limit is process-wide: lifted again whatever a test did.
struct GlobalLimit {
  explicit GlobalLimit(std::int64_t bps) { util::GlobalDownloadLimiter().SetRate(bps); }
  ~GlobalLimit() { util::GlobalDownloadLimiter().SetRate(0); }
};

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

TEST(FetcherLimitTest, ATaskNeverOutrunsItsOwnOrTheEngineLimit) {
  struct Case {
    const char* what;
    std::int64_t task, engine;  // bytes per second, 0: none
  };
  const std::size_t size = 512 * 1024;
  for (const Case& c : {Case{"the task's own", 128 * 1024, 0},
                        Case{"the engine's, lower than the task's", 512 * 1024, 128 * 1024}}) {
    SCOPED_TRACE(c.what);
    Site site(Bytes(size, 9), {});
    GlobalLimit engine(c.engine);
    Harness h;
    h.fetcher->SetLimit(c.task);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(Succeeded(h.Resolve(site.url())));
    ASSERT_TRUE(Succeeded(h.Begin(8)));
    // While it runs its connections count at the engine's limit (torrents
    // weigh their share against them), and not once it has ended.
    ASSERT_TRUE(WaitUntil([&] { return h.Downloaded() > 0; }));
    const std::int64_t members = util::GlobalDownloadLimiter().Members();
    EXPECT_TRUE(members > 0 && members <= 8) << members;  // chunks that ended left
    ASSERT_TRUE(Succeeded(h.fetcher->Wait()));
    EXPECT_EQ(util::GlobalDownloadLimiter().Members(), 0);
    const double took = Seconds(std::chrono::steady_clock::now() - t0);
    EXPECT_EQ(Sha256File(h.path()), Sha256Hex(site.data()));
    // 4 s of budget; what may be taken at once after a quiet spell (16 KiB
    // a limiter) is all a run can gain. A busy machine only adds time.
    EXPECT_GE(took, (size - 2 * 16384) / (128.0 * 1024)) << took;
  }
}

TEST(FetcherLimitTest, ALimitLiftedWhileRunningAppliesAtOnce) {
  const std::size_t size = 512 * 1024;
  Site site(Bytes(size, 10), {});
  Harness h;
  h.fetcher->SetLimit(32 * 1024);  // 16 s for the whole file
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(Succeeded(h.Resolve(site.url())));
  ASSERT_TRUE(Succeeded(h.Begin(4)));
  ASSERT_TRUE(WaitUntil([&] { return h.Downloaded() >= 32 * 1024; }));
  EXPECT_LT(h.Downloaded(), static_cast<std::int64_t>(size) / 2);
  h.fetcher->SetLimit(0);
  ASSERT_TRUE(Succeeded(h.fetcher->Wait()));
  EXPECT_EQ(Sha256File(h.path()), Sha256Hex(site.data()));
  // Held-back connections look at a changed limit at least every second.
  EXPECT_LT(Seconds(std::chrono::steady_clock::now() - t0), 8.0);
}

}  // namespace
}  // namespace norvane::protocol::http
