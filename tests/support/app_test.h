// The fixture of the end-to-end tests: the fixture program (the imitated
// outside services) and the real executable in headless mode on a temporary
// data folder, with the helpers every such test needs — call a bound method,
// poll RecordList, the expected SHA-256 of a fixture file, end the process
// as a crash does.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvel/initialize/init.h"
#include "norvane/rest/server.h"
#include "support/fixture_app.h"
#include "support/headless_app.h"
#include "support/pan123_choice.h"
#include "support/temp_dir.h"

namespace corvel::testing {

class AppTest : public ::testing::Test {
 protected:
  // Loads the scenario into the fixture program and makes the data folder.
  void Prepare(const nlohmann::json& scenario) {
    ASSERT_GT(fixture_.port(), 0);
    ASSERT_EQ(fixture_.SetScenario(scenario), 200);
    std::filesystem::create_directories(dir_ / "data");
  }
  // The user chose dir/dl as the download folder in an earlier run.
  void ChooseDownloadFolder() {
    initialize::State state;
    ASSERT_TRUE(initialize::Init(state, dir_ / "data/kk.db", dir_ / "config/corvel/master.key"));
    ASSERT_TRUE(state.settings->Write(store::kDownloadPath, dir_ / "dl"));
    ASSERT_TRUE(norvane::rest::CloseServer());
  }
  // Starts the executable; each named variable is set to the fixture's
  // address (every other outside address refuses), extra is added as is.
  void StartApp(const std::vector<std::string>& fixture_vars, std::vector<std::string> extra = {}) {
    for (const auto& v : fixture_vars) extra.push_back(v + "=" + fixture_.url());
    app_.reset();
    app_ = std::make_unique<Headless>(dir_, std::move(extra));
    ASSERT_GT(app_->port(), 0) << app_->proc().err();
  }
  // Ends the process as a crash does: no pause, no close, no last save.
  void Kill() { app_.reset(); }

  nlohmann::json Call(const std::string& method,
                      const nlohmann::json& args = nlohmann::json::array()) {
    auto r = app_->Call(method, args);
    EXPECT_TRUE(r) << method;
    return r ? nlohmann::json::parse(r->Body, nullptr, false) : nlohmann::json();
  }
  // Polls RecordList (every 50 ms) until its newest row satisfies want.
  nlohmann::json WaitRecord(const std::function<bool(const nlohmann::json&)>& want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    nlohmann::json last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = Call("RecordList");
      if (last["data"].is_array() && !last["data"].empty() && want(last["data"][0]))
        return last["data"][0];
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "record never became ready: " << last.dump();
    return nlohmann::json();
  }
  // The SHA-256 of the fixture's file of that name; "" when there is none.
  std::string ExpectedSha(const std::string& name) {
    for (const auto& f : fixture_.Get("/__fixture/files")) {
      if (f["name"].get<std::string>() == name) return f["sha256"];
    }
    return "";
  }

  const nlohmann::json kNothing = nlohmann::json::parse(R"({"code":0,"data":null,"msg":""})");
  TempDir dir_;
  FixtureApp fixture_;
  std::unique_ptr<Headless> app_;
};

}  // namespace corvel::testing
