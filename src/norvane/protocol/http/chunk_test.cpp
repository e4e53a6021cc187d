/*
 * Checks how a file is split into chunks and which JSON the stored chunk list and the HTTP records
 * produce. The JSON is compared as exact text, so a renamed, added or reordered field fails here.
 */
#include "norvane/protocol/http/chunk.h"

#include <gtest/gtest.h>

#include "norvane/base/extra.h"
#include "norvane/protocol/http/records.h"

namespace norvane::protocol::http {
namespace {

// Prints each chunk as "Begin-End "; an empty one, with End = -1, shows as "0--1 ".
std::string Ranges(const std::vector<Chunk>& chunks) {
  std::string out;
  for (const auto& c : chunks) out += std::to_string(c.Begin) + "-" + std::to_string(c.End) + " ";
  return out;
}

TEST(SplitChunkTest, OneRangePerConnectionLastTakesTheRest) {
  struct Case {
    bool range;
    std::int64_t size, connections;
    const char* want;
  };
  const Case cases[] = {
      {true, 100, 4, "0-24 25-49 50-74 75-99 "},
      {true, 10, 3, "0-2 3-5 6-9 "},
      {true, 2, 4, "0--1 0--1 0--1 0-1 "},  // tiny file: empty chunks, the last covers it
      {true, 5, 0, "0-4 "},
      {false, 1000, 8, "0-0 "},
  };
  for (const auto& c : cases) EXPECT_EQ(Ranges(SplitChunk(c.range, c.size, c.connections)), c.want);
  auto tiny = SplitChunk(true, 2, 4);
  // 2 / 4 is 0, so the first chunk runs from 0 to -1 and has -1 - 0 + 1 = 0 bytes left; the last
  // runs from 0 to 1 and has 2.
  EXPECT_LE(tiny[0].remain(), 0);
  EXPECT_EQ(tiny[3].remain(), 2);
}

TEST(SplitChunkTest, StoredFormAndRecords) {
  FetcherData d;
  // failed and retryTimes are set to show that neither reaches the stored text.
  d.Chunks = {Chunk{.Begin = 0, .End = 61, .Downloaded = 10, .failed = true, .retryTimes = 2}};
  EXPECT_EQ(json::ToText(d), R"({"Chunks":[{"Begin":0,"End":61,"Downloaded":10}]})");
  auto back = json::FromText<FetcherData>(R"({"Chunks":[{"Begin":62,"End":99,"Downloaded":38}]})");
  ASSERT_TRUE(back.has_value());
  // 99 - 62 + 1 - 38 = 0: this chunk is complete.
  EXPECT_EQ(back->Chunks[0].remain(), 0);

  EXPECT_EQ(json::ToText(Config{}), std::string(R"({"userAgent":")") + kDefaultUserAgent +
                                        R"(","connections":16,"useServerCtime":false})");
  EXPECT_EQ(json::ToText(Stats{}), "{}");
  EXPECT_EQ(RequestErrorMessage(404), "http request fail,code:404");

  // Extras given as JSON maps by callers decode into the records.
  Extra e = Extra::FromJsonValue(json::Json::parse(R"({"Connections":8})"));
  // The extra starts out as plain JSON; parsing it comes before the typed access on the next line.
  ASSERT_TRUE(ParseExtra<OptsExtra>(e));
  EXPECT_EQ(e.As<OptsExtra>()->Connections, 8);
  EXPECT_EQ(json::ToText(ReqExtra{.Header = {{"Cookie", "a=b"}}}),
            R"({"method":"","header":{"Cookie":"a=b"},"body":""})");
}

}  // namespace
}  // namespace norvane::protocol::http
