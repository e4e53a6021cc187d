// The Quark, UC and 123pan drives end to end: the real executable in
// headless mode against the fixture program's imitations of the three
// drives, checked through the bound methods, the fixture's request log and
// the downloaded bytes.
//
// Folder walks pause for one to three seconds after every listing, for
// real, so the trees here are kept to a few listings each.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "support/app_test.h"
#include "support/sha256.h"

namespace corvel {
namespace {

using nlohmann::json;

constexpr const char* kQuarkCookie = "__pus=qp1; __kp=qk1";
constexpr const char* kUcCookie = "__uid=u1; __puus=up1; theme=dark";
constexpr const char* kPanToken = "Bearer t-123";
constexpr const char* kTaskAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/134.0.0.0 Safari/537.36";

json Scenario() {
  json big = json::array({{{"path", "/Big"}, {"dir", true}, {"id", "fidBig"}}});
  for (int i = 0; i < 120; ++i) big.push_back({{"path", "/Big/f" + std::to_string(i) + ".txt"}});
  json quark = json::parse(R"({
    "cookie": [["__pus", "qp1"], ["__kp", "qk1"]],
    "entries": [
      {"path": "/A", "dir": true, "id": "fidA"},
      {"path": "/A/a.txt", "id": "fidAa"},
      {"path": "/A/B", "dir": true, "id": "fidB"},
      {"path": "/A/B/c.txt", "id": "fidC"},
      {"path": "/r.txt", "id": "fidR"}]})");
  for (const auto& e : big) quark["entries"].push_back(e);
  json s = json::parse(R"({
    "uc": {"cookie": [["__uid", "u1"], ["__puus", "up1"]],
      "shares": [
        {"pwd_id": "s1share", "passcode": "a b", "title": "first",
         "entries": [{"path": "/docs", "dir": true, "id": "d1"},
                     {"path": "/docs/u1.txt", "id": "u1f"},
                     {"path": "/top.txt", "id": "topf"}]},
        {"pwd_id": "s2share", "passcode": "2222",
         "entries": [{"path": "/u2.bin", "id": "u2f"}]}]},
    "pan123": {"tokens": ["Bearer t-123"], "page_size": 2,
      "entries": [
        {"path": "/A", "dir": true, "id": 5001},
        {"path": "/A/B", "dir": true, "id": 5002},
        {"path": "/A/B/c.txt", "id": 5003},
        {"path": "/A/a.txt", "id": 5004},
        {"path": "/A/z.txt", "id": 5005},
        {"path": "/r.txt", "id": 5006}]},
    "files": {"generated": [
      {"name": "a.txt", "size": 150001, "seed": 21},
      {"name": "c.txt", "size": 1048583, "seed": 22},
      {"name": "r.txt", "size": 4099, "seed": 23},
      {"name": "z.txt", "size": 1, "seed": 24},
      {"name": "u1.txt", "size": 2000, "seed": 25},
      {"name": "u2.bin", "size": 700000, "seed": 26}]}
  })");
  s["quark"] = quark;
  return s;
}

// The value of a logged request's header (looked up without regard to
// case); "" when it was not sent.
std::string HeaderOf(const json& request, const std::string& name) {
  for (const auto& kv : request["headers"]) {
    const std::string k = kv[0];
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return kv[1];
    }
  }
  return "";
}

std::string QueryOf(const json& request, const std::string& key) {
  for (const auto& kv : request["query"]) {
    if (kv[0] == key) return kv[1];
  }
  return "";
}

// Every gap is one pause of a whole one to three seconds plus the time the
// next request took to leave. The pauses' exact lengths are the unit tests'
// business; here the upper bound only has to tell a pause from a hang, and
// leaves a busy machine seconds for the request.
void ExpectPauses(const std::vector<std::int64_t>& at_ms) {
  for (std::size_t i = 1; i < at_ms.size(); ++i) {
    const std::int64_t gap = at_ms[i] - at_ms[i - 1];
    EXPECT_GE(gap, 1000) << "gap " << i;
    EXPECT_LT(gap, 3000 + 5000) << "gap " << i;
  }
}

class DriveFlow : public testing::AppTest {
 protected:
  void SetUp() override {
    Prepare(Scenario());
    ChooseDownloadFolder();
    StartApp({"CORVEL_QUARK_API_URL", "CORVEL_QUARK_ACCOUNT_URL", "CORVEL_UC_API_URL",
              "CORVEL_UC_ORIGIN", "CORVEL_PAN123_URL"});
  }

