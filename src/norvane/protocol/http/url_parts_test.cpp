/*
 * Checks the URL helpers with tables of inputs and expected results, covering both accepted and
 * refused texts. The loops attach the input to each check, so a failure names the case that caused
 * it. No state is shared between the tests.
 */
#include "norvane/protocol/http/url_parts.h"

#include <string>

#include <gtest/gtest.h>

namespace norvane::protocol::http {
namespace {

// The cases cover each cut ParseUrl makes: fragment and query, user information, port, brackets,
// host escapes, an opaque URL and relative paths. raw_path is expected still encoded, while the
// host is expected decoded.
TEST(ParseUrlTest, SplitsHostAndRawPath) {
  const struct {
    std::string url, host, raw_path;
  } cases[] = {
      {"http://example.com/dir/a%20b.zip?x=1#frag", "example.com", "/dir/a%20b.zip"},
      {"https://user:pw@example.com:8443/f", "example.com", "/f"},
      {"http://example.com:8080", "example.com", ""},
      {"http://example.com:/x", "example.com", "/x"},  // empty port is allowed
      {"http://[::1]:8080/f.bin", "::1", "/f.bin"},
      {"http://[fe80::1]/", "fe80::1", "/"},
      {"http://%E4%B8%AD.cn/", "中.cn", "/"},
      {"mailto:someone@example.com", "", ""},
      {"/only/a/path", "", "/only/a/path"},
      {"relative.txt", "", "relative.txt"},
  };
  for (const auto& c : cases) {
    Result<UrlParts> got = ParseUrl(c.url);
    // An assertion rather than an expectation, because the lines below read the value, which a
    // failed result does not have.
    ASSERT_TRUE(got) << c.url << ": " << got.error().message;
    EXPECT_EQ(got->host, c.host) << c.url;
    EXPECT_EQ(got->raw_path, c.raw_path) << c.url;
  }
}

// Each entry breaks one rule of ParseUrl; only the refusal is checked, not the message or the
// error kind.
TEST(ParseUrlTest, RefusesMalformedUrls) {
  for (const char* url : {
           "http://example.com/a\nb",  // control character
           "://example.com/",          // no scheme before ":"
           "http://example.com/%zz",   // bad escape in the path
           "http://example.com/%4",    // truncated escape
           "http://exa mple.com/",     // space in the host
           "http://a\\b/",             // backslash in the host
           "http://example.com:80x/",  // port is not a number
           "http://[::1/",             // unclosed IPv6 bracket
           "http://%2F%2F/",           // an escape spelling "/" in the host
           "1http:x",                  // relative path with ":" in its first segment
       }) {
    EXPECT_FALSE(ParseUrl(url)) << url;
  }
}

TEST(PathBaseTest, TakesLastElement) {
  const struct {
    std::string path, want;
  } cases[] = {
      {"", "."},          {"/", "/"},       {"///", "/"},    {"/a/b.txt", "b.txt"},
      {"/a/dir/", "dir"}, {"name", "name"}, {"/a/..", ".."},
  };
  // "/a/.." gives "..", which shows that dot segments are returned as they are and not resolved.
  for (const auto& c : cases) EXPECT_EQ(PathBase(c.path), c.want) << c.path;
}

TEST(UnescapeTest, QueryComponentReadsPlusAsSpace) {
  const struct {
    std::string in, query, percent;
  } cases[] = {
      {"a%20b+c", "a b c", "a b+c"},
      {"%E4%B8%AD%e6%96%87", "中文", "中文"},
      {"100%25", "100%", "100%"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // A failed decode turns into "<error>", a text no case expects, so it shows up as a mismatch
    // instead of a read of a missing value.
    EXPECT_EQ(UnescapeQueryComponent(c.in).value_or("<error>"), c.query) << c.in;
    EXPECT_EQ(UnescapePercent(c.in).value_or("<error>"), c.percent) << c.in;
  }
  // In "%%41" the first "%" is followed by "%4", which is not two hex digits, so the valid escape
  // behind it does not help.
  for (const char* bad : {"%", "%2", "a%zzb", "%%41"}) {
    EXPECT_FALSE(UnescapeQueryComponent(bad)) << bad;
    EXPECT_FALSE(UnescapePercent(bad)) << bad;
  }
}

}  // namespace
}  // namespace norvane::protocol::http
