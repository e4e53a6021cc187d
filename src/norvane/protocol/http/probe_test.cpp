/*
 * Checks the probe logic on literal statuses and headers, without a network. The first test runs a
 * table of answers through ReadProbe and compares range support, size and name. The second covers
 * date parsing, its use for Ctime, and which chunk answers RangeAnswerFits accepts.
 */
#include "norvane/protocol/http/probe.h"

#include <gtest/gtest.h>

namespace norvane::protocol::http {
namespace {

using H = std::vector<std::pair<std::string, std::string>>;

TEST(ProbeTest, DecidesRangeSizeAndName) {
  struct Case {
    const char* what;
    long status;
    H headers;
    bool ok;
    bool range;
    std::int64_t size;
    const char* name;
  };
  // A name of "f.bin" comes from the URL's last segment; only the last row has a
  // Content-Disposition, whose slashes turn into underscores.
  const Case cases[] = {
      {"206 with total", 206, {{"content-range", "bytes 0-0/62"}}, true, true, 62, "f.bin"},
      {"200 advertising ranges",
       200,
       {{"Accept-Ranges", "bytes"}, {"Content-Range", "bytes 0-0/10"}, {"Content-Length", "10"}},
       true,
       true,
       10,
       "f.bin"},
      {"200 without ranges", 200, {{"Content-Length", "123"}}, true, false, 123, "f.bin"},
      {"200 of unknown length", 200, {}, true, false, 0, "f.bin"},
      {"total unknown", 206, {{"Content-Range", "bytes 0-0/*"}}, true, false, 0, "f.bin"},
      {"206 without Content-Range", 206, {}, false, false, 0, ""},
      {"bad length", 200, {{"Content-Length", "12x"}}, false, false, 0, ""},
      {"not found", 404, {}, false, false, 0, ""},
      {"named by the server",
       206,
       {{"Content-Range", "bytes 0-0/5"},
        {"Content-Disposition", "attachment; filename=\"../../report.pdf\""}},
       true,
       true,
       5,
       ".._.._report.pdf"},
  };
  for (const auto& c : cases) {
    auto r = ReadProbe(c.status, "", ResponseHeaders(c.headers), "http://h/dir/f.bin");
    ASSERT_EQ(r.has_value(), c.ok) << c.what;
    // A failed result holds no value, so the field checks must be skipped.
    if (!c.ok) continue;
    EXPECT_EQ(r->Range, c.range) << c.what;
    EXPECT_EQ(r->Size, c.size) << c.what;
    EXPECT_EQ(r->Name, c.name) << c.what;
  }
  auto nf = ReadProbe(404, "Not Found", ResponseHeaders(), "http://h/x");
  EXPECT_EQ(nf.error().message, "http request fail,code:404");
}

TEST(ProbeTest, LastModifiedAndChunkAnswers) {
  auto t = ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Format(), "1994-11-06T08:49:37Z");
  // The first two fail on length, "Nox" matches no month, and PST is not an accepted zone. 31 Feb
  // has the right layout and is refused only once Time::Parse sees it.
  for (const char* bad : {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 06 Nox 1994 08:49:37 GMT",
                          "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 PST"}) {
    EXPECT_FALSE(ParseHttpDate(bad).has_value()) << bad;
  }
  auto probe = ReadProbe(206, "",
                         ResponseHeaders(H{{"Content-Range", "bytes 0-0/5"},
                                           {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}}),
                         "http://h/f");
  ASSERT_TRUE(probe->Ctime.has_value());

  struct Fit {
    long status;
    std::optional<std::string_view> range;
    std::int64_t offset;
    bool ok;
  };
  const Fit fits[] = {
      {206, "bytes 100-199/1000", 100, true},  {206, "bytes 0-999/1000", 100, false},
      {200, std::nullopt, 100, false},         {206, std::nullopt, 100, false},
      {206, "bytes */1000", 100, false},       {206, "bytes 100-199/*", 100, true},
      {206, "bytes 100-199/1001", 100, false},  // another file than the probe found
      {206, "bytes 100-199", 100, true},
  };
  for (const auto& f : fits) {
    EXPECT_EQ(RangeAnswerFits(f.status, f.range, f.offset, 1000), f.ok) << f.range.value_or("none");
  }
}

}  // namespace
}  // namespace norvane::protocol::http
