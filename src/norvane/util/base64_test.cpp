/*
 * Checks decoding against a table of inputs in both padding modes, then encoding against known
 * strings and by decoding its output again.
 */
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
  // "aGVsbG8==" fails on length, as 7 characters and 2 pads make 9. "aG=k" has a valid length but
  // fails on the "=" inside, which is not in the alphabet.
  const Case cases[] = {
      {"aGVsbG8=", P::kRequired, "hello"},  {"aGVsbG8", P::kRequired, std::nullopt},
      {"aGVsbG8", P::kOptional, "hello"},   {"aGVsbG8=", P::kOptional, "hello"},
      {"aGk=", P::kRequired, "hi"},         {"", P::kRequired, ""},
      {"a", P::kOptional, std::nullopt},    {"aG=k", P::kRequired, std::nullopt},
      {"aGV*", P::kOptional, std::nullopt}, {"aGVsbG8==", P::kRequired, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeBase64(c.in, c.padding), c.want) << c.in;
}

TEST(Base64Test, EncodingRoundTripsEveryTailLength) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(EncodeBase64("hello"), "aGVsbG8=");
  EXPECT_EQ(EncodeBase64("hi"), "aGk=");
  EXPECT_EQ(EncodeBase64("abc"), "YWJj");
  // 254, 255 and 256 leave 2, 0 and 1 bytes after the last triple, and 256 covers every byte
  // value.
  for (std::size_t n : {0u, 1u, 2u, 3u, 254u, 255u, 256u}) {
    const std::string in = all.substr(0, n);
    EXPECT_EQ(DecodeBase64(EncodeBase64(in), Base64Padding::kRequired), in) << n;
  }
}

}  // namespace
}  // namespace norvane::util
