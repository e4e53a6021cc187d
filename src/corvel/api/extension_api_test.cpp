/*
 * Drives the extension methods end to end: Init runs over a temporary folder, calls go by method
 * name through the dispatch table, and the checks read the resulting envelopes. One test takes a
 * development folder from install to delete; the other installs from a local Git server and then
 * starts the application again. The engine's server is reached through free functions and shared
 * by the tests, so it is closed before Init and again in TearDown.
 */
#include "corvel/api/extension_api.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "corvel/api/api_group.h"
#include "corvel/initialize/init.h"
#include "norvane/extension/git.h"
#include "norvane/rest/server.h"
#include "support/git_http_server.h"
#include "support/offline.h"
#include "support/recording_engine.h"
#include "support/temp_dir.h"

namespace corvel::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The application started over a temporary folder, called through the
// dispatch table the way the page calls it.
class ExtensionApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(norvane::rest::CloseServer());
    ASSERT_TRUE(initialize::Init(state_, dir_ / "kk.db", dir_ / "key").has_value());
    // The engine's readiness is reported in the state, apart from Init's own result, and the
    // extension calls need a running engine.
    ASSERT_TRUE(state_.downloader_ready);
    Services s;
    s.settings = state_.settings.get();
    s.download_folder = &state_.download_folder;
    s.http = &http_;
    s.engine = &engine_;
    s.endpoints = testing::OfflineEndpoints();
    api_ = std::make_unique<ApiGroup>(s);
  }
  void TearDown() override { EXPECT_TRUE(norvane::rest::CloseServer()); }

  // kOk says that the method was found and its arguments fitted. The response inside may still be
  // a refusal with code 7, so callers check that themselves.
  response::Response Call(const std::string& method, const json& args) {
    auto a = api_->Call(method, args);
    EXPECT_EQ(a.outcome, ApiGroup::Outcome::kOk) << method;
    return a.response;
  }
  std::string Folder(const std::string& name, const json& manifest) {
    const std::string f = dir_ / name;
    fs::create_directories(f);
    testing::WriteFile(f + "/manifest.json", manifest.dump());
    return f;
  }

  // Members are destroyed in reverse order: api_ goes before the engine, client and state it
  // points to, and the temporary folder goes last.
  testing::TempDir dir_;
  initialize::State state_;
  service::CurlHttpClient http_;
  testing::RecordingEngine engine_;
  std::unique_ptr<ApiGroup> api_;
};

