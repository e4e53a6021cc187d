// Restarts of the real executable: ended without closing anything (killed,
// as a crash or a power cut leaves it), after a start that failed, with
// another user's key, and over a damaged task store. Nothing the user had
// may be lost, and every download still ends byte-identical.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/app_test.h"
#include "support/raw_store.h"
#include "support/sha256.h"

namespace corvel {
namespace {

using nlohmann::json;

// One shared file, served at 64 KiB/s per connection (8 connections).
json Scenario() {
  return json::parse(R"({
    "baidu": {"shares": [{"surl": "rsShare", "pwd": "pw12", "randsk": "rsk", "share_id": 5, "uk": 6,
      "cookies": [["BAIDUID", "id1"]],
      "entries": [{"path": "/mid.bin", "server_filename": "mid.bin", "isdir": 0, "fs_id": 21,
                   "md5": "00000000000000000000000000000021", "category": 6, "file": "mid.bin"}]}]},
    "backend": {"pending_polls": 0, "allowance": 5},
    "files": {"generated": [{"name": "mid.bin", "size": 3145728, "seed": 4, "rate": 65536}]}
  })");
}

class RestartTest : public testing::AppTest {
 protected:
  void SetUp() override {
    Prepare(Scenario());
    ChooseDownloadFolder();
    StartApp();
  }
  // key_home: the folder whose corvel/master.key seals the user's data.
  void StartApp(const std::string& key_home = "") {
    std::vector<std::string> extra;
    if (!key_home.empty()) extra.push_back("XDG_CONFIG_HOME=" + key_home);
    AppTest::StartApp({"CORVEL_BAIDU_URL", "CORVEL_BACKEND_URL"}, std::move(extra));
  }
  json Records() { return Call("RecordList")["data"]; }
  // Opens the share, logs in and starts the download; its task id.
  std::string StartDownload() {
    EXPECT_EQ(Call("FileList", {"1", "", "", "", "rsShare", "pw12"})["code"], 0);
    EXPECT_EQ(Call("QueryLoginStatus", {"scene"})["msg"], "success");
    EXPECT_EQ(Call("Start", {"5", "6", "21", "00000000000000000000000000000021"})["code"], 0);
    return WaitRecord([](const json&) { return true; })["id"];
  }
  json Ok() { return kNothing; }
  std::string target() { return dir_ / "dl/mid.bin"; }
  // Waits until the task is done; the file must be whole and no second
  // copy may have been made beside it.
  void FinishAndCheck(const std::string& id) {
    const json done = WaitRecord([](const json& r) { return r["status"] == "done"; });
    EXPECT_EQ(done["id"], id);
    EXPECT_EQ(done["file_name"], "mid.bin");
    EXPECT_EQ(testing::Sha256File(target()), ExpectedSha("mid.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "dl/mid (1).bin"));
  }
};

TEST_F(RestartTest, AKilledProcessComesBackPausedAndFinishesTheSameFile) {
  const std::string id = StartDownload();
  WaitRecord([](const json& r) { return r["progress"].get<double>() >= 25; });
  Kill();

  StartApp();
  const json back = WaitRecord([](const json&) { return true; });
  EXPECT_EQ(back["id"], id);
  EXPECT_EQ(back["status"], "pause");
  // What the last refresh stored before the kill.
  EXPECT_GT(back["progress"].get<double>(), 0);
  EXPECT_LT(back["progress"].get<double>(), 100);
  ASSERT_EQ(Call("ContinueTask", {id}), Ok());
  FinishAndCheck(id);
}

TEST_F(RestartTest, AFailedStartAfterARestartLosesNeitherNameNorProgress) {
  const std::string id = StartDownload();
  WaitRecord([](const json& r) { return r["progress"].get<double>() >= 25; });
  ASSERT_EQ(Call("PausedTask", {id}), Ok());
  const double paused = Records()[0]["progress"];
  Kill();

  // The target cannot be opened: a folder stands in its place.
  std::filesystem::rename(target(), dir_ / "dl/kept.part");
  std::filesystem::create_directory(target());
  StartApp();
  ASSERT_EQ(Call("ContinueTask", {id}), Ok());
  const json failed = WaitRecord([](const json& r) { return r["status"] == "error"; });
  EXPECT_EQ(failed["progress"], paused);
  Kill();

  std::filesystem::remove(target());
  std::filesystem::rename(dir_ / "dl/kept.part", target());
  StartApp();
  const json back = WaitRecord([](const json&) { return true; });
  EXPECT_EQ(back["file_name"], "mid.bin");
  EXPECT_EQ(back["progress"], paused);
  ASSERT_EQ(Call("ContinueTask", {id}), Ok());
  // It goes on from where it stopped: the shown progress never drops.
  const json resumed = WaitRecord([](const json& r) { return r["status"] == "running"; });
  EXPECT_GE(resumed["progress"].get<double>(), paused);
  EXPECT_GE(resumed["speed"].get<double>(), 0);
  FinishAndCheck(id);
}

TEST_F(RestartTest, AnotherKeyStartsWithoutTheSealedTasksAndTheirKeyBringsThemBack) {
  const std::string id = StartDownload();
  WaitRecord([](const json& r) { return r["progress"].get<double>() >= 10; });
  ASSERT_EQ(Call("PausedTask", {id}), Ok());
  const double paused = Records()[0]["progress"];
  Kill();

  StartApp(dir_ / "other-home");
  EXPECT_EQ(Records(), nullptr);
  Kill();

  StartApp();
  const json back = WaitRecord([](const json&) { return true; });
  EXPECT_EQ(back["id"], id);
  EXPECT_EQ(back["progress"], paused);
  ASSERT_EQ(Call("ContinueTask", {id}), Ok());
  FinishAndCheck(id);
}

TEST_F(RestartTest, DamagedStoreEntriesAreSkippedAndTheRestStart) {
  const std::string id = StartDownload();
  WaitRecord([](const json& r) { return r["progress"].get<double>() >= 10; });
  ASSERT_EQ(Call("PausedTask", {id}), Ok());
  Kill();

  const std::string store = dir_ / "data/norvane.db";
  ASSERT_TRUE(testing::PutRawEntry(store, "task", "0-torn", "{\"id\":\"0-tor"));
  ASSERT_TRUE(
      testing::PutRawEntry(store, "task", "1-foreign", "enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
  ASSERT_TRUE(testing::PutRawEntry(store, "config", "config", "\xff"));
  StartApp();
  const json rows = Records();
  ASSERT_TRUE(rows.is_array());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], id);
  ASSERT_EQ(Call("ContinueTask", {id}), Ok());
  FinishAndCheck(id);
}

TEST_F(RestartTest, AFileThatVanishedStartsOverAndItsFiguresFollow) {
  const std::string id = StartDownload();
  WaitRecord([](const json& r) { return r["progress"].get<double>() >= 30; });
  ASSERT_EQ(Call("PausedTask", {id}), Ok());
  Kill();
  std::filesystem::remove(target());

  StartApp();
  ASSERT_EQ(Call("ContinueTask", {id}), Ok());
  // Every row seen on the way has a speed of zero or more, although the
  // worker starts over below what the task showed before.
  std::vector<double> speeds;
  WaitRecord([&](const json& r) {
    speeds.push_back(r["speed"].get<double>());
    return r["status"] == "done";
  });
  EXPECT_GT(speeds.size(), 5u);
  EXPECT_GE(*std::min_element(speeds.begin(), speeds.end()), 0);
  FinishAndCheck(id);
}

}  // namespace
}  // namespace corvel
