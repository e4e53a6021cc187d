/*
 * Checks the version comparison on its own, then the whole update check against a local HTTP
 * server standing in for the release feed. The table test starts a new server for each case, which
 * answers with that case's status and body and notes the path asked for. The last test covers a
 * port nobody listens on and a reply that is not JSON.
 */
#include "corvel/service/update_service.h"

#include <gtest/gtest.h>

#include "support/http_fixture.h"

namespace corvel::service {
namespace {

TEST(IsNewerVersionTest, ComparesTextByteByByte) {
  struct Case {
    const char* tag;
    bool newer;
  };
  // The first differing byte decides, so "1.4" beats "1.3.7" at '4' against '3'. A text that is a
  // prefix of the other sorts first, which makes "1.3" and "" not newer.
  const Case cases[] = {
      {"v1.3.8", true}, {"1.3.8", true},   {"1.4", true},      {"2.0", true},
      {"1.3.7", false}, {"v1.3.7", false}, {"v1.10.0", false}, {"", false},
      {"1.3", false},   {"vv1.3.8", true},  // only one "v" is dropped; 'v' sorts after digits
  };
  for (const auto& c : cases) EXPECT_EQ(IsNewerVersion(c.tag, "1.3.7"), c.newer) << c.tag;
  EXPECT_FALSE(IsNewerVersion("1.3.7", "v1.3.7"));
}

struct FeedCase {
  const char* name;
  int status;
  std::string body;
  std::optional<std::string> url;  // the address found, if any
  std::string error;               // the error text, if the check fails
};

TEST(UpdateServiceTest, ReadsTheFeed) {
  const FeedCase cases[] = {
      {"newer with a match second", 200,
       R"({"tag_name":"v1.3.8","assets":[{"name":"a.zip","browser_download_url":"u/a.zip"},
          {"name":"setup-1.3.8.exe","browser_download_url":"u/setup.exe"}]})",
       "u/setup.exe", ""},
      {"same version", 200,
       R"({"tag_name":"1.3.7","assets":[{"name":"setup.exe","browser_download_url":"x"}]})",
       std::nullopt, ""},
      {"text order says older", 200,
       R"({"tag_name":"v1.10.0","assets":[{"name":"setup.exe","browser_download_url":"x"}]})",
       std::nullopt, ""},
      {"suffix is case-sensitive", 200,
       R"({"tag_name":"2.0","assets":[{"name":"setup.EXE","browser_download_url":"x"}]})",
       std::nullopt, ""},
      {"exact suffix name matches", 200,
       R"({"tag_name":"2.0","unknown":1,"assets":[{"name":".exe","browser_download_url":"y"}]})",
       "y", ""},
      {"status 404", 404, "{}", std::nullopt, "获取更新信息失败，状态码: 404"},
      {"wrong member type", 200, R"({"tag_name":5})", std::nullopt,
       "json: cannot unmarshal number 5 into field \"tag_name\" of type string"},
  };
  for (const auto& c : cases) {
    testing::HttpFixture feed;
    std::string seen_path;
    // CheckUpdate returns only after this handler has answered, so seen_path is filled in by the
    // time it is compared.
    feed.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      seen_path = req.path;
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    feed.Start();
    CurlHttpClient http;
    UpdateService svc(http, feed.url(), ".exe");
    auto got = svc.CheckUpdate();
    EXPECT_EQ(seen_path, "/api/v5/repos/brennick/quillmark/releases/latest") << c.name;
    EXPECT_EQ(svc.Owner, "brennick");
    // Ties the table to the built-in version: its tags are newer or not relative to 1.3.7, so a
    // version change means going over both.
    EXPECT_EQ(svc.CurrentVersion, "1.3.7");
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message, c.error) << c.name;
      // An error holds no optional to look into, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    // The outer has_value means the check succeeded, the inner one that an asset was found.
    ASSERT_EQ(got->has_value(), c.url.has_value()) << c.name;
    if (c.url) {
      EXPECT_EQ((*got)->BrowserDownloadURL, *c.url) << c.name;
    }
  }
}

TEST(UpdateServiceTest, TransportFailureAndNonJsonAreErrors) {
  CurlHttpClient http;
  {
    testing::HttpFixture closed;
    // Started first so that its URL names a real port, then stopped before the request.
    closed.Start();
    const std::string url = closed.url();
    closed.Stop();  // nothing listens on the port any more
    UpdateService svc(http, url, ".exe");
    auto got = svc.CheckUpdate();
    ASSERT_FALSE(got.has_value());
    // Only the prefix is fixed; the rest is the HTTP client's own message.
    EXPECT_TRUE(got.error().message.starts_with("检查更新失败: ")) << got.error().message;
  }
  testing::HttpFixture feed;
  // No status is set, which httplib sends as 200, so the body gets as far as the JSON parser.
  feed.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>maintenance</html>", "text/html");
  });
  feed.Start();
  UpdateService svc(http, feed.url(), ".exe");
  auto got = svc.CheckUpdate();
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message.find("parse error"), std::string::npos) << got.error().message;
}

}  // namespace
}  // namespace corvel::service
