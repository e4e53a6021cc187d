// The Baidu flow end to end: the real executable in headless mode against
// the fixture program — open a share, log in, download a file through the
// back-end's link — checked through the bound methods, the fixture's
// request log and the downloaded bytes.
#include <gtest/gtest.h>

#include "norvane/storage/bolt_storage.h"
#include "support/app_test.h"
#include "support/sha256.h"

namespace corvel {
namespace {

using nlohmann::json;

// The fixture's world for these tests. The entries deliberately mix forms: isdir comes as 1, "0"
// and 0, and fs_id as a number or a string. big.bin does not split evenly into eight chunks (8 x
// 394759 + 1 = 3158073), so a lost last byte would show in the hash. slow.bin has a rate so that a
// test can pause it part-way.
json Scenario() {
  return json::parse(R"({
    "baidu": {"shares": [{"surl": "e2eShare", "pwd": "k9x2", "randsk": "rsk-e2e", "share_id": 48123456789,
      "uk": 1102345678901, "cookies": [["BAIDUID", "id1"], ["BDCLND", "cl2"]],
      "entries": [{"path": "/资料", "server_filename": "资料", "isdir": 1, "fs_id": 10, "category": 6},
                  {"path": "/资料/big.bin", "server_filename": "big.bin", "isdir": "0", "fs_id": "412345678901234",
                   "md5": "0f343b0931126a20f133d67c2b018a3b", "category": 6, "file": "big.bin"},
                  {"path": "/资料/slow.bin", "server_filename": "slow.bin", "isdir": 0, "fs_id": 77,
                   "md5": "5d41402abc4b2a76b9719d911017c592", "category": 6, "file": "slow.bin"}]}]},
    "backend": {"pending_polls": 1, "allowance": 3},
    "files": {"require_user_agent": "127.0.0.1", "generated": [{"name": "big.bin", "size": 3158073, "seed": 5},
      {"name": "slow.bin", "size": 6291456, "seed": 9, "rate": 131072}]}
  })");
}

class BaiduFlowTest : public testing::AppTest {
 protected:
  void SetUp() override {
    Prepare(Scenario());
    ChooseDownloadFolder();
    StartApp();
  }
  // Separate from SetUp because the restart test calls it a second time, on the data folder the
  // first run left.
  void StartApp() { AppTest::StartApp({"CORVEL_BAIDU_URL", "CORVEL_BACKEND_URL"}); }
  // Polls twice because the scenario sets pending_polls to 1: the first answer is "pending" and is
  // ignored, the second must be "success". A failed assertion here leaves only this helper, not
  // the calling test.
  void LogIn() {
    Call("QueryLoginStatus", {"scene"});
    ASSERT_EQ(Call("QueryLoginStatus", {"scene"})["msg"], "success");
  }
};

TEST_F(BaiduFlowTest, ShareLoginAndDownloadThroughTheBackEnd) {
  // The share: verified once, root then sub-folder.
  auto root = Call("FileList", {"1", "", "", "", "e2eShare", "k9x2"});
  ASSERT_EQ(root["code"], 0) << root.dump();
  // This id does not fit in 32 bits, so a narrowed value would fail here.
  EXPECT_EQ(root["data"]["share_id"], 48123456789);
  EXPECT_EQ(root["data"]["list"][0]["isdir"], 1);
  auto sub = Call("FileList", {"1", "1102345678901", "48123456789", "/资料", "e2eShare", "k9x2"});
  ASSERT_EQ(sub["code"], 0) << sub.dump();
  const json file = sub["data"]["list"][0];
  // The string "0" must arrive as a string, just as the folder's 1 above stayed a number; the app
  // passes the field on in the form it got.
  EXPECT_EQ(file["isdir"], "0");
  EXPECT_EQ(file["fs_id"], "412345678901234");
  // The second listing sent the password again, yet caused no second verification.
  EXPECT_EQ(fixture_.Requests("/share/verify").size(), 1u);

  // Log in: pending once, then the token.
  EXPECT_EQ(Call("QueryAdStatus"), json::parse(R"({"code":-1,"data":null,"msg":"需要登录"})"));
  auto qr = Call("Login", {"0123456789abcdef0123456789abcdef"});
  ASSERT_EQ(qr["code"], 0);
  EXPECT_FALSE(qr["data"].get<std::string>().empty());
  EXPECT_EQ(Call("QueryLoginStatus", {"0123456789abcdef0123456789abcdef"})["msg"], "pending");
  EXPECT_EQ(Call("QueryLoginStatus", {"0123456789abcdef0123456789abcdef"})["msg"], "success");
  EXPECT_EQ(Call("IsLogin")["code"], 0);
  EXPECT_EQ(Call("QueryAdStatus")["data"], 3);

  // Download: one unit spent, 8 connections with the two Baidu headers.
  auto start = Call("Start", {"48123456789", "1102345678901", file["fs_id"], file["md5"]});
  EXPECT_EQ(start, json::parse(R"({"code":0,"data":null,"msg":""})"));
  EXPECT_EQ(Call("QueryAdStatus")["data"], 2);
  const json done = WaitRecord([](const json& r) { return r["status"] == "done"; });
  EXPECT_EQ(done["file_name"], "big.bin");
  EXPECT_EQ(done["file_size"], 3158073);
  EXPECT_EQ(done["progress"], 100);

  // Stays null if the fixture lists no big.bin; get<std::string>() then throws, which fails the
  // test.
  json expected;
  for (const auto& f : fixture_.Get("/__fixture/files")) {
    if (f["name"] == "big.bin") expected = f["sha256"];
  }
  EXPECT_EQ(testing::Sha256File(dir_ / "dl/big.bin"), expected.get<std::string>());
  const json gets = fixture_.Requests("/files/big.bin");
  // A lower bound, so extra requests are tolerated, but the header checks below apply to them as
  // well.
  ASSERT_GE(gets.size(), 9u);  // the probe and eight chunks
  for (const auto& r : gets) {
    std::map<std::string, std::string> h;
    // A repeated header keeps its last value. A missing one reads as "" below and fails the
    // comparison instead of throwing.
    for (const auto& kv : r["headers"]) h[kv[0].get<std::string>()] = kv[1].get<std::string>();
    EXPECT_EQ(h["User-Agent"], "127.0.0.1");
    EXPECT_EQ(h["Connection"], "keep-alive");
  }
}

// Sends the same Start four times, once before login and three times with a link reply that cannot
// be decrypted, then checks that neither the allowance nor the task list changed.
TEST_F(BaiduFlowTest, BackEndRefusalsSpendNothing) {
  ASSERT_EQ(Call("FileList", {"1", "", "", "", "e2eShare", "k9x2"})["code"], 0);
  // No token yet: nothing reaches the link endpoint.
  auto r = Call("Start", {"48123456789", "1102345678901", "412345678901234",
                          "0f343b0931126a20f133d67c2b018a3b"});
  EXPECT_EQ(r, json::parse(R"({"code":7,"data":null,"msg":"record not found"})"));
  EXPECT_TRUE(fixture_.Requests("/wp/user/getDLink").empty());

  Call("QueryLoginStatus", {"s1"});
  ASSERT_EQ(Call("QueryLoginStatus", {"s1"})["msg"], "success");
  struct Case {
    const char* mode;
    const char* want;
  };
  // The messages mean, in order: ciphertext too short, ciphertext length not a multiple of the
  // block length, invalid padding length.
  const Case cases[] = {
      {"short", "密文太短"},
      {"ragged", "密文长度不是分组长度的整数倍"},  // not whole cipher blocks
      {"bad_padding", "填充长度无效"},             // a count beyond the text
  };
  for (const auto& c : cases) {
    // Only the link reply changes between rounds; the login and the opened share stay in force.
    ASSERT_EQ(fixture_.SetScenario(json{{"backend", {{"dlink", {{"mode", c.mode}}}}}}, true), 200);
    r = Call("Start", {"48123456789", "1102345678901", "412345678901234",
                       "0f343b0931126a20f133d67c2b018a3b"});
    EXPECT_EQ(r, json({{"code", 7}, {"data", nullptr}, {"msg", c.want}})) << c.mode;
  }
  EXPECT_EQ(Call("QueryAdStatus")["data"], 3);
  // With no tasks, data is null, not an empty array.
  EXPECT_EQ(Call("RecordList")["data"], nullptr);
}

// Pauses a download, ends the process, reads the saved chunks straight from the store, and then
// checks that the restarted app asks for exactly the bytes that were left.
TEST_F(BaiduFlowTest, ARestartResumesAPausedDownloadWhereItsChunksStopped) {
  ASSERT_EQ(Call("FileList", {"1", "", "", "", "e2eShare", "k9x2"})["code"], 0);
  LogIn();
  ASSERT_EQ(Call("Start", {"48123456789", "1102345678901", "77",
                           "5d41402abc4b2a76b9719d911017c592"})["code"],
            0);
  // Far enough for all chunks to have begun, early enough for none to have finished: 15% of
  // 6291456 is about 943718 bytes, or some 118000 of each 786432-byte chunk if they advance
  // evenly.
  const json running = WaitRecord([](const json& r) { return r["progress"].get<double>() >= 15; });
  const std::string id = running["id"];
  ASSERT_EQ(Call("PausedTask", {id}), json::parse(R"({"code":0,"data":null,"msg":""})"));
  // The download may advance between the record above and the pause, so this later record is the
  // one to compare with after the restart.
  const json paused = WaitRecord([](const json& r) { return r["status"] == "pause"; });

  // The process ends without closing anything, as when the window closes.
  app_.reset();
  std::vector<std::int64_t> resume_at;
  {
    // Opened only once the app is gone, and closed at the end of this block, before the app starts
    // on the same folder again.
    auto store = norvane::storage::BoltStorage::Open(dir_ / "data", {});
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->Setup({"save"}));
    auto saved = (*store)->Get("save", id);
    // The first test is for a failed read, the second for a missing record.
    ASSERT_TRUE(saved && *saved);
    for (const auto& c : (**saved)["Chunks"]) {
      const std::int64_t next =
          c["Begin"].get<std::int64_t>() + c["Downloaded"].get<std::int64_t>();
      // End is inclusive. A chunk 786432..1572863 with 100000 bytes saved resumes at 886432; a
      // full one gives 1572864, past its End, and has nothing left to ask for.
      if (next <= c["End"].get<std::int64_t>()) resume_at.push_back(next);
    }
  }
  ASSERT_EQ(resume_at.size(), 8u);  // every chunk was under way
  // Clears the log so that the ranges collected below come only from the restarted app.
  ASSERT_TRUE(fixture_.Delete("/__fixture/requests"));