  // Polls RecordList until n tasks exist and all are done; fails at the
  // first task in error.
  void WaitAllDone(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    json last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = Call("RecordList");
      if (last["data"].is_array()) {
        std::size_t done = 0;
        for (const auto& r : last["data"]) {
          ASSERT_NE(r["status"], "error") << last.dump();
          done += r["status"] == "done";
        }
        if (done == n && last["data"].size() == n) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "downloads never finished: " << last.dump();
  }

  // Each local file (relative to the download folder) has the bytes of the
  // fixture's file of the same name.
  void ExpectDownloaded(const std::vector<std::string>& local) {
    std::map<std::string, std::string> sha;
    for (const auto& f : fixture_.Get("/__fixture/files"))
      sha[f["name"].get<std::string>()] = f["sha256"];
    for (const auto& rel : local) {
      const std::string name = std::filesystem::path(rel).filename();
      ASSERT_TRUE(sha.contains(name)) << name;
      EXPECT_EQ(testing::Sha256File(dir_ / ("dl/" + rel)), sha[name]) << rel;
    }
  }

  std::vector<std::int64_t> Times(const json& requests) {
    std::vector<std::int64_t> out;
    for (const auto& r : requests) out.push_back(r["at_ms"].get<std::int64_t>());
    return out;
  }
};

// ---------------------------------------------------------------- Quark

using DriveQuark = DriveFlow;

TEST_F(DriveQuark, CookieCheckAndSessionRenewal) {
  EXPECT_EQ(Call("QuarkGetCookie"), kNothing);
  // Nothing held yet: the drive's own refusal reaches the page.
  EXPECT_EQ(Call("QuarkList", {"", "1"}),
            json::parse(R"({"code":7,"data":null,"msg":"require login [guest]"})"));
  EXPECT_EQ(Call("QuarkGetUserInfo", {"__pus=qp1; __kp=other"}),
            json::parse(R"({"code":7,"data":null,"msg":"cookie不对"})"));
  EXPECT_EQ(Call("QuarkGetCookie"), kNothing);

  const json renewing = {"__puus_v2=decoy; Path=/", "__puus=NEW1; Path=/; HttpOnly"};
  struct Case {
    const char* what;
    json set_cookies;
    const char* pasted;
    const char* held;  // after one listing
  };
  const Case cases[] = {
      {"renewed in the middle", renewing, "__pus=qp1; __puus=old0; __kp=qk1",
       "__pus=qp1;__puus=NEW1;__kp=qk1"},
      {"appended when absent", renewing, kQuarkCookie, "__pus=qp1;__kp=qk1;__puus=NEW1"},
      {"kept when none is sent", json::array(), "__pus=qp1; __puus=p9; __kp=qk1",
       "__pus=qp1; __puus=p9; __kp=qk1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(fixture_.SetScenario({{"quark", {{"set_cookies", c.set_cookies}}}}, true), 200);
    ASSERT_EQ(Call("QuarkGetUserInfo", {c.pasted}), kNothing);
    EXPECT_EQ(Call("QuarkGetCookie")["data"], c.pasted);
    ASSERT_TRUE(fixture_.Delete("/__fixture/requests"));

    const json root = Call("QuarkList", {"", "1"});
    ASSERT_EQ(root["code"], 0) << root.dump();
    // The drive's reply reaches the page as it came.
    const json& listed = root["data"]["data"]["list"];
    ASSERT_EQ(listed.size(), 3u) << root.dump();
    EXPECT_EQ(listed[0]["file_name"], "A");
    EXPECT_EQ(listed[0]["dir"], true);
    EXPECT_EQ(listed[2]["fid"], "fidR");
    EXPECT_EQ(root["data"]["metadata"]["_total"], 3);
    EXPECT_EQ(Call("QuarkGetCookie"), json({{"code", 0}, {"data", c.held}, {"msg", "success"}}));

    // The next request carries the renewed session, which the drive takes
    // (it refuses the "__puus" it replaced).
    const json sub = Call("QuarkList", {"fidA", "1"});
    ASSERT_EQ(sub["code"], 0) << sub.dump();
    const json listings = fixture_.Requests("/1/clouddrive/file/sort");
    ASSERT_EQ(listings.size(), 2u);
    EXPECT_EQ(HeaderOf(listings[0], "Cookie"), c.pasted);
    EXPECT_EQ(HeaderOf(listings[1], "Cookie"), c.held);
    EXPECT_EQ(QueryOf(listings[0], "pdir_fid"), "");
    EXPECT_EQ(QueryOf(listings[1], "pdir_fid"), "fidA");
  }
}

TEST_F(DriveQuark, ChosenFileAndFolderTreeLandInNestedFolders) {
  ASSERT_EQ(Call("QuarkGetUserInfo", {kQuarkCookie}), kNothing);
  const json choice = json::parse(R"([{"fid": "fidR", "isFile": true, "file_name": "r.txt"},
                                       {"fid": "fidA", "isFile": false, "file_name": "A"}])");
  EXPECT_EQ(Call("QuarkDownload", json::array({choice})), kNothing);

  // The file first, then the folder walked depth first and asked for in
  // one request, folders included.
  const json links = fixture_.Requests("/1/clouddrive/file/download");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0]["body"], R"({"fids":["fidR"]})");
  EXPECT_EQ(links[1]["body"], R"({"fids":["fidB","fidC","fidAa"]})");
  const json listings = fixture_.Requests("/1/clouddrive/file/sort");
  ASSERT_EQ(listings.size(), 2u);
  EXPECT_EQ(QueryOf(listings[0], "pdir_fid"), "fidA");
  EXPECT_EQ(QueryOf(listings[1], "pdir_fid"), "fidB");
  auto times = Times(listings);
  times.push_back(links[1]["at_ms"].get<std::int64_t>());
  ExpectPauses(times);

  WaitAllDone(3);
  ExpectDownloaded({"r.txt", "A/a.txt", "A/B/c.txt"});
  // The file host sees the session cookie and the browser identity.
  for (const char* name : {"r.txt", "c.txt"}) {
    const json gets = fixture_.Requests(std::string("/files/") + name);
    ASSERT_FALSE(gets.empty()) << name;
    for (const auto& g : gets) {
      EXPECT_EQ(HeaderOf(g, "Cookie"), kQuarkCookie) << name;
      EXPECT_EQ(HeaderOf(g, "User-Agent"), kTaskAgent) << name;
    }
  }
}

