// Drive links that expire while a download runs, end to end: the real
// executable in headless mode against the fixture program, whose links
// expire after a number of bytes (its "expiry" scenario member). Quark, UC
// and 123pan tasks get a fresh link by themselves and finish byte for byte;
// each part goes on from where it stopped. A drive that now serves another
// file fails the task. A Baidu task waits for the user, who spends one unit
// of the allowance for the fresh link.
//
// The files are served at a steady rate per answer, so every part has some
// bytes, and none has all of them, when its link expires.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "support/app_test.h"
#include "support/sha256.h"

namespace corvel {
namespace {

using nlohmann::json;

constexpr const char* kQuarkCookie = "__pus=qp1; __kp=qk1";
constexpr const char* kUcCookie = "__uid=u1; __puus=up1";
constexpr const char* kPanToken = "Bearer t-123";

json Scenario(const char* answer, std::int64_t after) {
  json s = json::parse(R"({
    "quark": {"cookie": [["__pus", "qp1"], ["__kp", "qk1"]],
              "entries": [{"path": "/q.bin", "id": "fidQ"}]},
    "uc": {"cookie": [["__uid", "u1"], ["__puus", "up1"]],
           "shares": [{"pwd_id": "ushare", "passcode": "1234",
                       "entries": [{"path": "/u.bin", "id": "uf"}]}]},
    "pan123": {"tokens": ["Bearer t-123"], "entries": [{"path": "/p.bin", "id": 7001}]},
    "baidu": {"shares": [{"surl": "bshare", "pwd": "k9x2", "share_id": 4812, "uk": 1102,
      "entries": [{"path": "/b.bin", "server_filename": "b.bin", "isdir": 0, "fs_id": 77,
                   "md5": "5d41402abc4b2a76b9719d911017c592", "category": 6}]}]},
    "backend": {"pending_polls": 1, "allowance": 3},
    "files": {"generated": [
      {"name": "q.bin", "size": 4194304, "seed": 31, "rate": 8192},
      {"name": "u.bin", "size": 1048576, "seed": 32, "rate": 8192},
      {"name": "p.bin", "size": 1048576, "seed": 33, "rate": 8192},
      {"name": "b.bin", "size": 262144, "seed": 34, "rate": 8192},
      {"name": "p2.bin", "size": 1048577, "seed": 35}]}
  })");
  s["expiry"] = {{"after", after}, {"answer", answer}};
  return s;
}

struct Range {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

class LinkRefresh : public testing::AppTest {
 protected:
  void Start(const char* answer, std::int64_t after) {
    Prepare(Scenario(answer, after));
    ChooseDownloadFolder();
    StartApp({"CORVEL_QUARK_API_URL", "CORVEL_QUARK_ACCOUNT_URL", "CORVEL_UC_API_URL",
              "CORVEL_UC_ORIGIN", "CORVEL_PAN123_URL", "CORVEL_BAIDU_URL", "CORVEL_BACKEND_URL"});
  }

  // The newest task once it is done or has failed.
  json WaitEnded() {
    return WaitRecord(
        [](const json& r) { return r["status"] == "done" || r["status"] == "error"; });
  }

  // The parts asked for through each numbered link of the file (probes
  // left out), by link number.
  std::map<std::string, std::vector<Range>> Parts(const std::string& name) {
    std::map<std::string, std::vector<Range>> out;
    for (const auto& r : fixture_.Requests("/files/" + name)) {
      std::string link;
      for (const auto& kv : r["query"]) {
        if (kv[0] == "link") link = kv[1];
      }
      auto& parts = out[link];
      for (const auto& kv : r["headers"]) {
        if (kv[0] != "Range") continue;
        const std::string v = kv[1].get<std::string>().substr(6);
        const Range range{std::stoll(v.substr(0, v.find('-'))),
                          std::stoll(v.substr(v.find('-') + 1))};
        if (range.last > 0) parts.push_back(range);
      }
    }
    return out;
  }

