/*
 * Exercises proxy parsing, reloading and selection without a real proxy or changes to the process
 * environment. The reload tests swap in a variable source and put the earlier one back afterwards,
 * because that source is shared by the whole process. The selection tests build SystemProxyConf
 * values directly, so they depend on no source at all. Tables pair each input with its expected
 * answer, where an empty text means a direct connection and nullopt means no usable proxy.
 */
#include "norvane/base/system_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace norvane::base {
namespace {

// Supplies the proxy variables for one test and restores the previous
// source afterwards; the real environment is never touched.
class FakeProxyEnv {
 public:
  // Installing the source is a side effect of initialising previous_, so the fake values are in
  // force as soon as the object exists.
  explicit FakeProxyEnv(std::map<std::string, std::string> vars)
      : previous_(SetProxyEnvSource([vars = std::move(vars)](const std::string& name) {
          // A missing name answers none, while a variable set to "" answers an empty text, so
          // tests can tell the two cases apart.
          const auto it = vars.find(name);
          return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
        })) {}
  ~FakeProxyEnv() { SetProxyEnvSource(std::move(previous_)); }

 private:
  // Handed back by the destructor; nested fakes must therefore end in reverse order of creation,
  // as scoped objects do.
  ProxyEnvSource previous_;
};

TEST(ParseProxyUrlTest, NeedsSchemeAndHost) {
  const struct {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"http://proxy:3128", "http://proxy:3128"},
      {"proxy.lan:3128", "http://proxy.lan:3128"},
      {"  proxy:1  ", "http://proxy:1"},
      {"socks5://u:p@h:1080", "socks5://u:p@h:1080"},
      {"https://[::1]:8443/", "https://[::1]:8443/"},
      {"", std::nullopt},
      {"http://", std::nullopt},
      {"http://:8080", std::nullopt},
      {"http://u:p@", std::nullopt},
      {"http://h:port", std::nullopt},
      {"http://a b:1", std::nullopt},
      {"1http://h", std::nullopt},
      {"http://[::1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseProxyUrl(c.text), c.want) << c.text;
}

TEST(SafeProxyReloadConfTest, LowerCaseBeforeUpperCaseAndEmptyIsUnset) {
  // https_proxy is present but empty, so the upper-case value must win, whereas http_proxy is
  // filled in both cases and the lower-case value must win.
  FakeProxyEnv env({{"http_proxy", "http://lower:1"},
                    {"HTTP_PROXY", "http://upper:1"},
                    {"https_proxy", ""},
                    {"HTTPS_PROXY", "http://upper:2"},
                    {"ALL_PROXY", "socks5://all:3"},
                    {"no_proxy", ".lan"}});
  const SystemProxyConf conf = SafeProxyReloadConf();
  EXPECT_EQ(conf.HttpProxy, "http://lower:1");
  EXPECT_EQ(conf.HttpsProxy, "http://upper:2");
  EXPECT_EQ(conf.AllProxy, "socks5://all:3");
  EXPECT_EQ(conf.NoProxy, ".lan");
}

TEST(SafeProxyReloadConfTest, ReloadsNeverOverlap) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  ProxyEnvSource previous =
      SetProxyEnvSource([&](const std::string&) -> std::optional<std::string> {
        // fetch_add answers the count before the increment, so anything but 0 means another thread
        // is inside the source at this moment.
        if (inside.fetch_add(1) != 0) overlapped = true;
        // Yielding while counted as inside gives other threads ample opportunity to enter if the
        // lock did not hold them back.
        for (int i = 0; i < 50; ++i) std::this_thread::yield();
        inside.fetch_sub(1);
        return std::nullopt;
      });
  std::vector<std::thread> threads;
  // Four threads with 50 reloads each make 200 reloads. The source answers none, so each reload
  // asks for four variables in both cases, giving 1600 calls.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) (void)SafeProxyReloadConf();
    });
  }
  // All threads must finish before the source is put back and the flag is read; the source refers
  // to inside and overlapped on this stack frame.
  for (auto& t : threads) t.join();
  SetProxyEnvSource(std::move(previous));
  EXPECT_FALSE(overlapped);
}