TEST_F(DriveQuark, LargeFolderIsListedInPagesWithAPauseAfterEach) {
  // The link request fails, so the walk is all that happens.
  ASSERT_EQ(fixture_.SetScenario(
                {{"overrides",
                  {{{"method", "POST"},
                    {"path", "/1/clouddrive/file/download"},
                    {"body", {{"status", 400}, {"code", 23008}, {"message", "too many files"}}}}}}},
                true),
            200);
  ASSERT_EQ(Call("QuarkGetUserInfo", {kQuarkCookie}), kNothing);
  EXPECT_EQ(Call("QuarkDownload",
                 json::array(
                     {json::parse(R"([{"fid": "fidBig", "isFile": false, "file_name": "Big"}])")})),
            json::parse(R"({"code":7,"data":null,"msg":"too many files"})"));

  const json listings = fixture_.Requests("/1/clouddrive/file/sort");
  ASSERT_EQ(listings.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(QueryOf(listings[i], "pdir_fid"), "fidBig");
    EXPECT_EQ(QueryOf(listings[i], "_page"), std::to_string(i + 1));
    EXPECT_EQ(QueryOf(listings[i], "_size"), "50");
  }
  const json links = fixture_.Requests("/1/clouddrive/file/download");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(json::parse(links[0]["body"].get<std::string>())["fids"].size(), 120u);
  auto times = Times(listings);
  times.push_back(links[0]["at_ms"].get<std::int64_t>());
  ExpectPauses(times);
  EXPECT_EQ(Call("RecordList")["data"], nullptr);
}

// ---------------------------------------------------------------- UC

using DriveUc = DriveFlow;

