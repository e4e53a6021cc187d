#include "norvane/base/json_depth.h"

#include <string>

#include <gtest/gtest.h>

#include "norvane/base/json_codec.h"

namespace norvane::json {
namespace {

std::string Nested(std::size_t levels, const std::string& inner = "") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(JsonDepthTest, CountsOnlyStructuralBrackets) {
  struct Case {
    std::string text;
    bool too_deep;
  };
  const Case cases[] = {
      {"", false},
      {Nested(kMaxDepth), false},
      {Nested(kMaxDepth + 1), true},
      // Siblings do not add up; objects count like arrays.
      {"[" + Nested(kMaxDepth - 1) + "," + Nested(kMaxDepth - 1) + "]", false},
      {std::string(kMaxDepth, '[') + "{\"k\":1}" + std::string(kMaxDepth, ']'), true},
      // Brackets inside strings, also after an escaped quote, are text.
      {"[\"" + std::string(kMaxDepth + 1, '[') + "\"]", false},
      {"[\"\\\"" + std::string(kMaxDepth + 1, '{') + "\"]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NestsTooDeep(c.text), c.too_deep) << c.text.size();
  }
}

// A document nested deeper than the stack could copy or write is refused
// before parsing; one at the limit still reads and writes back.
TEST(JsonDepthTest, ParseRefusesWhatCouldExhaustTheStack) {
  auto deep = Parse(Nested(200000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().message.find("nested deeper than 512"), std::string::npos);

  const std::string limit = Nested(kMaxDepth, "1");
  auto ok = Parse(limit);
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(Dump(*ok), limit);
}

}  // namespace
}  // namespace norvane::json
