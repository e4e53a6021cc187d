// The safety net of every test that builds the services or starts the
// executable: no outside address is left at its real default.
#include <cstring>

#include <gtest/gtest.h>

#include "corvel/service/http_client.h"
#include "support/offline.h"
#include "support/process.h"

namespace corvel {
namespace {

using std::chrono::seconds;

TEST(OfflineTest, EveryOutsideAddressIsALoopbackPortThatRefuses) {
  ASSERT_GT(testing::DeadPort(), 0);
  const std::string dead = testing::DeadUrl();
  // A lookup that finds no variable yields the built-in values, kept here to compare the link key
  // with.
  const auto defaults =
      config::Endpoints::FromEnvironment([](const char*) -> const char* { return nullptr; });
  // The services built in-process, and a child's environment as the
  // application reads it.
  const auto env = testing::OfflineEnvironment({"CORVEL_QUARK_API_URL=http://127.0.0.1:1234/"});
  // Works like getenv over the NAME=VALUE list. Matching the name together with its "=" keeps a
  // name from matching a longer one that starts with it; the pointer returned points into env.
  const auto from_env = config::Endpoints::FromEnvironment([&](const char* n) -> const char* {
    for (const auto& entry : env) {
      if (entry.starts_with(std::string(n) + "=")) return entry.c_str() + std::strlen(n) + 1;
    }
    return nullptr;
  });
  for (const auto& e :
       {testing::OfflineEndpoints({{"CORVEL_QUARK_API_URL", "http://127.0.0.1:1234/"}}),
        from_env}) {
    EXPECT_EQ(e.QuarkApiUrl, "http://127.0.0.1:1234")
        << "a named fixture, read as the application reads it";
    // Must hold before the list below dereferences it.
    ASSERT_TRUE(e.BackendUrl.has_value());
    for (const std::string& url : {e.BaiduUrl, *e.BackendUrl, e.QuarkAccountUrl, e.UcApiUrl,
                                   e.UcOrigin, e.Pan123Url, e.GiteeUrl}) {
      EXPECT_EQ(url, dead);
    }
    EXPECT_EQ(e.LinkKey, defaults.LinkKey) << "the link key is no address";
  }

  // A real request shows that the port refuses; a timeout would give another libcurl message and
  // fail the check.
  service::CurlHttpClient http;
  service::HttpRequest req;
  req.Url = dead + "/api";
  req.ConnectTimeout = seconds(5);
  const auto reply = http.Do(req);
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().message.find("Couldn't connect"), std::string::npos)
      << reply.error().message;
}

TEST(OfflineTest, TheWrapperGivesAProgramTheSameEnvironment) {
  // The program prints the value of each variable named, one line each.
  std::vector<std::string> args = {"CORVEL_GITEE_URL=http://127.0.0.1:5",
                                   "--",
                                   "/bin/sh",
                                   "-c",
                                   "for n; do eval \"echo $n=\\${$n-unset}\"; done",
                                   "sh"};
  // The names follow "sh", which the shell takes as $0, so they become $1 onwards, the list that
  // "for n" walks.
  std::vector<std::string> names = testing::AddressVariables();
  names.insert(names.end(), {"http_proxy", "HTTPS_PROXY"});
  args.insert(args.end(), names.begin(), names.end());
  // The child starts with a proxy and an outside address already set, so the wrapper has to
  // override both.
  testing::Process p(CORVEL_OFFLINE_BINARY, args,
                     {"http_proxy=http://proxy.test:3128", "CORVEL_BAIDU_URL=https://x"});
  std::string port;
  for (const auto& name : names) {
    const std::string line = p.WaitForLine(name + "=", seconds(10));
    ASSERT_FALSE(line.empty()) << name << ": " << p.err();
    const std::string value = line.substr(name.size() + 1);
    if (name == "CORVEL_GITEE_URL") {
      EXPECT_EQ(value, "http://127.0.0.1:5");
    } else if (name.starts_with("CORVEL_")) {
      ASSERT_TRUE(value.starts_with("http://127.0.0.1:")) << line;
      // The first address printed, port included, becomes the one that the later ones must equal.
      if (port.empty()) port = value;
      EXPECT_EQ(value, port) << "one dead port for all";
    } else {
      // Empty means set to nothing; a variable missing altogether would print "unset" and fail
      // here.
      EXPECT_EQ(value, "") << "no proxy: " << line;
    }
  }
  EXPECT_EQ(p.Wait(), 0);

  // /bin/true would exit with 0, so status 2 comes from the wrapper rejecting its arguments.
  testing::Process usage(CORVEL_OFFLINE_BINARY, {"no-equals-sign", "--", "/bin/true"});
  EXPECT_EQ(usage.Wait(), 2);
  EXPECT_NE(usage.err().find("not NAME=VALUE"), std::string::npos) << usage.err();
}

}  // namespace
}  // namespace corvel
