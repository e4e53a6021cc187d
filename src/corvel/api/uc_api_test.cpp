/*
 * Drives UCApi against scripted HTTP replies and checks both ends: the exact requests that go out,
 * and the response or engine task that comes back. The fixture points the endpoints at loopback
 * addresses and scripts a token reply and a listing reply. UcDetail asks for a token and then
 * lists with it, while UcDownload sends the token an earlier UcDetail left in the service. The
 * order of calls inside a test therefore matters: the token counter, the stored cookie and the
 * held token carry over from one call to the next.
 */
#include "corvel/api/uc_api.h"

#include <gtest/gtest.h>

#include "norvane/protocol/http/records.h"
#include "support/drive_api_test.h"

namespace corvel::api {
namespace {

namespace nv = norvane;
using json = nlohmann::ordered_json;
using service::Headers;

const std::string kApi = "http://127.0.0.1:7003";
const std::string kOrigin = "http://127.0.0.1:7004";
const std::string kToken = kApi + "/1/clouddrive/share/sharepage/token";
const std::string kDetail = kApi + "/1/clouddrive/transfer_share/detail";
const std::string kLink = kApi + "/1/clouddrive/file/download";

// The headers every request carries; content_type only on the POSTs.
Headers Common(bool content_type, const std::string& cookie) {
  // Headers is a sequence and the tests compare it whole, so order counts: Content-Type must fall
  // between Cache-Control and Origin, and Cookie comes last.
  Headers h = {{"Accept", "application/json, text/plain, */*"},
               {"Accept-Language", "zh-CN,zh;q=0.9"},
               {"Cache-Control", "no-cache"}};
  if (content_type) h.emplace_back("Content-Type", "application/json");
  const Headers rest = {
      {"Origin", kOrigin},
      {"Pragma", "no-cache"},
      {"Priority", "u=1, i"},
      {"Referer", kOrigin + "/"},
      {"Sec-Ch-Ua", R"("Chromium";v="136", "Google Chrome";v="136", "Not.A/Brand";v="99")"},
      {"Sec-Ch-Ua-Mobile", "?0"},
      {"Sec-Ch-Ua-Platform", R"("Windows")"},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-site"},
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/136.0.0.0 "
       "Safari/537.36"},
      {"X-Biz-Retry", "0"},
      {"Cookie", cookie},
  };
  h.insert(h.end(), rest.begin(), rest.end());
  return h;
}

class UcTest : public testing::DriveApiTest {
 protected:
  void SetUp() override {
    // The loopback addresses go in before UCApi is built, so its constructor already sees them.
    s_.endpoints.UcApiUrl = kApi;
    s_.endpoints.UcOrigin = kOrigin;
    uc_ = std::make_unique<UCApi>(s_);
  }

  // Token "stok-<n>" for the n-th token request, and a one-entry listing.
  void ScriptShare() {
    // The count runs over the whole test, not per share, so a token that was reused shows as a
    // number that did not advance.
    http_.On(kToken, [this](const service::HttpRequest&) -> nv::Result<service::HttpReply> {
      const int n = ++tokens_;
      return service::HttpReply{
          200, {}, json{{"code", 0}, {"data", {{"stoken", "stok-" + std::to_string(n)}}}}.dump()};
    });
    http_.Reply(kDetail, R"({"status":200,"code":0,"message":"ok","data":{"is_owner":0,)"
                         R"("list":[{"fid":"f1","file_name":"a.mp4","share_fid_token":"t1"}]}})");
  }
  std::unique_ptr<UCApi> uc_;
  std::atomic<int> tokens_ = 0;  // token requests answered so far
};

TEST_F(UcTest, CookieGivenIsStoredAndAMissingOneStopsBeforeAnyRequest) {
  ScriptShare();
  // Having no stored cookie is a success with null data, not an error; only a call that needs the
  // cookie answers code 7.
  EXPECT_EQ(Dump(uc_->UcGetCookie()), R"({"code":0,"data":null,"msg":""})");
  EXPECT_EQ(Dump(uc_->UcDetail("s1", "", "0", "", 1)),
            R"({"code":7,"data":null,"msg":"解析需要uc网盘的cookie"})");
  EXPECT_TRUE(http_.Requests().empty());

  // The cookie argument is stored as a side effect of the listing, which the next line reads back.
  ASSERT_EQ(uc_->UcDetail("s1", "", "0", "k=1", 1).Code, 0);
  EXPECT_EQ(Dump(uc_->UcGetCookie()), R"({"code":0,"data":"k=1","msg":"success"})");
  // A second cookie replaces the first, so the table still has one row and later calls find "k=2".
  ASSERT_EQ(uc_->UcDetail("s1", "", "0", "k=2", 1).Code, 0);
  EXPECT_EQ(Rows("uc_cookie"), 1);

  // Without a cookie the stored one serves both the token and the listing.
  http_.Clear();
  // A new share id is needed here: the token held for s1 would be reused, and only the listing
  // request would go out instead of the two expected below.
  ASSERT_EQ(uc_->UcDetail("s2", "", "0", "", 1).Code, 0);
  const auto reqs = http_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header, Common(true, "k=2"));
  EXPECT_EQ(reqs[1].Header, Common(false, "k=2"));
}

