#include "norvane/util/base64.h"

#include <gtest/gtest.h>

namespace norvane::util {
namespace {

TEST(Base64Test, DecodesWithAndWithoutPadding) {
  struct Case {
    const char* in;
    Base64Padding padding;
    std::optional<std::string> want;
  };
  using P = Base64Padding;
  const Case cases[] = {
      {"aGVsbG8=", P::kRequired, "hello"},  {"aGVsbG8", P::kRequired, std::nullopt},
      {"aGVsbG8", P::kOptional, "hello"},   {"aGVsbG8=", P::kOptional, "hello"},
      {"aGk=", P::kRequired, "hi"},         {"", P::kRequired, ""},
      {"a", P::kOptional, std::nullopt},    {"aG=k", P::kRequired, std::nullopt},
      {"aGV*", P::kOptional, std::nullopt}, {"aGVsbG8==", P::kRequired, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeBase64(c.in, c.padding), c.want) << c.in;
}

}  // namespace
}  // namespace norvane::util