TEST_F(DriveUc, ListingsShareOneTokenPerShareAndTheStoredCookie) {
  EXPECT_EQ(Call("UcGetCookie"), kNothing);
  EXPECT_EQ(Call("UcDetail", {"s1share", "a b", "0", "", 1}),
            json::parse(R"({"code":7,"data":null,"msg":"解析需要uc网盘的cookie"})"));
  EXPECT_TRUE(fixture_.Requests().empty());

  // A wrong extraction code: the drive's refusal, and no token is kept.
  EXPECT_EQ(Call("UcDetail", {"s1share", "wrong", "0", kUcCookie, 1}),
            json::parse(R"({"code":7,"data":null,"msg":"wrong extraction code"})"));
  EXPECT_EQ(Call("UcGetCookie"), json({{"code", 0}, {"data", kUcCookie}, {"msg", "success"}}));

  const json root = Call("UcDetail", {"s1share", "a b", "0", "", 1});
  ASSERT_EQ(root["code"], 0) << root.dump();
  ASSERT_EQ(root["data"]["list"].size(), 2u);
  EXPECT_EQ(root["data"]["list"][0]["file_name"], "docs");
  EXPECT_EQ(root["data"]["share"]["title"], "first");
  // What the drive sends in the "_extra" records is not kept.
  EXPECT_EQ(root["data"]["list"][1]["_extra"], json::object());
  EXPECT_EQ(root["data"]["share"]["first_file"]["_extra"], json::object());
  const json docs = Call("UcDetail", {"s1share", "a b", "d1", "", 1});
  ASSERT_EQ(docs["code"], 0) << docs.dump();
  EXPECT_EQ(docs["data"]["list"][0]["file_name"], "u1.txt");
  ASSERT_EQ(Call("UcDetail", {"s2share", "2222", "0", "", 1})["code"], 0);
  EXPECT_EQ(Call("UcDetail", {"s2share", "2222", "nosuch", "", 1}),
            json::parse(R"({"code":7,"data":null,"msg":"folder not in this share: nosuch"})"));

  // One token for the wrong code, then one per share.
  const json tokens = fixture_.Requests("/1/clouddrive/share/sharepage/token");
  ASSERT_EQ(tokens.size(), 3u);
  const char* want_shares[] = {"s1share", "s1share", "s2share"};
  for (std::size_t i = 0; i < 3; ++i) {
    const json body = json::parse(tokens[i]["body"].get<std::string>());
    EXPECT_EQ(body["pwd_id"], want_shares[i]);
    EXPECT_EQ(body["share_for_transfer"], true);
  }
  const json listings = fixture_.Requests("/1/clouddrive/transfer_share/detail");
  ASSERT_EQ(listings.size(), 4u);
  const std::string first = listings[0]["target"];
  EXPECT_NE(first.find("&passcode=a+b&"), std::string::npos) << first;
  EXPECT_NE(first.find("&pdir_fid=0&"), std::string::npos) << first;
  // The stored cookie goes with every request once the page sends none.
  for (const auto* list : {&tokens, &listings}) {
    for (const auto& r : *list) {
      EXPECT_EQ(HeaderOf(r, "Cookie"), kUcCookie);
      EXPECT_EQ(HeaderOf(r, "Origin"), fixture_.url());
      EXPECT_EQ(HeaderOf(r, "Referer"), fixture_.url() + "/");
    }
  }
}

TEST_F(DriveUc, DownloadUsesTheHeldShareToken) {
  const json listing = Call("UcDetail", {"s2share", "2222", "0", kUcCookie, 1});
  ASSERT_EQ(listing["code"], 0) << listing.dump();
  const json file = listing["data"]["list"][0];
  ASSERT_EQ(file["fid"], "u2f");

  const std::string cookie = "__uid=u1; __puus=up1";  // the page's cookie, not the stored one
  EXPECT_EQ(Call("UcDownload",
                 {"s2share", cookie, json::array({"u2f"}), json::array({file["share_fid_token"]})}),
            kNothing);
  const json links = fixture_.Requests("/1/clouddrive/file/download");
  ASSERT_EQ(links.size(), 1u);
  const json body = json::parse(links[0]["body"].get<std::string>());
  EXPECT_EQ(body["stoken"], fixture_.Get("/__fixture/state")["uc_stokens"]["s2share"]);
  EXPECT_EQ(body["fids_token"], json::array({file["share_fid_token"]}));
  EXPECT_EQ(HeaderOf(links[0], "Cookie"), cookie);

  WaitAllDone(1);
  ExpectDownloaded({"u2.bin"});
  for (const auto& g : fixture_.Requests("/files/u2.bin")) {
    EXPECT_EQ(HeaderOf(g, "Cookie"), cookie);
    EXPECT_EQ(HeaderOf(g, "User-Agent"), kTaskAgent);
  }

  // The held token belongs to the share listed last; a file of another
  // share is refused by the drive.
  const json other =
      Call("UcDownload", {"s1share", cookie, json::array({"topf"}), json::array({"sft"})});
  EXPECT_EQ(other, json::parse(R"({"code":7,"data":null,"msg":"wrong share token"})"));
}

