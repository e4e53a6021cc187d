// The engine's settings through the real executable: a smaller MaxRunning
// stops the newest running downloads at once, a refused change stores
// nothing, and what was stored (the proxy password sealed) comes back after
// a restart.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/app_test.h"

namespace corvel {
namespace {

using nlohmann::json;

// Five files of one share, each served slowly enough to stay running.
json Scenario() {
  // The test rebuilds each fs_id and md5 from i in its Start calls, so for i = 2 both sides must
  // give fs_id 32 and an md5 ending in 32. Change the formulas here and there together.
  json entries = json::array();
  json files = json::array();
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "s" + std::to_string(i) + ".bin";
    entries.push_back({{"path", "/" + name},
                       {"server_filename", name},
                       {"isdir", 0},
                       {"fs_id", 30 + i},
                       {"md5", "0000000000000000000000000000003" + std::to_string(i)},
                       {"category", 6},
                       {"file", name}});
    // Each size is 256 times its rate. A file that finished early would leave both counts that
    // WaitCounts compares, and the expected split would no longer add up to five.
    files.push_back({{"name", name}, {"size", 4194304}, {"seed", i}, {"rate", 16384}});
  }
  return json{{"baidu",
               {{"shares", json::array({{{"surl", "esShare"},
                                         {"pwd", "pw12"},
                                         {"randsk", "rsk"},
                                         {"share_id", 5},
                                         {"uk", 6},
                                         {"cookies", json::array({{"BAIDUID", "id1"}})},
                                         {"entries", entries}}})}}},
              {"backend", {{"pending_polls", 0}, {"allowance", 10}}},
              {"files", {{"generated", files}}}};
}

class EngineSettingsTest : public testing::AppTest {
 protected:
  // The scenario and the download folder are in place before the process starts. The test calls
  // only Start() after Kill(), so the restarted process finds what the first one stored under
  // dir_.
  void SetUp() override {
    Prepare(Scenario());
    ChooseDownloadFolder();
    Start();
  }
  void Start() { StartApp({"CORVEL_BAIDU_URL", "CORVEL_BACKEND_URL"}); }
  // Waits (polling every 50 ms) until the rows' statuses, counted, match.
  bool WaitCounts(int running, int waiting) {
    // Returns true at the first poll that matches, so it shows that the split was reached, not
    // that it lasts. Running out of time returns false and leaves the failure to the caller.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int r = 0, w = 0;
      const json rows = Call("RecordList")["data"];
      for (const auto& row : rows.is_array() ? rows : json::array()) {
        // Each comparison adds 0 or 1. A row with another status is in neither count, so (5, 0)
        // with five tasks also means that none has failed or finished.
        r += row["status"] == "running";
        w += row["status"] == "wait";
      }
      if (r == running && w == waiting) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  json Config() { return Call("EngineConfigGet")["data"]; }
};

TEST_F(EngineSettingsTest, MaxRunningAppliesAtOnceRefusalsStoreNothingAndARestartKeepsThem) {
  ASSERT_EQ(Call("FileList", {"1", "", "", "", "esShare", "pw12"})["code"], 0);
  ASSERT_EQ(Call("QueryLoginStatus", {"scene"})["msg"], "success");
  for (int i = 1; i <= 5; ++i) {
    // The first two arguments, 5 and 6, are the share_id and uk of the scenario's share.
    ASSERT_EQ(Call("Start", {"5", "6", std::to_string(30 + i),
                             "0000000000000000000000000000003" + std::to_string(i)})["code"],
              0);
  }
  // All five must be running first; otherwise three tasks that had not started yet could pass for
  // the effect of the smaller limit below.
  ASSERT_TRUE(WaitCounts(5, 0));

  const json put = Call("EngineConfigPut", json::array({json::parse(R"({
    "maxRunning": 2,
    "protocolConfig": {"http": {"connections": 4}},
    "proxy": {"enable": false, "scheme": "http", "host": "127.0.0.1:9", "usr": "me", "pwd": "pw-secret-7"}
  })")}));
  ASSERT_EQ(put["code"], 0) << put.dump();
  EXPECT_TRUE(WaitCounts(2, 3));

  // The change pairs a new maxRunning of 4 with a refused connections value of 0. Had the first
  // part been stored alone, Config() would return 4 instead of 2.
  const json refused = Call("EngineConfigPut", json::array({json::parse(R"({
    "maxRunning": 4, "protocolConfig": {"http": {"connections": 0}}})")}));
  EXPECT_EQ(refused["code"], 7);
  EXPECT_NE(refused["msg"].get<std::string>().find("protocolConfig.http.connections"),
            std::string::npos)
      << refused.dump();
  EXPECT_EQ(Config()["maxRunning"], 2);
  EXPECT_TRUE(WaitCounts(2, 3));

  Kill();
  const std::string raw = testing::ReadFile(dir_ / "data/norvane.db");
  EXPECT_EQ(raw.find("pw-secret-7"), std::string::npos) << "the proxy password is sealed";
  Start();
  const json back = Config();
  EXPECT_EQ(back["maxRunning"], 2);
  // The 4 comes from the accepted change; the refused one carried 0.
  EXPECT_EQ(back["protocolConfig"]["http"]["connections"], 4);
  EXPECT_EQ(back["proxy"]["usr"], "me");
  EXPECT_EQ(back["proxy"]["pwd"], "") << "the password is never sent to the page";
}

}  // namespace
}  // namespace corvel