TEST_F(ExtensionApiTest, ManagesExtensionsThroughTheTable) {
  EXPECT_EQ(response::Dump(Call("ExtensionList", json::array())),
            R"({"code":0,"data":[],"msg":"success"})");

  // The braces make an array holding one object: the inner list consists of name/value pairs and
  // becomes an object, the outer one does not and becomes an array.
  const json settings = {{{"name", "n"}, {"type", "number"}, {"value", 1}}};
  const std::string src = Folder("src", {{"name", "tool"},
                                         {"author", "me"},
                                         {"title", "Tool"},
                                         {"version", "1"},
                                         {"settings", settings}});
  auto installed = Call("ExtensionInstall", {src, "true"});
  ASSERT_EQ(installed.Code, 0) << installed.Msg;
  // The identity joins author and name, "me" and "tool" here. The Git test's manifest has no
  // author, and its identity is plain "tool".
  EXPECT_EQ(installed.Data["identity"], "me@tool");
  EXPECT_EQ(installed.Data["devMode"], true);
  EXPECT_EQ(installed.Data["devPath"], src);

  struct Step {
    const char* method;
    json args;
    std::string want;  // the envelope
  };
  // The steps share one installed extension and run in order. A refused step follows a successful
  // one for both the switch and the settings, so the list check after the loop also shows that
  // "off" and "twelve" changed nothing.
  const Step steps[] = {
      {"ExtensionInstall",
       {dir_ / "empty", "false"},
       R"({"code":7,"data":null,"msg":"manifest.json not found"})"},
      {"ExtensionInstall",
       {dir_ / "gone", "false"},
       R"({"code":7,"data":null,"msg":"folder not found: )" + dir_ / "gone" + R"("})"},
      {"ExtensionInstall",
       {src, "yes"},
       R"({"code":7,"data":null,"msg":"参数错误：devMode 应为 \"true\" 或 \"false\""})"},
      {"ExtensionSwitch", {"me@tool", "false"}, R"({"code":0,"data":null,"msg":"success"})"},
      {"ExtensionSwitch",
       {"me@tool", "off"},
       R"({"code":7,"data":null,"msg":"参数错误：enabled 应为 \"true\" 或 \"false\""})"},
      {"ExtensionUpdateSettings",
       {"me@tool", {{"n", "12"}}},
       R"({"code":0,"data":null,"msg":"success"})"},
      {"ExtensionUpdateSettings",
       {"me@tool", {{"n", "twelve"}}},
       R"({"code":7,"data":null,"msg":"setting \"n\" takes a number, not \"twelve\""})"},
      {"ExtensionUpgradeCheck", {"me@tool"}, R"({"code":0,"data":"","msg":"success"})"},
      {"ExtensionUpgrade", {"me@tool"}, R"({"code":0,"data":null,"msg":"success"})"},
      {"ExtensionUpgradeCheck",
       {"nobody"},
       R"({"code":7,"data":null,"msg":"extension not found"})"},
  };
  // This folder exists without a manifest, which separates "manifest.json not found" from the
  // "folder not found" given for "gone".
  fs::create_directories(dir_ / "empty");
  for (const auto& s : steps) {
    EXPECT_EQ(response::Dump(Call(s.method, s.args)), s.want) << s.method << " " << s.args.dump();
  }
  const auto list = Call("ExtensionList", json::array()).Data;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["disabled"], true);
  // The text "12" was stored as the number 12, following the setting's declared type, and the
  // refused "twelve" left it in place.
  EXPECT_EQ(list[0]["settings"][0]["value"], 12);

  // A settings argument that is not an object is refused before the call.
  EXPECT_EQ(api_->Call("ExtensionUpdateSettings", {"me@tool", "n=1"}).outcome,
            ApiGroup::Outcome::kBadArguments);

  EXPECT_EQ(Call("ExtensionDelete", {"me@tool"}).Code, 0);
  EXPECT_EQ(Call("ExtensionList", json::array()).Data, json::array());
  EXPECT_TRUE(fs::exists(src + "/manifest.json"));  // a development folder stays
  // Deleting again is reported as an error, not as a quiet success.
  EXPECT_EQ(Call("ExtensionDelete", {"me@tool"}).Msg, "extension not found");
}

TEST_F(ExtensionApiTest, InstallsFromAGitAddressAndTheListSurvivesARestart) {
  testing::GitHttpServer git;
  const std::string repo = git.root() + "/tool.git";
  auto run = [&](const std::vector<std::string>& args) {
    // ASSERT_TRUE leaves the function it stands in, here the lambda, so a failed Git command is
    // recorded but does not itself end the test.
    auto r = norvane::extension::RunGit(args, repo, std::chrono::seconds(30));
    ASSERT_TRUE(r && r->ExitCode == 0) << (r ? r->Err : r.error().message);
  };
  fs::create_directories(repo);
  run({"init", "-q"});
  testing::WriteFile(repo + "/manifest.json", R"({"name":"tool","title":"Tool","version":"2"})");
  run({"add", "-A"});
  // Name and email are given on the command line, so the commit does not depend on the machine's
  // Git configuration.
  run({"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "v2"});

  auto installed = Call("ExtensionInstall", {git.url() + "/tool", "false"});
  ASSERT_EQ(installed.Code, 0) << installed.Msg;
  EXPECT_EQ(installed.Data["identity"], "tool");
  EXPECT_TRUE(fs::exists(dir_ / "extensions/tool/manifest.json"));

  // A new start of the application reads the list back from the engine's store.
  ASSERT_TRUE(norvane::rest::CloseServer());
  // A second state opens the same database and key. api_ still holds pointers into state_, but the
  // list comes from the engine this Init has just started.
  initialize::State again;
  ASSERT_TRUE(initialize::Init(again, dir_ / "kk.db", dir_ / "key").has_value());
  const auto list = Call("ExtensionList", json::array()).Data;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["version"], "2");
}

}  // namespace
}  // namespace corvel::api
