#include "norvane/extension/extension.h"

#include <gtest/gtest.h>

namespace norvane::extension {
namespace {

using json::Json;

TEST(ExtensionTest, InstallUrlJoinsRepositoryAndFolderWithOneSlashLess) {
  struct Case {
    std::optional<Repository> repo;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {Repository{"", "sub"}, ""},
      {Repository{"https://h/r", ""}, "https://h/r"},
      {Repository{"https://h/r/", "/ext/sub"}, "https://h/r#ext/sub"},
      {Repository{"https://h/r//", "//ext"}, "https://h/r/#/ext"},
  };
  for (const auto& c : cases) {
    Extension e;
    e.Repository = c.repo;
    EXPECT_EQ(e.buildInstallUrl(), c.want) << (c.repo ? c.repo->Url + " " + c.repo->Directory : "");
  }
}

TEST(ExtensionTest, TryParseReadsThePlainTextFormByType) {
  struct Case {
    Json value;
    std::string type;
    std::optional<Json> want;
  };
  const Case cases[] = {
      {"12", "number", Json(12)},        {"+1.5e1", "number", Json(15)},
      {"0.25", "number", Json(0.25)},    {true, "number", std::nullopt},
      {"abc", "number", std::nullopt},   {"12abc", "number", std::nullopt},
      {"1e999", "number", std::nullopt}, {"", "number", std::nullopt},
      {5, "string", Json("5")},          {0.5, "string", Json("0.5")},
      {false, "string", Json("false")},  {"x y", "string", Json("x y")},
      {"T", "boolean", Json(true)},      {"True", "boolean", Json(true)},
      {1, "boolean", Json(true)},        {"0", "boolean", Json(false)},
      {"FALSE", "boolean", Json(false)}, {"yes", "boolean", std::nullopt},
      {"tRUE", "boolean", std::nullopt}, {nullptr, "string", std::nullopt},
      {"1", "color", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tryParse(c.value, c.type), c.want) << c.value.dump() << " as " << c.type;
  }
}

TEST(ExtensionTest, ParseSettingsMapsEveryNameToItsTypedValue) {
  json::List<Setting> settings = {{.Name = "n", .Type = "number", .Value = "3"},
                                  {.Name = "b", .Type = "boolean", .Value = "maybe"},
                                  {.Name = "s", .Type = "string", .Value = 7}};
  const auto got = parseSettings(settings);
  EXPECT_EQ(got, (std::map<std::string, Json>{{"n", 3}, {"b", nullptr}, {"s", "7"}}));
}

}  // namespace
}  // namespace norvane::extension