TEST(SystemProxyConfTest, ProxyForPicksBySchemeAndHonoursExemptions) {
  const SystemProxyConf conf{.HttpProxy = "http-proxy:1",
                             .HttpsProxy = "http://https-proxy:2",
                             .AllProxy = "socks5://all:3",
                             .NoProxy =
                                 " Intra.LAN, .corp.example ,*.wild.test,"
                                 "ported.test:8080,10.1.1.1,[fd00::1]:81,1.1"};
  const struct {
    std::string url;
    std::string want;
  } cases[] = {
      {"https://example.com/a", "http://https-proxy:2"},
      {"http://example.com/a", "http://http-proxy:1"},  // bare host:port gains http://
      {"ftp://example.com/a", "socks5://all:3"},
      {"HTTP://EXAMPLE.com", "http://http-proxy:1"},
      // Exemptions: exact names, suffixes with or without a leading dot.
      {"http://intra.lan/x", ""},
      {"http://a.b.intra.lan/x", ""},
      {"http://notintra.lan/x", "http://http-proxy:1"},
      {"https://corp.example/", ""},
      {"https://x.corp.example/", ""},
      {"https://x.wild.test/", ""},
      // A port in the exemption limits it to that port (default ports count).
      {"http://ported.test:8080/", ""},
      {"http://ported.test/", "http://http-proxy:1"},
      {"http://[fd00::1]:81/", ""},
      {"http://[fd00::1]/", "http://http-proxy:1"},
      // Addresses match exactly; a name suffix never matches inside one.
      {"http://10.1.1.1/", ""},
      {"http://10.1.1.2/", "http://http-proxy:1"},
      {"http://10.0.1.1/", "http://http-proxy:1"},
      // Loopback is never proxied.
      {"http://127.0.0.1:8080/", ""},
      {"http://127.9.9.9/", ""},
      {"http://localhost/", ""},
      {"http://[::1]:9/", ""},
      {"http://u:p@127.0.0.1/", ""},
      // Without a host there is nothing to connect to through a proxy.
      {"not a url", ""},
  };
  for (const auto& c : cases) {
    auto got = conf.ProxyFor(c.url);
    // A direct connection is a success with an empty text, so even "not a url" must not produce an
    // error.
    ASSERT_TRUE(got.has_value()) << c.url << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.url;
  }
}

TEST(SystemProxyConfTest, FallbacksWildcardAndBadProxyText) {
  const SystemProxyConf only_all{.AllProxy = "socks5://all:3"};
  EXPECT_EQ(*only_all.ProxyFor("https://example.com"), "socks5://all:3");
  EXPECT_EQ(*only_all.ProxyFor("http://example.com"), "socks5://all:3");

  // The https proxy does not stand in for http; with AllProxy empty as well, the request goes
  // direct.
  const SystemProxyConf only_https{.HttpsProxy = "http://p:1"};
  EXPECT_EQ(*only_https.ProxyFor("http://example.com"), "");

  const SystemProxyConf star{.HttpProxy = "http://p:1", .NoProxy = "a.test, *"};
  EXPECT_EQ(*star.ProxyFor("http://anything.example"), "");

  // This text has user information but no host, so it fails to parse. Comparing the whole message
  // shows that none of the text appears in it.
  const SystemProxyConf bad{.HttpsProxy = "http://secret:pw@", .NoProxy = "skip.test"};
  auto err = bad.ProxyFor("https://example.com");
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message, "invalid proxy address in https_proxy");
  EXPECT_EQ(*bad.ProxyFor("https://skip.test"), "");  // exempt hosts never need it
}

TEST(SystemProxyConfTest, FixedProxyPrefersHttps) {
  const struct {
    SystemProxyConf conf;
    std::optional<std::string> want;
  } cases[] = {
      {{.HttpProxy = "http://h:1"}, "http://h:1"},
      {{.HttpsProxy = "h:2"}, "http://h:2"},
      {{.HttpProxy = "http://h:1", .HttpsProxy = "http://s:2"}, "http://s:2"},
      {{}, std::nullopt},
      {{.NoProxy = "*"}, std::nullopt},
      {{.AllProxy = "socks5://a:3"}, "socks5://a:3"},
      {{.HttpProxy = "http://h:1", .AllProxy = "socks5://a:3"}, "socks5://a:3"},
      {{.HttpsProxy = "http://"}, std::nullopt},
      {{.HttpProxy = "http://h:1", .HttpsProxy = "::bad::"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.conf.FixedProxy(), c.want)
        << c.conf.HttpProxy << " | " << c.conf.HttpsProxy << " | " << c.conf.AllProxy;
  }
}

}  // namespace
}  // namespace norvane::base
