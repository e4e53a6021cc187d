// The fetcher behind redirects: the probe and every chunk request start at
// the link they were given and follow its redirects to the file, asking
// there for the range they want; a redirect that leads nowhere ends the
// download with an error instead of going round for ever.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "norvane/protocol/http/fetcher.h"
#include "norvane/protocol/http/fetcher_test_util.h"
#include "support/fault_server.h"
#include "support/sha256.h"

namespace norvane::protocol::http {
namespace {

using corvel::testing::FaultConnection;
using corvel::testing::FaultServer;
using corvel::testing::HttpAnswer;
using corvel::testing::RawRequest;
using corvel::testing::RedirectAnswer;
using corvel::testing::Sha256File;
using corvel::testing::Sha256Hex;
using testutil::Bytes;
using testutil::Harness;
using testutil::IsProbe;
using testutil::Succeeded;

constexpr const char* kLink = "/dir/start";
constexpr const char* kFile = "/real/file.bin";

// The file's bytes, ranged as asked.
std::string Serve(const std::string& data, const RawRequest& r) {
  const auto range = r.Range();
  if (!range) return HttpAnswer(200, {}, data);
  const auto size = static_cast<std::int64_t>(data.size());
  const std::int64_t a = range->first;
  const std::int64_t z = range->second < 0 || range->second >= size ? size - 1 : range->second;
  return HttpAnswer(206,
                    {"Content-Range: bytes " + std::to_string(a) + "-" + std::to_string(z) + "/" +
                     std::to_string(size)},
                    data.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(z - a + 1)));
}

// The file lives at kFile; every other request is answered by the route,
// which is given the server's origin for absolute locations.
class RedirectSite {
 public:
  using Route = std::function<std::string(const RawRequest&, const std::string& origin)>;
  explicit RedirectSite(Route route) : route_(std::move(route)) {}

  const std::string data = Bytes(4003, 7);
  std::string url(const std::string& path = kLink) const { return server_.url(path); }
  std::vector<RawRequest> To(std::string_view target) const {
    std::vector<RawRequest> out;
    for (auto& r : server_.Requests()) {
      if (r.target == target) out.push_back(r);
    }
    return out;
  }
  std::size_t Count() const { return server_.Requests().size(); }