TEST_F(UcTest, OneTokenPerShareAndTheExactRequests) {
  ScriptShare();
  const auto r = uc_->UcDetail("s1", "a b&c", "0", "ck=1", 1);
  ASSERT_EQ(r.Code, 0) << r.Msg;
  // Folder and page differ but the share does not, so this call adds a listing request and no
  // token request.
  ASSERT_EQ(uc_->UcDetail("s1", "a b&c", "fid/9 x", "ck=1", 2).Code, 0);
  EXPECT_EQ(http_.To(kToken).size(), 1u);
  // The service holds one share at a time: asking for s2 fetches "stok-2", which takes the place
  // of the token for s1.
  ASSERT_EQ(uc_->UcDetail("s2", "", "0", "ck=1", 1).Code, 0);
  EXPECT_EQ(http_.To(kToken).size(), 2u);
  EXPECT_EQ(uc_->Service().Current().Token, "stok-2");
  EXPECT_EQ(uc_->Service().Current().PwdId, "s2");

  const auto reqs = http_.Requests();
  // Two token requests and three listings, in the order token s1, list, list, token s2, list.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].Method, "POST");
  EXPECT_EQ(reqs[0].Url, kToken + "?entry=ft&fr=pc&pr=UCBrowser");
  EXPECT_EQ(reqs[0].Header, Common(true, "ck=1"));
  // The passcode is sent as it is in this JSON body but form-encoded in the listing's query, where
  // "a b&c" becomes "a+b%26c".
  EXPECT_EQ(reqs[0].Body, R"({"pwd_id":"s1","passcode":"a b&c","share_for_transfer":true})");
  EXPECT_EQ(reqs[1].Method, "GET");
  EXPECT_EQ(reqs[1].Url,
            kDetail +
                "?entry=ft&pwd_id=s1&pdir_fid=0&fetch_file_list=1&passcode=a+b%26c&_page=1"
                "&_size=50&_fetch_total=1&_fetch_task=1&_fetch_share=1&_sort=&stoken=stok-1"
                "&fr=pc&pr=UCBrowser");
  EXPECT_EQ(reqs[1].Header, Common(false, "ck=1"));
  // The folder id goes in as it is; the held token is reused.
  EXPECT_EQ(reqs[2].Url,
            kDetail +
                "?entry=ft&pwd_id=s1&pdir_fid=fid/9 x&fetch_file_list=1&passcode=a+b%26c"
                "&_page=2&_size=50&_fetch_total=1&_fetch_task=1&_fetch_share=1&_sort="
                "&stoken=stok-1&fr=pc&pr=UCBrowser");
}

