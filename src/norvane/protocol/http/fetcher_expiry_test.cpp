// A drive's link that expires in the middle of a download: the run ends
// with kLinkExpired as soon as a part is refused, every part keeps its
// offset, and a run with a fresh link (checked first) continues each part
// from there; a refusal before any byte arrived is an ordinary failure.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "norvane/protocol/http/fetcher_test_util.h"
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

// How the old link is refused once it has expired.
enum class Refusal { k403, k404, k410, kHtmlPage };

// "/old" sends the first half of every part's first answer and closes; after
// that it refuses. "/new" serves everything; "/other" is a file one byte
// longer. With `from_start`, "/old" refuses from the first part request on.
class ExpiringSite {
 public:
  ExpiringSite(Refusal refusal, bool from_start) : refusal_(refusal), from_start_(from_start) {}

  std::string data = Bytes(4 * 20000, 5);
  std::string url(const std::string& path) const { return server_.url(path); }
  // First bytes asked for through "/new", sorted.
  std::vector<std::int64_t> FreshStarts() const {
    std::lock_guard lk(mu_);
    return {fresh_.begin(), fresh_.end()};
  }

 private:
  void Refuse(FaultConnection& c) {
    switch (refusal_) {
      case Refusal::k403:
        c.Send(HttpAnswer(403, {"Content-Type: text/plain"}, "expired"));
        break;
      case Refusal::k404:
        c.Send(HttpAnswer(404, {}, "gone"));
        break;
      case Refusal::k410:
        c.Send(HttpAnswer(410, {}, "gone"));
        break;
      case Refusal::kHtmlPage:
        c.Send(HttpAnswer(200, {"Content-Type: text/html; charset=utf-8"},
                          "<html><body>link expired</body></html>"));
        break;
    }
  }

  void Handle(FaultConnection& c, const RawRequest& r) {
    const bool other = r.target == "/other";
    const std::size_t size = data.size() + (other ? 1 : 0);
    if (IsProbe(r)) {
      c.Send(
          HttpAnswer(206, {"Content-Range: bytes 0-0/" + std::to_string(size)}, data.substr(0, 1)));
      return;
    }
    const auto [a, z] = *r.Range();
    const std::string body = data.substr(a, z - a + 1);
    const std::string head = "HTTP/1.1 206 X\r\nContent-Range: bytes " + std::to_string(a) + "-" +
                             std::to_string(z) + "/" + std::to_string(size) +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (r.target == "/new") {
      {
        std::lock_guard lk(mu_);
        fresh_.insert(a);
      }
      c.Send(head + body);
      return;
    }
    bool first = false;
    {
      std::lock_guard lk(mu_);
      first = !from_start_ && answered_.insert(z).second;
    }
    if (!first) return Refuse(c);
    // Half the part, then the connection ends early and cleanly.
    c.Send(head + body.substr(0, body.size() / 2));
    c.CloseAfter();
  }

  const Refusal refusal_;
  const bool from_start_;
  mutable std::mutex mu_;
  std::set<std::int64_t> answered_;  // part ends given their half; guarded by mu_
  std::set<std::int64_t> fresh_;     // guarded by mu_
  FaultServer server_{[this](FaultConnection& c, const RawRequest& r) { Handle(c, r); }};
};

TEST(FetcherExpiryTest, ARefusalAfterProgressEndsTheRunAndAFreshLinkContinuesEveryPart) {
  const std::pair<const char*, Refusal> cases[] = {{"403", Refusal::k403},
                                                   {"404", Refusal::k404},
                                                   {"410", Refusal::k410},
                                                   {"error page", Refusal::kHtmlPage}};
  for (const auto& [what, refusal] : cases) {
    SCOPED_TRACE(what);
    ExpiringSite site(refusal, false);
    Harness h;
    ASSERT_TRUE(Succeeded(h.Resolve(site.url("/old"))));
    ASSERT_TRUE(Succeeded(h.Begin(4)));
    const Status ended = h.fetcher->Wait();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().kind, ErrorKind::kLinkExpired) << ended.error().message;

    std::vector<std::int64_t> saved;
    std::int64_t kept = 0;
    for (const auto& c : h.fetcher->Data().Chunks) {
      kept += c.Downloaded;
      if (c.remain() > 0) saved.push_back(c.Begin + c.Downloaded);
    }
    ASSERT_GT(kept, 0);

    // A link to another file is refused before anything is touched.
    base::Request other{.URL = site.url("/other")};
    const Status check = h.fetcher->CheckLink(other);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().kind, ErrorKind::kFileChanged);

    base::Request fresh{.URL = site.url("/new")};
    ASSERT_TRUE(Succeeded(h.fetcher->CheckLink(fresh)));
    h.fetcher->Meta()->Req = fresh;
    ASSERT_TRUE(Succeeded(h.fetcher->Start()));
    ASSERT_TRUE(Succeeded(h.fetcher->Wait()));
    EXPECT_EQ(Sha256File(h.path()), Sha256Hex(site.data));
    std::ranges::sort(saved);
    EXPECT_EQ(site.FreshStarts(), saved) << "each part asked from where it stopped";
  }
}

TEST(FetcherExpiryTest, ARefusalBeforeAnyByteIsAnOrdinaryFailure) {
  ExpiringSite site(Refusal::k403, true);
  Harness h;
  const Status st = h.Run(site.url("/old"), 2);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().kind, ErrorKind::kLinkExpired);
  EXPECT_EQ(st.error().message, "http request fail,code:403");
}

}  // namespace
}  // namespace norvane::protocol::http