  // The download finished byte for byte with one fresh link, and every part
  // asked through it went on from where it stopped: the same part (its
  // last byte) as under the first link, from a later first byte.
  void ExpectContinued(const std::string& name, std::size_t parts) {
    EXPECT_EQ(testing::Sha256File(dir_ / ("dl/" + name)), ExpectedSha(name));
    auto asked = Parts(name);
    ASSERT_EQ(asked.size(), 2u) << "one expired link, one fresh one";
    std::map<std::int64_t, std::int64_t> begin;  // last byte -> first byte, first link
    for (const auto& r : asked["1"]) {
      if (!begin.contains(r.last)) begin[r.last] = r.first;
    }
    ASSERT_EQ(begin.size(), parts);
    const auto& fresh = asked["2"];
    EXPECT_EQ(fresh.size(), parts) << "each part asked once more";
    for (const auto& r : fresh) {
      ASSERT_TRUE(begin.contains(r.last)) << r.first << "-" << r.last;
      EXPECT_GT(r.first, begin[r.last]) << "part ending at " << r.last << " started over";
    }
  }
};

TEST_F(LinkRefresh, AQuarkTaskGetsAFreshLinkAndGoesOn) {
  Start("403", 1536 * 1024);
  ASSERT_EQ(Call("QuarkGetUserInfo", {kQuarkCookie}), kNothing);
  ASSERT_EQ(Call("QuarkDownload",
                 json::array(
                     {json::parse(R"([{"fid": "fidQ", "isFile": true, "file_name": "q.bin"}])")})),
            kNothing);
  const json ended = WaitEnded();
  ASSERT_EQ(ended["status"], "done") << ended.dump();
  EXPECT_EQ(fixture_.Requests("/1/clouddrive/file/download").size(), 2u);
  ExpectContinued("q.bin", 128);
}

TEST_F(LinkRefresh, AUcTaskGetsAFreshLinkAfterAnErrorPage) {
  Start("html", 384 * 1024);
  const json listing = Call("UcDetail", {"ushare", "1234", "0", kUcCookie, 1});
  ASSERT_EQ(listing["code"], 0) << listing.dump();
  const json file = listing["data"]["list"][0];
  ASSERT_EQ(Call("UcDownload", {"ushare", kUcCookie, json::array({"uf"}),
                                json::array({file["share_fid_token"]})}),
            kNothing);
  const json ended = WaitEnded();
  ASSERT_EQ(ended["status"], "done") << ended.dump();
  const json links = fixture_.Requests("/1/clouddrive/file/download");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(json::parse(links[1]["body"].get<std::string>())["fids_token"],
            json::array({file["share_fid_token"]}));
  ExpectContinued("u.bin", 32);
}

class LinkRefreshPan123 : public LinkRefresh {
 protected:
  void Download() {
    ASSERT_EQ(Call("OneTwoThreeLogin", {kPanToken}), kNothing);
    const json info = Call("OneTwoThreeList", {"0", "1"})["data"]["data"]["InfoList"][0];
    ASSERT_EQ(
        Call("OneTwoThreeDownload", json::array({json::array({testing::Pan123Choice(info)})})),
        kNothing);
  }
};

TEST_F(LinkRefreshPan123, A123panTaskGetsAFreshLinkAfterA410) {
  Start("410", 384 * 1024);
  Download();
  const json ended = WaitEnded();
  ASSERT_EQ(ended["status"], "done") << ended.dump();
  EXPECT_EQ(fixture_.Requests("/b/api/file/download_info").size(), 2u);
  ExpectContinued("p.bin", 32);
}

TEST_F(LinkRefreshPan123, AFreshLinkToAnotherFileFailsTheTaskAndKeepsItsData) {
  Start("403", 384 * 1024);
  ASSERT_EQ(
      fixture_.SetScenario({{"expiry", {{"after", 384 * 1024}, {"changed", "p2.bin"}}}}, true),
      200);
  Download();
  const json ended = WaitEnded();
  EXPECT_EQ(ended["status"], "error");
  EXPECT_EQ(ended["msg"], "文件已变化");
  EXPECT_EQ(ended["link_expired"], false);
  EXPECT_GT(ended["progress"].get<double>(), 0);
  // Nothing of the other file was written into it.
  const auto parts = Parts("p.bin");
  ASSERT_TRUE(parts.contains("2"));
  EXPECT_TRUE(parts.at("2").empty()) << "only the fresh link's probe";
  EXPECT_EQ(std::filesystem::file_size(dir_ / "dl/p.bin"), 1048576u);
}

TEST_F(LinkRefresh, ABaiduTaskWaitsForTheUserWhoSpendsOneUnitForTheFreshLink) {
  Start("403", 96 * 1024);
  ASSERT_EQ(Call("FileList", {"1", "", "", "", "bshare", "k9x2"})["code"], 0);
  Call("QueryLoginStatus", {"scene"});
  ASSERT_EQ(Call("QueryLoginStatus", {"scene"})["msg"], "success");
  ASSERT_EQ(Call("Start", {"4812", "1102", "77", "5d41402abc4b2a76b9719d911017c592"}), kNothing);
  EXPECT_EQ(Call("QueryAdStatus")["data"], 2);

  const json expired = WaitEnded();
  ASSERT_EQ(expired["status"], "error") << expired.dump();
  EXPECT_EQ(expired["link_expired"], true);
  EXPECT_EQ(expired["msg"], "链接已过期");
  // Nothing was spent or asked for behind the user's back.
  EXPECT_EQ(Call("QueryAdStatus")["data"], 2);
  EXPECT_EQ(fixture_.Requests("/wp/user/getDLink").size(), 1u);

  const std::string id = expired["id"];
  ASSERT_EQ(Call("TaskRefreshLink", {id}), kNothing);
  EXPECT_EQ(Call("QueryAdStatus")["data"], 1);
  const json done = WaitEnded();
  ASSERT_EQ(done["status"], "done") << done.dump();
  EXPECT_EQ(done["link_expired"], false);
  ExpectContinued("b.bin", 8);

  // A task whose link has not expired costs nothing.
  EXPECT_EQ(Call("TaskRefreshLink", {id}),
            json::parse(R"({"code":7,"data":null,"msg":"该任务的链接未过期"})"));
  EXPECT_EQ(Call("TaskRefreshLink", {"nosuch"}),
            json::parse(R"({"code":7,"data":null,"msg":"任务不存在：nosuch"})"));
  EXPECT_EQ(Call("QueryAdStatus")["data"], 1);
  EXPECT_EQ(fixture_.Requests("/wp/user/getDLink").size(), 2u);
}

}  // namespace
}  // namespace corvel
