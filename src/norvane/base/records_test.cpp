/*
 * Pins down the behaviour of the plain records: validation order, size totals, default selection,
 * cloning, proxy handlers and id format. Most tests walk a table in which a null expected text
 * stands for success or for no handler. They need no network, since a proxy handler merely answers
 * a URL.
 */
#include <set>

#include <gtest/gtest.h>

#include "norvane/base/id.h"
#include "norvane/base/options.h"
#include "norvane/base/resource.h"

namespace norvane::base {
namespace {

TEST(RecordsTest, Validation) {
  EXPECT_EQ(Request{}.Validate().error().message, "invalid request url");
  EXPECT_TRUE(Request{.URL = "http://h/a"}.Validate().has_value());

  struct Case {
    Resource res;
    const char* error;  // nullptr: valid
  };
  // Each failing row passes the check that stopped the row before it, so the table also fixes the
  // order in which faults are reported. The first row lacks both name and files, yet the name is
  // reported.
  const Case cases[] = {
      {Resource{}, "invalid resource name"},
      {Resource{.Name = "d"}, "invalid resource files"},
      {Resource{.Name = "d", .Files = {FileInfo{.Name = "a"}, FileInfo{}}},
       "invalid resource file name"},
      {Resource{.Name = "d", .Files = {FileInfo{.Name = "a"}}}, nullptr},
  };
  for (const auto& c : cases) {
    auto st = c.res.Validate();
    if (c.error) {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message, c.error);
    } else {
      EXPECT_TRUE(st.has_value());
    }
  }
}

TEST(RecordsTest, SizesAndSelection) {
  Resource r{.Files = {FileInfo{.Size = 10}, FileInfo{.Size = 20}, FileInfo{.Size = 30}}};
  // {0, 2} gives 10 + 30 = 40, the empty selection takes every file for 60, and {1, 7, -1} counts
  // index 1 alone for 20.
  const std::pair<std::vector<int>, std::int64_t> cases[] = {
      {{0, 2}, 40}, {{}, 60}, {{1, 7, -1}, 20}};
  for (const auto& [sel, want] : cases) {
    r.CalcSize(sel);
    EXPECT_EQ(r.Size, want);
  }
  Options o;
  o.InitSelectFiles(3);
  EXPECT_EQ(std::vector<int>(o.SelectFiles.begin(), o.SelectFiles.end()),
            (std::vector<int>{0, 1, 2}));
  o.SelectFiles = {1};
  o.InitSelectFiles(3);
  EXPECT_EQ(o.SelectFiles.size(), 1u);
}

TEST(RecordsTest, CloneIsDeepAndJsonShaped) {
  struct Http {
    std::int64_t connections = 0;
    static constexpr auto JsonFields() {
      return std::tuple{json::Field("connections", &Http::connections)};
    }
  };
  Options o{.Name = "n", .Path = "/d", .SelectFiles = {0}, .Extra = norvane::Extra::Of(Http{8})};
  Options c = o.Clone();
  // Growing the clone's list must leave the original at one entry, which shows that the two share
  // no storage.
  c.SelectFiles.push_back(1);
  EXPECT_EQ(o.SelectFiles.size(), 1u);
  EXPECT_EQ(json::ToText(c),
            R"({"name":"n","path":"/d","selectFiles":[0,1],"extra":{"connections":8}})");
  EXPECT_TRUE(c.Extra.IsJsonShaped());
  // The clone's extra holds JSON instead of an Http, so it is decoded before As<Http> is
  // dereferenced.
  ASSERT_TRUE(ParseOptsExtra<Http>(c));
  EXPECT_EQ(c.Extra.As<Http>()->connections, 8);
}

TEST(RecordsTest, RequestProxyHandler) {
  struct Case {
    RequestProxy p;
    const char* want;  // nullptr: no handler
  };
  const Case cases[] = {
      {{.Mode = "custom", .Scheme = "http", .Host = "127.0.0.1:3128"}, "http://127.0.0.1:3128"},
      {{.Mode = "custom", .Scheme = "socks5", .Host = "h:1", .Usr = "u", .Pwd = "p@ss"},
       "socks5://u:p%40ss@h:1"},
      {{.Mode = "custom", .Scheme = "http", .Host = "h:1", .Usr = "u"}, "http://h:1"},
      {{.Mode = "none", .Scheme = "http", .Host = "h:1"}, nullptr},
      {{.Mode = "", .Scheme = "http", .Host = "h:1"}, nullptr},
      {{.Mode = "custom", .Host = "h:1"}, nullptr},
  };
  for (const auto& c : cases) {
    auto h = c.p.ToHandler();
    // A fatal check, because the handler is dereferenced just below.
    ASSERT_EQ(h.has_value(), c.want != nullptr) << c.p.Mode << c.p.Host;
    if (c.want) {
      EXPECT_EQ(*(*h)("http://any/x"), c.want);
    }
  }
}

TEST(RecordsTest, IdsAreTwentyOneCharactersOfTheAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = NewId();
    ASSERT_TRUE(id.has_value());
    ASSERT_EQ(id->size(), 21u);
    EXPECT_EQ(id->find_first_not_of(kIdAlphabet), std::string::npos);
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace norvane::base
