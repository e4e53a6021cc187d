// After every drive's flow — the Baidu share with its login, Quark, UC and
// 123pan, each down to a finished download — no cookie, token or session key
// the drives handed out is anywhere in the data folder in the clear: not in
// the logs, not in kk.db, not in the task store.
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/app_test.h"

namespace corvel {
namespace {

using nlohmann::json;

// Both cookie strings and the token below repeat values from Scenario() and the test's secrets
// list. Change a value in all three places, or the final search looks for text that was never
// handed to the program.
constexpr const char* kQuarkCookie = "__pus=qkSecretPus5531; __kp=qkSecretKp7720";
constexpr const char* kUcCookie = "__uid=ucSecretUid3301; __puus=ucSecretPuus8842";
constexpr const char* kPanToken = "Bearer panSecretToken6612";

json Scenario() {
  // Each drive lists one file, with a matching entry under files. pending_polls is 0 so that a
  // single QueryLoginStatus call is expected to succeed.
  return json::parse(R"({
    "baidu": {"shares": [{"surl": "secShare", "pwd": "pw12", "randsk": "randskSecret9917",
      "share_id": 5, "uk": 6, "cookies": [["BAIDUID", "bdSecretCookie4471"]],
      "entries": [{"path": "/b.bin", "server_filename": "b.bin", "isdir": 0, "fs_id": 41,
                   "md5": "00000000000000000000000000000041", "category": 6, "file": "b.bin"}]}]},
    "backend": {"pending_polls": 0, "allowance": 5},
    "quark": {"cookie": [["__pus", "qkSecretPus5531"], ["__kp", "qkSecretKp7720"]],
      "entries": [{"path": "/q.txt", "id": "fidQ"}]},
    "uc": {"cookie": [["__uid", "ucSecretUid3301"], ["__puus", "ucSecretPuus8842"]],
      "shares": [{"pwd_id": "ucShare", "passcode": "4321",
                  "entries": [{"path": "/u.bin", "id": "uF"}]}]},
    "pan123": {"tokens": ["Bearer panSecretToken6612"],
      "entries": [{"path": "/p.txt", "id": 7001}]},
    "files": {"generated": [
      {"name": "b.bin", "size": 300001, "seed": 31},
      {"name": "q.txt", "size": 20003, "seed": 32},
      {"name": "u.bin", "size": 40005, "seed": 33},
      {"name": "p.txt", "size": 5007, "seed": 34}]}
  })");
}

class SecretsTest : public testing::AppTest {
 protected:
  void SetUp() override {
    // Prepare comes first because it makes the data folder in which ChooseDownloadFolder opens
    // kk.db. The executable starts last, after that helper has written the setting and called
    // CloseServer.
    Prepare(Scenario());
    ChooseDownloadFolder();
    StartApp({"CORVEL_BAIDU_URL", "CORVEL_BACKEND_URL", "CORVEL_QUARK_API_URL",
              "CORVEL_QUARK_ACCOUNT_URL", "CORVEL_UC_API_URL", "CORVEL_UC_ORIGIN",
              "CORVEL_PAN123_URL"});
  }
  // Returns false on timeout instead of failing, so the caller can print the rows. The count must
  // equal n exactly: with n = 4, three or five finished rows both keep it polling.
  bool WaitAllDone(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const json rows = Call("RecordList")["data"];
      std::size_t done = 0;
      // A reply whose data is not an array, such as null, counts as no rows; each comparison adds
      // 0 or 1.
      for (const auto& r : rows.is_array() ? rows : json::array()) done += r["status"] == "done";
      if (done == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST_F(SecretsTest, NoCredentialOfAnyDriveIsStoredOrLoggedInTheClear) {
  // Baidu: the share's cookies and key, then the back-end login.
  ASSERT_EQ(Call("FileList", {"1", "", "", "", "secShare", "pw12"})["code"], 0);
  ASSERT_EQ(Call("QueryLoginStatus", {"scene"})["msg"], "success");
  // These are the scenario's share_id 5, uk 6 and fs_id 41, then the entry's md5.
  ASSERT_EQ(Call("Start", {"5", "6", "41", "00000000000000000000000000000041"})["code"], 0);
  // Quark.
  ASSERT_EQ(Call("QuarkGetUserInfo", {kQuarkCookie})["code"], 0);
  ASSERT_EQ(Call("QuarkList", {"0", "1"})["code"], 0);
  // The outer array is the argument list; its single argument is itself an array of chosen files,
  // here one object.
  ASSERT_EQ(Call("QuarkDownload",
                 json::array({json::array(
                     {{{"fid", "fidQ"}, {"isFile", true}, {"file_name", "q.txt"}}})}))["code"],
            0);
  // UC.
  const json listing = Call("UcDetail", {"ucShare", "4321", "0", kUcCookie, 1});
  ASSERT_EQ(listing["code"], 0) << listing.dump();
  // The download needs the fid and share_fid_token from this listing, so the code is asserted
  // before the list is indexed.
  const json file = listing["data"]["list"][0];
  ASSERT_EQ(Call("UcDownload", {"ucShare", kUcCookie, json::array({file["fid"]}),
                                json::array({file["share_fid_token"]})})["code"],
            0);
  // 123pan.
  ASSERT_EQ(Call("OneTwoThreeLogin", {kPanToken})["code"], 0);
  const json info = Call("OneTwoThreeList", {"0", "1"})["data"]["data"]["InfoList"][0];
  ASSERT_EQ(Call("OneTwoThreeDownload",
                 json::array({json::array({testing::Pan123Choice(info)})}))["code"],
            0);
  // One task per drive makes four. Waiting for them all means the search covers complete flows.
  ASSERT_TRUE(WaitAllDone(4)) << Call("RecordList").dump();

  // The secrets, with the session keys the drives made along the way.
  std::vector<std::string> secrets = {"bdSecretCookie4471", "randskSecret9917", "qkSecretPus5531",
                                      "qkSecretKp7720",     "ucSecretUid3301",  "ucSecretPuus8842",
                                      "panSecretToken6612"};
  const json state = fixture_.Get("/__fixture/state");
  for (const char* key : {"scene_tokens", "uc_stokens"}) {
    // A missing key yields an empty object and adds nothing. The named copy matters because
    // items() refers to the json it walks.
    const json made = state.value(key, json::object());
    for (const auto& [owner, token] : made.items()) secrets.push_back(token);
  }
  // Seven secrets are fixed above, so an eighth proves that at least one key made during the run
  // was collected.
  ASSERT_GT(secrets.size(), 7u) << "the back-end login token is among them: " << state.dump();

  Kill();  // what a crash leaves is what must hold no secret
  std::size_t files = 0;
  // Only data is walked; the master key under config and the downloads in dl lie outside it.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ / "data")) {
    if (!e.is_regular_file()) continue;
    ++files;
    const std::string raw = testing::ReadFile(e.path());
    // Files are searched as raw bytes, databases included, and EXPECT lets one run report every
    // match.
    for (const auto& s : secrets) {
      EXPECT_EQ(raw.find(s), std::string::npos) << s << " in the clear in " << e.path();
    }
  }
  // Without this count, an empty folder would pass the search.
  EXPECT_GE(files, 3u) << "logfile.json, kk.db and norvane.db at least";
}

}  // namespace
}  // namespace corvel