TEST_F(UcTest, ListingAnswersTheDataRecordAsDeclared) {
  ScriptShare();
  // Takes the place of the listing set by ScriptShare; the scripted token reply stays in force.
  http_.Reply(
      kDetail,
      R"({"status":200,"code":0,"message":"ok","timestamp":1,"data":{"is_owner":1,"unknown":2,)"
      R"("share":{"title":"T","first_file":{"fid":"f0","_extra":{"x":1}},"topic_list":[{"a":1}],)"
      R"("first_layer_file_categories":[1,3]},)"
      R"("list":[{"fid":"f1","file_name":"a.mp4","file_type":1,"extra":"e","_extra":{"y":[2]},)"
      R"("share_fid_token":"t1","fps":29.97}]},"metadata":{"_total":1}})");
  const auto r = uc_->UcDetail("s1", "", "0", "ck", 1);
  ASSERT_EQ(r.Code, 0) << r.Msg;
  EXPECT_EQ(r.Msg, "success");
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.Data.items()) keys.push_back(k);
  // The undeclared "unknown" is dropped, and so is everything outside "data", such as "timestamp"
  // and "metadata".
  EXPECT_EQ(keys, (std::vector<std::string>{"is_owner", "share", "list"}));
  // The members inside "_extra" are not carried over, so {"x":1} comes out as an empty object,
  // while topic_list below keeps its elements as received.
  EXPECT_EQ(r.Data["share"]["first_file"]["_extra"].dump(), "{}");
  EXPECT_EQ(r.Data["share"]["topic_list"].dump(), R"([{"a":1}])");
  EXPECT_EQ(r.Data["share"]["first_layer_file_categories"].dump(), "[1,3]");
  const json& e = r.Data["list"][0];
  EXPECT_EQ(e["extra"], "e");
  EXPECT_EQ(e["_extra"].dump(), "{}");
  EXPECT_EQ(e["share_fid_token"], "t1");
  EXPECT_EQ(e["fps"].dump(), "29.97");
  // Declared members missing from the reply are still written out: this entry arrived with 7 names
  // and leaves with 48. In the same way share grows from 4 to 28 and first_file from 2 to 25.
  EXPECT_EQ(e.size(), 48u);
  EXPECT_EQ(r.Data["share"].size(), 28u);
  EXPECT_EQ(r.Data["share"]["first_file"].size(), 25u);
}

TEST_F(UcTest, TokenAndListingFailures) {
  struct Case {
    const char* pwd_id;
    const char* token_reply;  // null: the scripted "stok-<n>"
    const char* detail_reply;
    const char* want_msg_part;
    const char* held_token_after;
  };
  // The rows run in order against one UCApi, so each starts from the token the row before it left.
  // In the first row the token request succeeds and only the listing fails to decode, because
  // "size" is a text, so "stok-1" stays held.
  const Case cases[] = {
      {"s1", nullptr, R"({"code":0,"data":{"list":[{"size":"big"}]}})", "size", "stok-1"},
      {"s2", R"({"code":14001,"message":"提取码错误"})", nullptr, "提取码错误", ""},
      // The failure above emptied the token, so s1 asks again. A reply that
      // is not JSON gives an empty token; the listing then fails with the
      // drive's own message.
      {"s1", "<html>", R"({"code":41004,"message":"stoken invalid"})", "stoken invalid", ""},
  };
  ScriptShare();
  for (const auto& c : cases) {
    // A null entry leaves the current script in place; a reply set by one row also stays for the
    // rows after it.
    if (c.token_reply) http_.Reply(kToken, c.token_reply);
    if (c.detail_reply) http_.Reply(kDetail, c.detail_reply);
    const auto r = uc_->UcDetail(c.pwd_id, "", "0", "ck", 1);
    EXPECT_EQ(r.Code, 7) << c.pwd_id;
    EXPECT_TRUE(r.Data.is_null());
    EXPECT_NE(r.Msg.find(c.want_msg_part), std::string::npos) << r.Msg;
    EXPECT_EQ(uc_->Service().Current().Token, c.held_token_after) << c.pwd_id;
  }
  // Each row asks for a token, but the second stops at the refused token, so only two listings go
  // out.
  EXPECT_EQ(http_.To(kToken).size(), 3u);
  EXPECT_EQ(http_.To(kDetail).size(), 2u);
  // An empty token is still sent, as an empty parameter, rather than being left out of the
  // address.
  EXPECT_NE(http_.To(kDetail).back().Url.find("&stoken=&fr=pc"), std::string::npos);
}