// ---------------------------------------------------------------- 123pan

class DrivePan123 : public DriveFlow {
 protected:
  void LogIn() { ASSERT_EQ(Call("OneTwoThreeLogin", {kPanToken}), kNothing); }
};

TEST_F(DrivePan123, LoginListingAndTheListingQuery) {
  EXPECT_EQ(Call("OneTwoThreeGetToken"), kNothing);
  EXPECT_EQ(Call("OneTwoThreeLogin", {""}), json::parse(R"({"code":7,"data":null,"msg":""})"));
  EXPECT_TRUE(fixture_.Requests().empty());
  EXPECT_EQ(Call("OneTwoThreeLogin", {"Bearer forged"}),
            json::parse(R"({"code":7,"data":null,"msg":"token is expired, please log in again"})"));
  EXPECT_EQ(Call("OneTwoThreeGetToken"), kNothing);
  LogIn();
  EXPECT_EQ(Call("OneTwoThreeGetToken"),
            json({{"code", 0}, {"data", kPanToken}, {"msg", "success"}}));

  const json root = Call("OneTwoThreeList", {"0", "1"});
  ASSERT_EQ(root["code"], 0) << root.dump();
  EXPECT_EQ(root["data"]["code"], 0);
  EXPECT_EQ(root["data"]["data"]["Next"], "-1");
  ASSERT_EQ(root["data"]["data"]["InfoList"].size(), 2u);
  EXPECT_EQ(root["data"]["data"]["InfoList"][0]["FileName"], "A");
  EXPECT_EQ(root["data"]["data"]["InfoList"][0]["Type"], 1);

  const json listing = fixture_.Requests("/b/api/file/list/new");
  ASSERT_EQ(listing.size(), 1u);
  json keys = json::array();
  for (const auto& kv : listing[0]["query"]) keys.push_back(kv[0]);
  EXPECT_EQ(keys, json::parse(
                      R"(["OnlyLookAbnormalFile", "SearchData", "driveId", "event", "inDirectSpace",
                                  "limit", "next", "operateType", "orderBy", "orderDirection", "page",
                                  "parentFileId", "trashed"])"));
  EXPECT_NE(listing[0]["target"].get<std::string>().find("SearchData=&"), std::string::npos);
  EXPECT_EQ(HeaderOf(listing[0], "Authorization"), kPanToken);
}

TEST_F(DrivePan123, ARefusedListingEndsTheWalkWhetherItsCodeIsANumberOrText) {
  LogIn();
  const json a = Call("OneTwoThreeList", {"0", "1"})["data"]["data"]["InfoList"][0];
  ASSERT_EQ(a["FileName"], "A");
  for (const bool text : {false, true}) {
    SCOPED_TRACE(text ? "text" : "number");
    // The session ends on the drive's side.
    ASSERT_EQ(
        fixture_.SetScenario({{"pan123", {{"tokens", json::array()}, {"text_codes", text}}}}, true),
        200);
    ASSERT_TRUE(fixture_.Delete("/__fixture/requests"));
    // The page gets the drive's code as it came...
    const json listed = Call("OneTwoThreeList", {"0", "1"});
    EXPECT_EQ(listed["code"], 0);
    EXPECT_EQ(listed["data"]["code"], text ? json("401") : json(401));
    // ...while a walk stops at it.
    EXPECT_EQ(
        Call("OneTwoThreeDownload", json::array({json::array({testing::Pan123Choice(a, false)})})),
        json::parse(R"({"code":7,"data":null,"msg":"token is expired, please log in again"})"));
    EXPECT_EQ(fixture_.Requests("/b/api/file/list/new").size(), 2u);
    EXPECT_TRUE(fixture_.Requests("/b/api/file/download_info").empty());
  }
}

