/*
 * Checks the option parser on values, defaults, refused argument lists and "~" expansion. The home
 * folder is passed in as an argument, so the results do not depend on the environment.
 */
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

  // Each list breaks one rule. The last is refused because no home is passed, so "~/t" cannot be
  // expanded; "--headless" is there so that the rule on "--token-file" is not what refuses it.
  for (const auto& bad :
       std::vector<std::vector<std::string>>{{"--bogus"},
                                             {"--listen"},
                                             {"--data-dir", ""},
                                             {"--headless", "--self-test-screenshot", "a.png"},
                                             {"--token-file", "/tmp/t"},
                                             {"--headless", "--token-file", "~/t"}}) {
    EXPECT_FALSE(ParseOptions(bad).has_value()) << bad.front();
  }
}

TEST(OptionsTest, ATildeStandsForTheHomeFolder) {
  auto o = ParseOptions({"--headless", "--data-dir", "~/.local/share/corvel", "--token-file",
                         "~/.config/corvel/headless-token"},
                        "/home/u");
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(o->data_dir, "/home/u/.local/share/corvel");
  EXPECT_EQ(o->token_file, "/home/u/.config/corvel/headless-token");
  // Only a leading "~" is replaced; one inside the path stays.
  auto kept = ParseOptions({"--data-dir", "/srv/~/x"}, "/home/u");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->data_dir, "/srv/~/x");
}

}  // namespace
}  // namespace corvel::app
