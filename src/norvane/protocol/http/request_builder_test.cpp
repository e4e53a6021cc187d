/*
 * Builds requests from one config, first without and then with per-request extras, and checks the
 * resulting method, headers, host and body, then that a malformed URL is refused.
 */
#include "norvane/protocol/http/request_builder.h"

#include <gtest/gtest.h>

namespace norvane::protocol::http {
namespace {

TEST(BuildRequestTest, MethodHeadersBodyAndUserAgent) {
  Config config;
  config.UserAgent = "cfg-agent";
  base::Request req{.URL = "https://h.example/a?b=1"};

  auto plain = BuildRequest(req, nullptr, config);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->Method, "GET");
  EXPECT_EQ(plain->Get("User-Agent"), "cfg-agent");
  EXPECT_TRUE(plain->Body.empty());
  // Host stays unset unless the caller overrides it; it is not filled with h.example from the URL.
  EXPECT_FALSE(plain->Host.has_value());

  ReqExtra extra{.Method = "POST",
                 .Header = {{"cookie", "a=b"},
                            {"user-agent", "own"},
                            {"x-custom-KEY", "1"},
                            {"HOST", "cdn.example"}},
                 .Body = "k=v"};
  auto full = BuildRequest(req, &extra, config);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->Method, "POST");
  EXPECT_EQ(full->Get("Cookie"), "a=b");
  // The caller's agent wins over cfg-agent, which is only the fallback, whatever case the header
  // name was given in.
  EXPECT_EQ(full->Get("User-Agent"), "own");
  EXPECT_EQ(full->Get("X-Custom-Key"), "1");
  EXPECT_EQ(full->Host, "cdn.example");
  EXPECT_EQ(full->Body, "k=v");
  EXPECT_EQ(full->Header.size(), 4u);

  // The space in the host makes the URL invalid, which must come back as an empty result.
  EXPECT_FALSE(BuildRequest(base::Request{.URL = "http://bad host/"}, nullptr, config).has_value());
}

}  // namespace
}  // namespace norvane::protocol::http
