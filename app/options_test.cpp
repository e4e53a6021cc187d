#include "options.h"

#include <gtest/gtest.h>

namespace corvel::app {
namespace {

TEST(OptionsTest, Parses) {
  auto o = ParseOptions({"--headless", "--listen", "127.0.0.1:0", "--data-dir", "/tmp/x"});
  ASSERT_TRUE(o.has_value());
  EXPECT_TRUE(o->headless);
  EXPECT_EQ(o->listen, "127.0.0.1:0");
  EXPECT_EQ(o->data_dir, "/tmp/x");

  auto d = ParseOptions({});
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->headless);
  EXPECT_EQ(d->listen, "127.0.0.1:17800");

  for (const auto& bad :
       std::vector<std::vector<std::string>>{{"--bogus"},
                                             {"--listen"},
                                             {"--data-dir", ""},
                                             {"--headless", "--self-test-screenshot", "a.png"}}) {
    EXPECT_FALSE(ParseOptions(bad).has_value()) << bad.front();
  }
}

}  // namespace
}  // namespace corvel::app