 private:
  Route route_;
  FaultServer server_{[this](FaultConnection& c, const RawRequest& r) {
    c.Send(r.target == kFile ? Serve(data, r) : route_(r, server_.url("")));
  }};
};

base::Request Link(const std::string& url, const std::string& method) {
  base::Request req;
  req.URL = url;
  if (!method.empty())
    req.Extra = Extra::FromJsonValue(json::Json{{"method", method}, {"body", "q=1"}});
  return req;
}

RedirectSite::Route To(int status, std::string location) {
  return [status, location](const RawRequest&, const std::string&) {
    return RedirectAnswer(status, location);
  };
}

TEST(FetcherRedirectTest, ProbeAndChunksFollowToTheFile) {
  struct Case {
    const char* what;
    const char* method;  // "" for GET without a body, else with the body "q=1"
    RedirectSite::Route route;
    const char* want_method;  // of every request that reached the file
    bool want_body;           // the body went along
  };
  const Case cases[] = {
      {"301 to an absolute URL", "",
       [](const RawRequest&, const std::string& origin) {
         return RedirectAnswer(301, origin + kFile);
       },
       "GET", false},
      {"302 to a path", "", To(302, kFile), "GET", false},
      {"303 relative to the folder turns a POST into a GET", "POST", To(303, "../real/file.bin"),
       "GET", false},
      {"301 turns a POST into a GET", "POST", To(301, kFile), "GET", false},
      {"302 turns a POST into a GET", "POST", To(302, kFile), "GET", false},
      {"307 keeps the POST and its body", "POST", To(307, kFile), "POST", true},
      {"308 keeps the POST and its body", "POST", To(308, kFile), "POST", true},
      {"two hops, 302 then 307", "",
       [](const RawRequest& r, const std::string&) {
         return r.target == kLink ? RedirectAnswer(302, "/hop") : RedirectAnswer(307, kFile);
       },
       "GET", false},
      {"only the chunk requests are redirected", "",
       [](const RawRequest& r, const std::string&) {
         return IsProbe(r) ? Serve(Bytes(4003, 7), r) : RedirectAnswer(302, kFile);
       },
       "GET", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RedirectSite site(c.route);
    Harness h;
    ASSERT_TRUE(Succeeded(h.fetcher->Resolve(Link(site.url(), c.method))));
    EXPECT_TRUE(h.fetcher->Meta()->Res->Range);
    EXPECT_EQ(h.fetcher->Meta()->Res->Size, 4003);
    ASSERT_TRUE(Succeeded(h.Begin(4)));
    ASSERT_TRUE(Succeeded(h.fetcher->Wait()));
    EXPECT_EQ(Sha256File(h.path()), Sha256Hex(site.data));

    // The probe and each chunk started at the link.
    EXPECT_EQ(site.To(kLink).size(), 5u);
    std::multiset<std::string> ranges;
    for (const auto& r : site.To(kFile)) {
      EXPECT_EQ(r.method, c.want_method);
      EXPECT_EQ(r.body, c.want_body ? "q=1" : "");
      if (!IsProbe(r)) ranges.insert(r.Header("Range").value_or("none"));
    }
    EXPECT_EQ(ranges, (std::multiset<std::string>{"bytes=0-999", "bytes=1000-1999",
                                                  "bytes=2000-2999", "bytes=3000-4002"}));
  }
}

TEST(FetcherRedirectTest, RedirectsThatLeadNowhereEndTheDownload) {
  const RedirectSite::Route loop = [](const RawRequest& r, const std::string&) {
    return RedirectAnswer(302, r.target == kLink ? "/dir/other" : kLink);
  };
  struct Case {
    const char* what;
    RedirectSite::Route route;
    bool probe_fails;      // else the probe is answered and the chunks fail
    std::string want;      // part of the error
    std::size_t requests;  // when the probe fails: all the server saw
  };
  const Case cases[] = {
      // The first request and ten redirects followed.
      {"a loop", loop, true, "redirect", 11},
      {"to a scheme other than HTTP", To(302, "file:///etc/passwd"), true, "file", 1},
      {"no Location", [](const RawRequest&, const std::string&) { return HttpAnswer(302, {}, ""); },
       true, "http request fail,code:302", 1},
      {"a loop in the chunk requests only",
       [&](const RawRequest& r, const std::string& origin) {
         return IsProbe(r) && r.target == kLink ? Serve(Bytes(4003, 7), r) : loop(r, origin);
       },
       false, "redirect", 0},
      // Written into the file the probe sized, its bytes would make a file
      // that is neither.
      {"the chunk requests land on a file of another size",
       [](const RawRequest& r, const std::string&) {
         if (r.target == "/other.bin") return Serve(Bytes(5000, 9), r);
         return RedirectAnswer(302, IsProbe(r) ? kFile : "/other.bin");
       },
       false, "/5000", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RedirectSite site(c.route);
    Harness h;
    Status st = h.fetcher->Resolve(Link(site.url(), ""));
    if (c.probe_fails) {
      ASSERT_FALSE(st);
      EXPECT_EQ(site.Count(), c.requests);
    } else {
      ASSERT_TRUE(Succeeded(st));
      ASSERT_TRUE(Succeeded(h.Begin(2)));
      auto waited = std::async(std::launch::async, [&] { return h.fetcher->Wait(); });
      const bool ended = waited.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
      if (!ended) (void)h.fetcher->Close();  // ends the wait, so the test can end
      EXPECT_TRUE(ended) << "the chunks never gave up";
      st = waited.get();
      ASSERT_FALSE(st);
      for (const auto& r : site.To(kFile)) EXPECT_TRUE(IsProbe(r)) << "no chunk reached the file";
    }
    EXPECT_NE(st.error().message.find(c.want), std::string::npos) << st.error().message;
  }
}

}  // namespace
}  // namespace norvane::protocol::http
