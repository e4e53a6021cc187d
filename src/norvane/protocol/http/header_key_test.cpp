/*
 * Runs a table of keys through CanonicalHeaderKey, pairing tokens to be recased with keys that
 * must come back byte for byte.
 */
#include "norvane/protocol/http/header_key.h"

#include <string>

#include <gtest/gtest.h>

namespace norvane::protocol::http {
namespace {

TEST(CanonicalHeaderKeyTest, CapitalisesWords) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"content-type", "Content-Type"},
      {"USER-AGENT", "User-Agent"},
      {"x-ANOTHER-hEADER", "X-Another-Header"},
      {"cookie", "Cookie"},
      {"-leading", "-Leading"},
      {"a--b", "A--B"},
      {"x-1st-try", "X-1st-Try"},
      {"x_under_score", "X_under_score"},
      {"", ""},
      // Not header tokens: left exactly as given.
      {"bad key", "bad key"},
      {"content-type:", "content-type:"},
      {"x-(a)", "x-(a)"},
      {"x-ü", "x-ü"},
      {"x\tkey", "x\tkey"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed input tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace norvane::protocol::http