TEST_F(DrivePan123, ChosenFileAndFolderTreeLandInNestedFolders) {
  LogIn();
  const json top = Call("OneTwoThreeList", {"0", "1"})["data"]["data"]["InfoList"];
  ASSERT_EQ(top.size(), 2u);
  ASSERT_TRUE(fixture_.Delete("/__fixture/requests"));
  EXPECT_EQ(Call("OneTwoThreeDownload",
                 json::array({json::array({testing::Pan123Choice(top[1], true),
                                           testing::Pan123Choice(top[0], false)})})),
            kNothing);

  // A's three entries come two to a page; B is walked when it is met.
  const json listings = fixture_.Requests("/b/api/file/list/new");
  std::vector<std::pair<std::string, std::string>> walked;
  for (const auto& r : listings)
    walked.emplace_back(QueryOf(r, "parentFileId"), QueryOf(r, "page"));
  EXPECT_EQ(walked, (std::vector<std::pair<std::string, std::string>>{
                        {"5001", "1"}, {"5002", "1"}, {"5001", "2"}}));

  const json links = fixture_.Requests("/b/api/file/download_info");
  std::vector<std::int64_t> ids;
  for (const auto& l : links) ids.push_back(json::parse(l["body"].get<std::string>())["fileId"]);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{5006, 5003, 5004, 5005}));
  // The Android app's headers, nothing else of its own.
  json sent = json::array();
  for (const auto& kv : links[0]["headers"]) {
    // Host, length and the accepted encodings are the transport's own.
    if (kv[0] != "Host" && kv[0] != "Content-Length" && kv[0] != "Accept-Encoding")
      sent.push_back(kv);
  }
  EXPECT_EQ(sent, json::parse(R"J([["Authorization", "Bearer t-123"],
                                  ["User-Agent", "123pan/v2.4.0(Android_7.1.2;Xiaomi)"],
                                  ["Platform", "android"], ["App-Version", "61"], ["X-App-Version", "2.4.0"]])J"));
  ASSERT_EQ(links.size(), 4u);
  auto times = Times(listings);
  times.push_back(links[1]["at_ms"].get<std::int64_t>());
  ExpectPauses(times);

  WaitAllDone(4);
  ExpectDownloaded({"r.txt", "A/a.txt", "A/z.txt", "A/B/c.txt"});
  // Neither the token nor a cookie goes to the file host.
  for (const char* name : {"r.txt", "c.txt"}) {
    for (const auto& g : fixture_.Requests(std::string("/files/") + name)) {
      EXPECT_EQ(HeaderOf(g, "Authorization"), "") << name;
      EXPECT_EQ(HeaderOf(g, "Cookie"), "") << name;
      EXPECT_EQ(HeaderOf(g, "User-Agent"), kTaskAgent) << name;
    }
  }
}

// ---------------------------------------------------------------- both

// A choice of a file and a folder whose file link fails ends with the
// drive's message before any folder is listed.
TEST_F(DriveFlow, FailedFileLinkWalksNoFolder) {
  ASSERT_EQ(Call("QuarkGetUserInfo", {kQuarkCookie}), kNothing);
  ASSERT_EQ(Call("OneTwoThreeLogin", {kPanToken}), kNothing);
  const json top = Call("OneTwoThreeList", {"0", "1"})["data"]["data"]["InfoList"];
  ASSERT_EQ(top.size(), 2u);
  ASSERT_TRUE(fixture_.Delete("/__fixture/requests"));

  EXPECT_EQ(
      Call("QuarkDownload",
           json::array({json::parse(R"([{"fid": "gone", "isFile": true, "file_name": "gone.txt"},
                                                   {"fid": "fidA", "isFile": false, "file_name": "A"}])")})),
      json::parse(R"({"code":7,"data":null,"msg":"no such file: gone"})"));
  json stale = testing::Pan123Choice(top[1], true);
  stale["downloadReq123"]["etag"] = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(
      Call("OneTwoThreeDownload",
           json::array({json::array({stale, testing::Pan123Choice(top[0], false)})})),
      json::parse(R"({"code":7,"data":null,"msg":"the file's etag or s3keyFlag does not match"})"));

  EXPECT_EQ(fixture_.Requests("/1/clouddrive/file/download").size(), 1u);
  EXPECT_EQ(fixture_.Requests("/b/api/file/download_info").size(), 1u);
  EXPECT_TRUE(fixture_.Requests("/1/clouddrive/file/sort").empty());
  EXPECT_TRUE(fixture_.Requests("/b/api/file/list/new").empty());
  EXPECT_EQ(Call("RecordList")["data"], nullptr);
}

}  // namespace
}  // namespace corvel
