#include "norvane/util/match.h"

#include <string>

#include <gtest/gtest.h>

namespace norvane::util {
namespace {

TEST(MatchTest, Table) {
  const struct {
    const char* pattern;
    const char* url;
    bool want;
  } cases[] = {
      // Everything.
      {"*://*/*", "https://a.example/c?x=1#frag", true},
      {"*://*/*", "ftp://host", true},
      // Sub-domains only, any port, exact scheme.
      {"https://*.example.com/files/*", "https://dl.example.com/files/a.zip", true},
      {"https://*.example.com/files/*", "https://dl.example.com:8443/files/a.zip", true},
      {"https://*.example.com/files/*", "http://dl.example.com/files/a.zip", false},
      {"https://*.example.com/files/*", "https://example.com/files/a.zip", false},
      {"https://*.example.com/files/*", "https://badexample.com/files/a.zip", false},
      {"https://*.example.com/files/*", "https://dl.example.com/other/a.zip", false},
      // Exact hosts keep their letter case; schemes are read in lower case.
      {"https://Example.com/*", "https://example.com/x", false},
      {"https://example.com/*", "HTTPS://example.com/x", true},
      {"https://example.com/*", "https://user:pw@example.com/x", true},
      // Paths without "*" compare with a trailing slash on both sides.
      {"https://example.com/a", "https://example.com/a", true},
      {"https://example.com/a", "https://example.com/a/", true},
      {"https://example.com/a", "https://example.com/a/b", false},
      {"https://example.com", "https://example.com", true},
      {"https://example.com", "https://example.com/x", false},
      // With "*" the rest is a regular expression as written.
      {"https://example.com/a.b*", "https://example.com/aXb/c", true},
      {"https://example.com/*.zip", "https://example.com/x.zip", true},
      {"https://example.com/*.zip", "https://example.com/x.zip/more", false},
      {"https://example.com/(*", "https://example.com/(x", false},         // invalid expression
      {"https://example.com/a b/*", "https://example.com/a%20b/c", true},  // decoded path
      // No "://" (or more than one): the scheme is empty.
      {"example.com/*", "https://example.com/x", false},
      {"*://a://b/*", "https://b/x", false},
      // URLs that cannot be parsed.
      {"*://*/*", "https://example.com/%zz", false},
      {"*://*/*", "://example.com/", false},
      {"*://*/*", "https://host:port/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Match(c.pattern, c.url), c.want) << c.pattern << " vs " << c.url;
  }
}

}  // namespace
}  // namespace norvane::util
