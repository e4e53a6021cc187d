/*
 * Checks the manager through its public interface, then how HttpFetcher::Create picks a connection
 * count. The manager tests compare exact JSON text, so a change to key order, key case or a
 * default shows up here as well as in tasks already stored. No server is needed, since nothing is
 * resolved or started.
 */
#include "norvane/protocol/http/fetcher_manager.h"

#include <gtest/gtest.h>

#include "norvane/protocol/http/fetcher.h"
#include "norvane/protocol/http/records.h"

namespace norvane::protocol::http {
namespace {

TEST(HttpFetcherManagerTest, ClaimsHttpUrlsAndNamesThem) {
  auto m = NewHttpFetcherManager();
  EXPECT_EQ(m->Name(), "http");
  EXPECT_TRUE(m->AutoRename());
  const auto filters = m->Filters();
  const auto claims = [&](std::string_view url) {
    return std::ranges::any_of(filters, [&](const auto& f) { return f.Match(url); });
  };
  EXPECT_TRUE(claims("http://h/a.bin"));
  EXPECT_TRUE(claims("HTTPS://H/A.BIN"));
  EXPECT_FALSE(claims("httpsx://h/a.bin"));
  EXPECT_FALSE(claims("magnet:?xt=urn:btih:00"));
  EXPECT_EQ(m->ParseName("http://h:8080/dir/a%20b.zip"), "a%20b.zip");
  // Without a path the host becomes the name, and the port is left out.
  EXPECT_EQ(m->ParseName("http://h:8080"), "h");
  EXPECT_EQ(m->ParseName("http://h/a b\x01"), "");
  EXPECT_EQ(json::Dump(m->DefaultConfig()), std::string(R"({"userAgent":")") + kDefaultUserAgent +
                                                R"(","connections":16,"useServerCtime":false})");
  EXPECT_TRUE(m->Close());
}

TEST(HttpFetcherManagerTest, StoreAndRestoreKeepTheChunks) {
  auto m = NewHttpFetcherManager();
  auto fresh = m->Build();
  // A fetcher that was never started has no split yet, which is stored as null and not as an empty
  // list.
  EXPECT_EQ(json::Dump(*m->Store(*fresh)), R"({"Chunks":null})");
  EXPECT_TRUE(fresh->GetProgress().empty());
  EXPECT_EQ(json::Dump(fresh->Stats()), "{}");

  // End is inclusive: the first chunk has 10 of its 62 bytes, and the second, 62 to 99, has all
  // 38. Progress is therefore 10 + 38 = 48.
  const std::string stored =
      R"({"Chunks":[{"Begin":0,"End":61,"Downloaded":10},{"Begin":62,"End":99,"Downloaded":38}]})";
  auto meta = std::make_shared<fetcher::FetcherMeta>();
  meta->Req.Extra = Extra::FromJsonValue(json::Json{{"method", "POST"}});
  meta->Opts.Extra = Extra::FromJsonValue(json::Json{{"connections", "many"}});  // does not decode
  auto f = (*m->Restore())(meta, *json::Parse(stored));
  ASSERT_TRUE(f);
  // Compares pointers: the restored fetcher must hold the caller's own meta object, not a copy.
  EXPECT_EQ(f->Meta(), meta);
  EXPECT_EQ(f->GetProgress(), fetcher::Progress{48});
  EXPECT_EQ(json::Dump(*m->Store(*f)), stored);
  ASSERT_TRUE(meta->Req.Extra.As<ReqExtra>());
  EXPECT_EQ(meta->Req.Extra.As<ReqExtra>()->Method, "POST");

  auto unreadable =
      (*m->Restore())(std::make_shared<fetcher::FetcherMeta>(), json::Json{{"Chunks", "no list"}});
  ASSERT_TRUE(unreadable);
  EXPECT_TRUE(unreadable->GetProgress().empty()) << "split afresh at the next start";
}

TEST(HttpFetcherTest, CreateSettlesTheConnectionCount) {
  struct Case {
    const char* what;
    json::Json config;
    Extra extra;
    std::int64_t want;
  };
  // A positive count in the options wins, then a positive configured one; zero and negative counts
  // are passed over. With -1 asked and -2 configured neither is usable, so the result is 1, while
  // no configuration at all gives the default of 16.
  const Case cases[] = {
      {"nothing given", nullptr, Extra(), 16},
      {"configured", json::Json{{"connections", 3}}, Extra(), 3},
      {"zero asked", json::Json{{"connections", 3}}, Extra::Of(OptsExtra{0, true}), 3},
      {"asked", nullptr, Extra::Of(OptsExtra{200, false}), 200},
      {"asked, JSON-shaped", nullptr, Extra::FromJsonValue(json::Json{{"Connections", 7}}), 7},
      {"nothing usable anywhere", json::Json{{"connections", -2}}, Extra::Of(OptsExtra{-1, false}),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto ctl = std::make_shared<controller::Controller>();
    // A null config leaves ConfigSource unset, so the fetcher has to fall back to its built-in
    // defaults.
    if (!c.config.is_null())
      ctl->ConfigSource = [cfg = c.config] { return std::optional<json::Json>(cfg); };
    HttpFetcher f;
    f.Setup(ctl);
    base::Options opts;
    opts.Path = "/downloads";
    opts.Extra = c.extra;
    ASSERT_TRUE(f.Create(opts));
    EXPECT_EQ(f.Meta()->Opts.Path, "/downloads");
    // Create must leave the typed extra with the settled count in the meta, even when the options
    // came with none or with JSON.
    const auto* extra = f.Meta()->Opts.Extra.As<OptsExtra>();
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->Connections, c.want);
  }
  HttpFetcher f;
  base::Options bad;
  // The same undecodable extra that Restore tolerates makes Create fail.
  bad.Extra = Extra::FromJsonValue(json::Json{{"connections", "many"}});
  EXPECT_FALSE(f.Create(bad));
}

}  // namespace
}  // namespace norvane::protocol::http
