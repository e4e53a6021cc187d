/*
 * Checks the settings record through its JSON text, which shows all stored fields at once, and the
 * proxy setting through both ToUrl and ToHandler. Cases sit in tables, with the input or a name
 * printed on failure in most of them. The system proxy tests swap the environment source for a map
 * and put the earlier source back afterwards, so they do not depend on the machine's own
 * variables.
 */
#include "norvane/base/downloader_store_config.h"

#include <gtest/gtest.h>

#include <map>

#include "norvane/base/system_proxy.h"

namespace norvane::base {
namespace {

TEST(DownloaderStoreConfigTest, StoredFormOfAFirstStart) {
  DownloaderStoreConfig cfg{.FirstLoad = true, .DownloadDir = "/home/u/Downloads"};
  cfg.Init();
  // "http" is added before "bt", yet the expected text has "bt" first: protocol names do not keep
  // the order of insertion. Inside a protocol's record the order stays, with userAgent before
  // connections.
  cfg.ProtocolConfig["http"] = json::Json::parse(R"({"userAgent":"ua","connections":16})");
  cfg.ProtocolConfig["bt"] = json::Json::parse(R"({"listenPort":0,"trackers":null})");
  const std::string text = json::ToText(cfg);
  EXPECT_EQ(text,
            R"({"downloadDir":"/home/u/Downloads","maxRunning":5,)"
            R"("protocolConfig":{"bt":{"listenPort":0,"trackers":null},)"
            R"("http":{"userAgent":"ua","connections":16}},"extra":null,)"
            R"("proxy":{"enable":false,"system":false,"scheme":"","host":"","usr":"","pwd":""}})");
  // Leaving out the first letter catches both "FirstLoad" and "firstLoad".
  EXPECT_EQ(text.find("irstLoad"), std::string::npos);

  // Read back: the same text; FirstLoad is never read from the store.
  auto back = json::FromText<DownloaderStoreConfig>(R"({"FirstLoad":true,"firstLoad":true,)" +
                                                    text.substr(1));
  // The text read had its opening brace cut by substr(1) and replaced by one followed by both
  // spellings of the flag, so reading must also put up with members it does not know.
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_FALSE(back->FirstLoad);
  EXPECT_EQ(json::ToText(*back), text);
}

// The three rows are members that are absent, members that are present but 0 or null, and members
// that are set. The last also shows that a proxy record lacking a scheme is kept as it is, with
// its absent members at their defaults.
TEST(DownloaderStoreConfigTest, InitFillsOnlyWhatIsMissing) {
  const struct {
    std::string stored;
    std::string want;
  } cases[] = {
      {R"({})",
       R"({"downloadDir":"","maxRunning":5,"protocolConfig":{},"extra":null,)"
       R"("proxy":{"enable":false,"system":false,"scheme":"","host":"","usr":"","pwd":""}})"},
      {R"({"maxRunning":0,"protocolConfig":null,"extra":{},"proxy":null})",
       R"({"downloadDir":"","maxRunning":5,"protocolConfig":{},"extra":{},)"
       R"("proxy":{"enable":false,"system":false,"scheme":"","host":"","usr":"","pwd":""}})"},
      {R"({"downloadDir":"/d","maxRunning":2,"protocolConfig":{"http":{}},"extra":{"k":[1]},)"
       R"("proxy":{"enable":true,"host":"h:1"}})",
       R"({"downloadDir":"/d","maxRunning":2,"protocolConfig":{"http":{}},"extra":{"k":[1]},)"
       R"("proxy":{"enable":true,"system":false,"scheme":"","host":"h:1","usr":"","pwd":""}})"},
  };
  for (const auto& c : cases) {
    auto cfg = json::FromText<DownloaderStoreConfig>(c.stored);
    ASSERT_TRUE(cfg.has_value()) << c.stored;
    EXPECT_EQ(json::ToText(cfg->Init()), c.want) << c.stored;
  }
  // A member of the wrong type fails the whole read: "5" is not taken as a number, nor a list as
  // an object.
  EXPECT_FALSE(json::FromText<DownloaderStoreConfig>(R"({"maxRunning":"5"})").has_value());
  EXPECT_FALSE(json::FromText<DownloaderStoreConfig>(R"({"protocolConfig":[]})").has_value());
}

TEST(DownloaderStoreConfigTest, MergeTakesOnlyWhatIsMissing) {
  // Each field differs from its default, so one that Merge forgot would show in the comparison.
  const DownloaderStoreConfig other{.FirstLoad = true,
                                    .DownloadDir = "/other",
                                    .MaxRunning = 9,
                                    .ProtocolConfig = {{"http", json::Json::parse(R"({"a":1})")}},
                                    .Extra = {{"x", 1}},
                                    .Proxy = DownloaderProxyConfig{.Enable = true}};

  DownloaderStoreConfig empty;
  empty.Merge(other);
  // Needs its own check, since the JSON text below does not contain FirstLoad.
  EXPECT_FALSE(empty.FirstLoad);
  EXPECT_EQ(json::ToText(empty), json::ToText(other));

  DownloaderStoreConfig own{.DownloadDir = "/own",
                            .MaxRunning = 1,
                            .ProtocolConfig = json::Dict<json::Json>::Empty(),
                            .Extra = json::Dict<json::Json>::Empty(),
                            .Proxy = DownloaderProxyConfig{}};
  // Taken before the call because Merge changes the record in place.
  const std::string before = json::ToText(own);
  own.Merge(other);
  EXPECT_EQ(json::ToText(own), before);  // empty-but-present values are kept

  DownloaderStoreConfig untouched;
  untouched.Merge(std::nullopt);
  EXPECT_EQ(json::ToText(untouched), json::ToText(DownloaderStoreConfig{}));
}

TEST(DownloaderProxyConfigTest, FixedProxy) {
  const struct {
    const char* name;
    std::optional<DownloaderProxyConfig> proxy;
    std::optional<std::string> want;
  } cases[] = {
      {"missing record", std::nullopt, std::nullopt},
      {"disabled", DownloaderProxyConfig{.Scheme = "http", .Host = "h:1"}, std::nullopt},
      {"no host", DownloaderProxyConfig{.Enable = true, .Scheme = "http"}, std::nullopt},
      {"no scheme", DownloaderProxyConfig{.Enable = true, .Host = "h:1"}, std::nullopt},
      {"plain", DownloaderProxyConfig{.Enable = true, .Scheme = "socks5", .Host = "h:1"},
       "socks5://h:1"},
      {"user without password",
       DownloaderProxyConfig{.Enable = true, .Scheme = "http", .Host = "h:1", .Usr = "u"},
       "http://h:1"},
      {"password without user",
       DownloaderProxyConfig{.Enable = true, .Scheme = "http", .Host = "h:1", .Pwd = "p"},
       "http://h:1"},
      {"user information escaped",
       DownloaderProxyConfig{
           .Enable = true, .Scheme = "http", .Host = "h:1", .Usr = "a@b", .Pwd = "p:w/"},
       "http://a%40b:p%3Aw%2F@h:1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUrl(c.proxy), c.want) << c.name;
    const auto handler = ToHandler(c.proxy);
    // ToUrl and ToHandler must agree on whether there is a proxy; the calls below depend on it.
    ASSERT_EQ(handler.has_value(), c.want.has_value()) << c.name;
    if (handler) {
      // The same proxy for every request.
      EXPECT_EQ(*(*handler)("https://a.example/x"), *c.want) << c.name;
      // Even a loopback address gets the fixed proxy, unlike with the system's chooser, which goes
      // direct.
      EXPECT_EQ(*(*handler)("http://127.0.0.1/"), *c.want) << c.name;
    }
  }
}

// The operating system's proxy, supplied through the environment source.
class SystemProxyTest : public ::testing::Test {
 protected:
  void Use(std::map<std::string, std::string> vars) {
    // The lambda owns the map, because the source is called after Use has returned. An unset
    // variable gives none, not an empty text.
    SetProxyEnvSource([vars = std::move(vars)](const std::string& name) {
      const auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
  }
  // The source outlives the fixture, so without this later tests would read this test's variables.
  void TearDown() override { SetProxyEnvSource(std::move(previous_)); }

  const DownloaderProxyConfig system_{
      .Enable = true, .System = true, .Scheme = "http", .Host = "ignored:1"};

 private:
  // SetProxyEnvSource returns the source it replaces. As an initialiser this runs before the test
  // body, so the saved source is the earlier one and not a map set by Use.
  ProxyEnvSource previous_ = SetProxyEnvSource(nullptr);
};

TEST_F(SystemProxyTest, ToUrlTakesTheFixedProxyAtEveryCall) {
  const struct {
    std::map<std::string, std::string> vars;
    std::optional<std::string> want;
  } cases[] = {
      {{{"http_proxy", "http://h:1"}}, "http://h:1"},
      {{{"HTTPS_PROXY", "http://s:2"}}, "http://s:2"},
      {{{"http_proxy", "http://h:1"}, {"https_proxy", "http://s:2"}}, "http://s:2"},
      {{{"http_proxy", "h:3128"}}, "http://h:3128"},
      {{{"https_proxy", "http://:1"}}, std::nullopt},
      {{{"no_proxy", "*"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    Use(c.vars);  // a new setting applies to the very next call
    EXPECT_EQ(system_.ToUrl(), c.want);
  }
  // With a proxy in the environment, the missing result below can only come from Enable being
  // false.
  Use({{"http_proxy", "http://h:1"}});
  EXPECT_EQ(DownloaderProxyConfig{.System = true}.ToUrl(), std::nullopt);  // disabled
}

TEST_F(SystemProxyTest, ToHandlerChoosesPerRequest) {
  Use({});
  // No handler at all, as opposed to a handler that answers "" for a direct connection.
  EXPECT_FALSE(system_.ToHandler().has_value());  // the system names no proxy

  // Two different proxies and one exempt host, so each answer tells which setting was used.
  Use({{"http_proxy", "http://h:1"}, {"https_proxy", "http://s:2"}, {"no_proxy", "direct.test"}});
  const auto handler = system_.ToHandler();
  ASSERT_TRUE(handler.has_value());
  Use({});  // a built handler keeps the settings it was built with
  EXPECT_EQ(*(*handler)("http://a.test/"), "http://h:1");
  EXPECT_EQ(*(*handler)("https://a.test/"), "http://s:2");
  EXPECT_EQ(*(*handler)("https://direct.test/"), "");
  // Direct although no_proxy names only direct.test: loopback addresses are exempt by themselves.
  EXPECT_EQ(*(*handler)("http://127.0.0.1:9/"), "");
}

}  // namespace
}  // namespace norvane::base
