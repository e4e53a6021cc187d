/*
 * Exercises Touch on real files in a temporary folder, and the controller's proxy and
 * configuration choices through lambdas that stand in for the engine.
 */
#include "norvane/controller/controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace norvane::controller {
namespace {

TEST(ControllerTest, TouchMakesFoldersAndSizesTheFile) {
  corvel::testing::TempDir dir;
  DefaultFileController files;
  const std::string path = dir / "a/b/c.bin";
  // Neither a nor b exists yet; 1 << 20 asks for 1,048,576 bytes.
  auto f = files.Touch(path, 1 << 20);
  ASSERT_TRUE(f.has_value()) << f.error().message;
  struct stat st {};
  ASSERT_EQ(::fstat(f->fd(), &st), 0);
  EXPECT_EQ(st.st_size, 1 << 20);
  ASSERT_EQ(::pwrite(f->fd(), "xyz", 3, 0), 3);

  // Size 0 skips the resize, so the length of 0 checked below comes from O_TRUNC on open.
  auto again = files.Touch(path, 0);  // truncates
  ASSERT_TRUE(again.has_value());
  ASSERT_EQ(::fstat(again->fd(), &st), 0);
  EXPECT_EQ(st.st_size, 0);

  // A regular file stands where a parent folder is needed, so create_directories fails before any
  // open.
  corvel::testing::WriteFile(dir / "file", "x");
  EXPECT_FALSE(files.Touch(dir / "file/below.bin", 1).has_value());
}

TEST(ControllerTest, ProxyChoiceAndConfig) {
  Controller c;
  c.EngineProxy = [] {
    return std::optional<base::ProxyFunc>(
        [](std::string_view) -> Result<std::string> { return std::string("http://engine:1"); });
  };
  base::RequestProxy custom{.Mode = "custom", .Scheme = "http", .Host = "own:2"};
  EXPECT_EQ(*(*c.GetProxy(custom))("u"), "http://own:2");
  EXPECT_FALSE(c.GetProxy(base::RequestProxy{.Mode = "none"}).has_value());
  EXPECT_EQ(*(*c.GetProxy(std::nullopt))("u"), "http://engine:1");
  // "follow" is neither "none" nor "custom", so it takes the same path as no request proxy.
  EXPECT_EQ(*(*c.GetProxy(base::RequestProxy{.Mode = "follow"}))("u"), "http://engine:1");

  struct Conf {
    std::int64_t connections = 16;
    static constexpr auto JsonFields() {
      return std::tuple{json::Field("connections", &Conf::connections)};
    }
  };
  std::string warned;
  c.Warn = [&](const std::string& msg, const Error&) { warned = msg; };
  Conf conf;
  c.GetConfig(conf);  // no source: unchanged
  EXPECT_EQ(conf.connections, 16);
  c.ConfigSource = [] {
    return std::optional<json::Json>(json::Json::parse(R"({"connections":4})"));
  };
  c.GetConfig(conf);
  EXPECT_EQ(conf.connections, 4);
  // A text cannot fill the integer field. GetConfig decodes into a copy, so the 4 from the step
  // before survives and only the warning is seen.
  c.ConfigSource = [] {
    return std::optional<json::Json>(json::Json::parse(R"({"connections":"x"})"));
  };
  c.GetConfig(conf);
  EXPECT_EQ(conf.connections, 4);
  EXPECT_EQ(warned, "get protocol config failed");
}

}  // namespace
}  // namespace norvane::controller