  StartApp();
  // Accepts any record, so the status checked next is the one the restart restored, before
  // ContinueTask is called.
  const json restored = WaitRecord([](const json&) { return true; });
  EXPECT_EQ(restored["status"], "pause");
  EXPECT_EQ(restored["progress"], paused["progress"]);
  ASSERT_EQ(Call("ContinueTask", {id}), json::parse(R"({"code":0,"data":null,"msg":""})"));
  WaitRecord([](const json& r) { return r["status"] == "done"; });
  // The hash covers the whole file, so bytes written before and after the restart must join
  // without a gap or overlap.
  EXPECT_EQ(testing::Sha256File(dir_ / "dl/slow.bin"), ExpectedSha("slow.bin"));

  // After the restart each chunk asked for its bytes from where it stopped.
  std::vector<std::int64_t> asked;
  for (const auto& r : fixture_.Requests("/files/slow.bin")) {
    for (const auto& kv : r["headers"]) {
      // Drops the six characters of "bytes=", and stoll stops at the dash: "bytes=886432-1572863"
      // gives 886432.
      if (kv[0] == "Range") asked.push_back(std::stoll(kv[1].get<std::string>().substr(6)));
    }
  }
  // The connections may reach the fixture in any order, so both lists are sorted before comparing.
  std::sort(asked.begin(), asked.end());
  std::sort(resume_at.begin(), resume_at.end());
  // Equal lists also mean exactly eight ranged requests: a repeated chunk or one restarted from
  // its Begin would fail here.
  EXPECT_EQ(asked, resume_at);
}

}  // namespace
}  // namespace corvel
