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

TEST(ExtensionTest, ScriptMatchesByEventThenPatternThenLabel) {
  const auto script = [](std::string event, std::optional<Match> m) {
    return Script{.Event = std::move(event), .Match = std::move(m), .Entry = "a.js"};
  };
  const Match urls{.Urls = {"*://a.test/x/*", "https://b.test/*"}, .Labels = {}};
  const Match labels{.Urls = {}, .Labels = {"via", "drive"}};
  base::Request page{.URL = "https://a.test/x/1"};
  base::Request labelled{.URL = "https://c.test/"};
  labelled.Labels = {{"drive", ""}};
  struct Case {
    Script script;
    std::string_view event;
    const base::Request* req;
    bool want;
  };
  const Case cases[] = {
      {script("onResolve", urls), "onResolve", &page, true},
      {script("onStart", urls), "onResolve", &page, false},  // other event
      {script("", urls), "", &page, false},                  // no event at all
      {script("onResolve", std::nullopt), "onResolve", &page, false},
      {script("onResolve", Match{}), "onResolve", &page, false},  // empty match
      {script("onResolve", urls), "onResolve", &labelled, false},
      {script("onResolve", labels), "onResolve", &labelled, true},  // value ignored
      {script("onResolve", labels), "onResolve", &page, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.script.match(c.event, *c.req), c.want)
        << c.script.Event << " for " << c.event << " " << c.req->URL;
  }
}

}  // namespace
}  // namespace norvane::extension