TEST_F(UcTest, DownloadMakesOneTaskFromTheFirstLink) {
  ScriptShare();
  // The listing comes first so that the service holds "stok-1" for s1, which the download body
  // below must carry. Its cookie differs from the one given to UcDownload, so the checks can tell
  // which of the two was used.
  ASSERT_EQ(uc_->UcDetail("s1", "", "0", "stored=1", 1).Code, 0);
  // The link's md5 comes in base64 here; the checksum is kept in hex.
  http_.Reply(kLink, R"({"code":0,"data":[{"fid":"f1","download_url":"fake://uc.test/1",)"
                     R"("md5":"nhB9nTcrtoJr2B01QqQZ1g=="},)"
                     R"({"fid":"f2","download_url":"fake://uc.test/2"}]})");
  EXPECT_EQ(Dump(uc_->UcDownload("s1", "ck=2", {"f1"}, {"t1"})),
            R"({"code":0,"data":null,"msg":""})");

  const auto links = http_.To(kLink);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].Method, "POST");
  EXPECT_EQ(links[0].Url, kLink + "?entry=ft&fr=pc&pr=UCBrowser");
  EXPECT_EQ(links[0].Header, Common(true, "ck=2"));
  EXPECT_EQ(links[0].Body,
            R"({"fids":["f1"],"pwd_id":"s1","stoken":"stok-1","fids_token":["t1"]})");

  const auto tasks = engine_.Tasks();
  // The reply carries two links, yet only the first becomes a task.
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].req.URL, "fake://uc.test/1");
  EXPECT_EQ(tasks[0].folder, Dl());
  EXPECT_EQ(tasks[0].connections, 32);
  // What asks for the link again; the cookie is read when it is needed.
  EXPECT_EQ(tasks[0].req.Labels,
            (nv::json::Dict<std::string>{{"checksum", "md5:9e107d9d372bb6826bd81d3542a419d6"},
                                         {"drive", "uc"},
                                         {"drive.pwd_id", "s1"},
                                         {"drive.fid", "f1"},
                                         {"drive.fid_token", "t1"}}));
  // The task's request carries "ck=2", the cookie given to UcDownload, not the earlier "stored=1".
  // Its User-Agent also differs from the one sent with the API calls.
  const auto r = tasks[0].Http();
  EXPECT_EQ(
      r.Header,
      (nv::json::Dict<std::string>{
          {"Cookie", "ck=2"},
          {"User-Agent",
           "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/134.0.0.0 Safari/537.36"}}));
  EXPECT_EQ(r.Method, "");
  EXPECT_EQ(r.Body, "");
}

TEST_F(UcTest, DownloadFailuresCreateNoTask) {
  // Covers the drive's own error, whose message is passed on, a success without a link, where an
  // empty list and a missing "data" give the same text, and a link whose scheme is not supported.
  const struct {
    const char* reply;
    const char* want_msg;
  } cases[] = {
      {R"({"code":32003,"message":"capacity limit"})", "capacity limit"},
      {R"({"code":0,"data":[]})", "未获取到下载链接"},
      {R"({"code":0})", "未获取到下载链接"},
      {R"({"code":0,"data":[{"download_url":"gopher://uc.test/x"}]})", "unsupported protocol"},
  };
  // No listing runs before these calls, so the scripted link reply alone decides each outcome.
  for (const auto& c : cases) {
    http_.Reply(kLink, c.reply);
    const auto r = uc_->UcDownload("s1", "ck", {"f1"}, {"t1"});
    EXPECT_EQ(r.Code, 7) << c.reply;
    EXPECT_TRUE(r.Data.is_null());
    EXPECT_EQ(r.Msg, c.want_msg) << c.reply;
  }
  EXPECT_TRUE(engine_.Tasks().empty());
}

}  // namespace
}  // namespace corvel::api
