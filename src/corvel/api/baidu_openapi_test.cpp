/*
 * Runs the bound share and login methods against scripted HTTP replies and checks three things:
 * the exact JSON answered, the requests sent out, and the tasks handed to the engine. Most tests
 * script the replies first, call a method, then read back the recorded requests, so the order of
 * Reply and call matters. A later Reply for an address takes over from the earlier one, which lets
 * a test change the outside world between two calls. The share state and the stored token live in
 * the fixture and carry over between calls within one test.
 */
#include "corvel/api/baidu_openapi.h"

#include <gtest/gtest.h>

#include "corvel/api/login_api.h"
#include "corvel/utils/decrypt.h"
#include "norvane/protocol/http/records.h"
#include "support/captured_log.h"
#include "support/drive_api_test.h"

namespace corvel::api {
namespace {

namespace nv = norvane;
using json = nlohmann::ordered_json;
using service::Headers;

constexpr const char* kBaidu = "http://pan.test:8080";
constexpr const char* kBackend = "http://backend.test";
constexpr const char* kKey = "Qm7vTz2pLw9xKc4hRn8dYb3sGf6jUa1e";

// The application's bound methods over a temporary folder, with every
// outside service scripted and the engine recording the tasks it is given.
class BaiduTest : public testing::DriveApiTest {
 protected:
  // The endpoints are filled in before the methods are built, because the BaiduOpenApi constructor
  // passes them on to its services.
  void SetUp() override {
    s_.endpoints.BaiduUrl = kBaidu;
    s_.endpoints.BackendUrl = kBackend;
    s_.endpoints.LinkKey = kKey;
    baidu_ = std::make_unique<BaiduOpenApi>(s_);
    login_ = std::make_unique<LoginApi>(s_);
  }

  // Scripts a successful verification and a one-entry listing. The two cookie headers differ in
  // letter case and carry attributes, so both the header lookup and the trimming of cookies are
  // exercised. An empty randsk leaves the field out of the reply altogether, and the entry's
  // "extra" field is there to be dropped from the answer.
  void ShareAnswers(const std::string& randsk = "sk-1") {
    json verify = {{"errno", 0}};
    if (!randsk.empty()) verify["randsk"] = randsk;
    http_.Reply(std::string(kBaidu) + "/share/verify", verify.dump(),
                Headers{{"Set-Cookie", "A=1; path=/"}, {"set-cookie", "B=2; HttpOnly"}});
    http_.Reply(
        std::string(kBaidu) + "/share/list",
        R"({"errno":0,"list":[{"category":6,"fs_id":412345678901234,"isdir":"1","path":"/资料",)"
        R"("server_filename":"资料","md5":"","extra":1}],"share_id":48123456789,"uk":1102345678901})");
  }
  // Multipart fields in order, as name=value.
  static std::vector<std::string> Fields(const service::HttpRequest& req) {
    // Finds each part by its disposition header, takes the name up to the closing quote, and takes
    // the value from after the blank line to the next line break. A value that itself contains
    // CRLF would be cut short, so this suits only single-line fields.
    std::vector<std::string> out;
    std::string_view body = req.Body;
    const std::string marker = "Content-Disposition: form-data; name=\"";
    for (auto at = body.find(marker); at != std::string_view::npos;
         at = body.find(marker, at + 1)) {
      const auto name_end = body.find('"', at + marker.size());
      // The 4 skips the CRLF CRLF that ends the part's headers.
      const auto value_start = body.find("\r\n\r\n", name_end) + 4;
      const auto value_end = body.find("\r\n", value_start);
      out.push_back(std::string(body.substr(at + marker.size(), name_end - at - marker.size())) +
                    "=" + std::string(body.substr(value_start, value_end - value_start)));
    }
    return out;
  }

  std::unique_ptr<BaiduOpenApi> baidu_;
  std::unique_ptr<LoginApi> login_;
};

// With an empty directory the listing asks for root=1 and sends neither dir, uk nor shareid. The
// answer keeps the ids as numbers and isdir as the string it was sent as.
TEST_F(BaiduTest, FirstListingVerifiesWithTheBrowserHeadersThenListsTheRoot) {
  ShareAnswers();
  const auto r = baidu_->FileList("1", "", "", "", "abc_D-1", "x7k2");
  EXPECT_EQ(
      Dump(r),
      R"({"code":0,"data":{"errno":0,"list":[{"category":6,"fs_id":412345678901234,"isdir":"1",)"
      R"("path":"/资料","server_filename":"资料","md5":""}],"share_id":48123456789,"uk":1102345678901},)"
      R"("msg":"success"})");

  const auto reqs = http_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  const auto& v = reqs[0];
  EXPECT_EQ(v.Method, "POST");
  EXPECT_EQ(v.Url,
            std::string(kBaidu) +
                "/share/verify?surl=abc_D-1&channel=chunlei&web=1&app_id=250528&clienttype=0");
  EXPECT_EQ(v.Body, "pwd=x7k2&vcode=&vcode_str=");
  std::vector<std::string> names;
  for (const auto& h : v.Header) names.push_back(h.first);
  // The whole name list is compared, so a header added, removed or moved fails here. The positions
  // used below depend on it: 1 is Origin and 10 is sec-ch-ua.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Connection", "Origin", "Referer", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
                       "Sec-Fetch-Site", "User-Agent", "accept", "accept-language", "content-type",
                       "sec-ch-ua", "sec-ch-ua-mobile", "sec-ch-ua-platform", "x-requested-with"}));
  EXPECT_EQ(v.Header[1].second, kBaidu);
  EXPECT_EQ(v.Header[10].second,
            "\"Chromium\";v=\"134\", \"Not:A-Brand\";v=\"24\", \"Google Chrome\";v=\"134\"");

  const auto& l = reqs[1];
  EXPECT_EQ(
      l.Url,
      std::string(kBaidu) +
          "/share/list?app_id=250528&channel=chunlei&clienttype=0&desc=1&num=100&order=time&page=1"
          "&root=1&shorturl=abc_D-1&showempty=0&view_mode=1&web=1");
  // Only the name=value pairs of the two cookies come back, joined in the order received; path and
  // HttpOnly are gone.
  EXPECT_EQ(l.Header, (Headers{{"Cookie", "A=1; B=2"}}));
}

// Follows the request count: verify and list make 2, another page of the same share adds one
// listing for 3, and a different code adds a verification and a listing for 5.
TEST_F(BaiduTest, OneVerificationPerShareAndCode) {
  ShareAnswers();
  ASSERT_EQ(baidu_->FileList("1", "", "", "", "s1", "p1").Code, 0);
  // Another page of a sub-folder of the same share: no verification.
  ASSERT_EQ(baidu_->FileList("2", "1102345678901", "48123456789", "/资料 2", "s1", "p1").Code, 0);
  auto reqs = http_.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The folder "/资料 2" is sent form-encoded: the slash becomes %2F, each Chinese character three
  // escaped UTF-8 bytes, and the space a plus sign.
  EXPECT_NE(reqs[2].Url.find("dir=%2F%E8%B5%84%E6%96%99+2&"), std::string::npos) << reqs[2].Url;
  EXPECT_NE(reqs[2].Url.find("&shareid=48123456789&shorturl=s1&showempty=0&uk=1102345678901&"),
            std::string::npos);
  // A sub-folder is addressed by dir, so the root flag must be absent.
  EXPECT_EQ(reqs[2].Url.find("root="), std::string::npos);

  // Another code verifies again; a refused code keeps the earlier share
  // state, and the listing then fails.
  http_.Reply(std::string(kBaidu) + "/share/verify", R"({"errno":-9})",
              Headers{{"Set-Cookie", "C=3"}});
  http_.Reply(std::string(kBaidu) + "/share/list", R"({"errno":-9,"list":null})");
  EXPECT_EQ(Dump(baidu_->FileList("1", "", "", "", "s1", "wrong")),
            R"({"code":7,"data":null,"msg":"获取列表失败"})");
  reqs = http_.Requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_NE(reqs[3].Url.find("/share/verify"), std::string::npos);
  // The cookie C=3 from the refused verification is not used; the listing still carries the
  // cookies of the share opened with p1.
  EXPECT_EQ(reqs[4].Header, (Headers{{"Cookie", "A=1; B=2"}}));
  EXPECT_EQ(baidu_->Service().Current().Pwd, "p1");
}

// The same share and code are used throughout, so only the first case verifies and the later ones
// differ in the listing alone. Each id must appear in the answer and in the log in the same form.
TEST_F(BaiduTest, LargeIdsReachThePageAndTheLogAsTheExactIntegersSent) {
  const struct {
    const char* sent;
    const char* shown;
  } cases[] = {
      {"9007199254740993", "9007199254740993"},  // 2^53 + 1, no double holds it
      {"9000000000000007", "9000000000000007"},
      {"1234567890123456700", "1234567890123456700"},
      {"18446744073709551615", "18446744073709551615"},  // the largest unsigned 64-bit value
      {"-9223372036854775808", "-9223372036854775808"},
      // Sent in floating-point form: still plain decimal, never an exponent.
      {"1.2345678901234567e18", "1234567890123456800"},
      {"48123456789.5", "48123456789.5"},
  };
  ShareAnswers();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    http_.Reply(
        std::string(kBaidu) + "/share/list",
        std::string(R"({"errno":0,"list":[],"share_id":)") + c.sent + R"(,"uk":)" + c.sent + "}");
    testing::CapturedLog log;
    const auto r = baidu_->FileList("1", "", "", "", "s1", "p1");
    // Each number is followed by the text that must come right after it, a comma and the next key
    // or the closing brace, so extra digits, a decimal point or an exponent would break the match.
    const std::string want = std::string(R"("share_id":)") + c.shown + R"(,"uk":)" + c.shown + "}";
    EXPECT_NE(Dump(r).find(want), std::string::npos) << Dump(r);
    EXPECT_NE(log.Text().find(want), std::string::npos) << log.Text();
  }
}

// Covers a body that is not JSON and fields of the wrong type: a string errno, a numeric path and
// a string share_id. The message has to mention the field at fault, or parsing when there is no
// JSON at all.
TEST_F(BaiduTest, ListFailuresAnswerCodeSeven) {
  struct Case {
    const char* list_body;
    const char* want_msg_part;
  };
  const Case cases[] = {
      {"<html>busy</html>", "parse"},
      {R"({"errno":"0","list":[]})", "errno"},
      {R"({"errno":0,"list":[{"path":5}]})", "path"},
      {R"({"errno":0,"list":[],"share_id":"48123456789"})", "share_id"},
  };
  for (const auto& c : cases) {
    ShareAnswers();
    http_.Reply(std::string(kBaidu) + "/share/list", c.list_body);
    const auto r = baidu_->FileList("1", "", "", "", "s1", "p1");
    EXPECT_EQ(r.Code, 7) << c.list_body;
    EXPECT_TRUE(r.Data.is_null());
    EXPECT_NE(r.Msg.find(c.want_msg_part), std::string::npos) << r.Msg;
  }
  // A verification without randsk leaves an empty share key.
  ShareAnswers("");
  // The new link and code force a fresh verification, so the empty key comes from this reply and
  // not from one stored earlier.
  ASSERT_EQ(baidu_->FileList("1", "", "", "", "s2", "p2").Code, 0);
  EXPECT_EQ(baidu_->Service().Current().SeKey, "");
}

// Follows a download from the opened share to the engine task. The listing comes first because the
// link request needs the share key that verification returned: sk-42 goes in as randsk and must
// come out as the seKey form field.
TEST_F(BaiduTest, StartSpendsOneUnitAndCreatesAnEightConnectionTask) {
  ShareAnswers("sk-42");
  ASSERT_EQ(baidu_->FileList("1", "", "", "", "s1", "p1").Code, 0);

  // No token yet: nothing is sent to the back-end.
  EXPECT_EQ(Dump(baidu_->Start("48123456789", "1102345678901", "412345678901234", "d41d8c")),
            R"({"code":7,"data":null,"msg":"record not found"})");
  EXPECT_TRUE(http_.To(kBackend).empty());
  ASSERT_TRUE(state_.settings->Write(store::kToken, "tok-1"));

  // The scripted link is encrypted with the key set in SetUp, so the service can decipher it to
  // the plain address the task is expected to have.
  http_.Reply(std::string(kBackend) + "/wp/user/getDLink",
              json{{"code", 0}, {"data", *utils::Encrypt(kKey, "fake://d.test/f.bin")}}.dump());
  http_.Reply(std::string(kBackend) + "/bounty_desk/reduce", R"({"code":0})");
  EXPECT_EQ(Dump(baidu_->Start("48123456789", "1102345678901", "412345678901234", "d41d8c")),
            R"({"code":0,"data":null,"msg":""})");

  const auto link = http_.To(std::string(kBackend) + "/wp/user/getDLink");
  // Exactly one link request, because the earlier attempt without a token stopped before reaching
  // the back-end.
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(link[0].Method, "POST");
  EXPECT_EQ(link[0].Header[0], (std::pair<std::string, std::string>{"x-token", "tok-1"}));
  EXPECT_TRUE(link[0].Header[1].second.starts_with("multipart/form-data; boundary="));
  EXPECT_EQ(Fields(link[0]),
            (std::vector<std::string>{"shareId=48123456789", "from=1102345678901",
                                      "fs_id=412345678901234", "md5=d41d8c", "seKey=sk-42"}));
  const auto reduce = http_.To(std::string(kBackend) + "/bounty_desk/reduce");
  ASSERT_EQ(reduce.size(), 1u);
  EXPECT_EQ(reduce[0].Header, (Headers{{"x-token", "tok-1"}}));

  const auto tasks = engine_.Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].req.URL, "fake://d.test/f.bin");
  EXPECT_EQ(tasks[0].folder, Dl());
  EXPECT_EQ(tasks[0].connections, 8);
  // "d41d8c" is no MD5: the task has no checksum (only what asks again).
  EXPECT_FALSE(tasks[0].req.Labels.contains("checksum"));
  // The expected User-Agent is the host name of kBaidu without its scheme and port.
  EXPECT_EQ(tasks[0].Http().Header, (nv::json::Dict<std::string>{{"Connection", "keep-alive"},
                                                                 {"User-Agent", "pan.test"}}));
}

// The cases fail one step later each time: the back-end refuses the link, the data is not base64,
// the ciphertext is too short, and finally the allowance call itself is refused. Only the last
// gets as far as the allowance endpoint, which fixes the order as decipher first, spend second.
TEST_F(BaiduTest, StartFailuresSpendNothingUntilTheLinkIsDeciphered) {
  ASSERT_TRUE(state_.settings->Write(store::kToken, "tok-1"));
  http_.Reply(std::string(kBackend) + "/bounty_desk/reduce", R"({"code":1,"message":"额度不足"})");
  struct Case {
    std::string link_reply;
    const char* want;
    int reduces;  // calls to the allowance endpoint so far
  };
  // This is valid base64, so the case gets past the decoding error and reaches the length check.
  const std::string ten_bytes = "MDEyMzQ1Njc4OQ==";
  const Case cases[] = {
      {R"({"code":1,"msg":"链接已失效"})", R"({"code":7,"data":null,"msg":"链接已失效"})", 0},
      {R"({"code":0,"data":"%%%"})", R"({"code":7,"data":null,"msg":"illegal base64 data"})", 0},
      {json{{"code", 0}, {"data", ten_bytes}}.dump(), R"({"code":7,"data":null,"msg":"密文太短"})",
       0},
      {json{{"code", 0}, {"data", *utils::Encrypt(kKey, "fake://d.test/x")}}.dump(),
       R"({"code":7,"data":null,"msg":"额度不足"})", 1},
  };
  for (const auto& c : cases) {
    http_.Reply(std::string(kBackend) + "/wp/user/getDLink", c.link_reply);
    EXPECT_EQ(Dump(baidu_->Start("1", "2", "3", "4")), c.want);
    // The recorded requests are never cleared, so the count is a running total; it stands at 1
    // after this loop, and the call below brings it to 2.
    EXPECT_EQ(http_.To(std::string(kBackend) + "/bounty_desk/reduce").size(),
              static_cast<std::size_t>(c.reduces));
  }
  EXPECT_TRUE(engine_.Tasks().empty());

  // The engine refusing the link: the unit is spent, no task exists.
  http_.Reply(std::string(kBackend) + "/bounty_desk/reduce", R"({"code":0})");
  http_.Reply(std::string(kBackend) + "/wp/user/getDLink",
              json{{"code", 0}, {"data", *utils::Encrypt(kKey, "gopher://d.test/x")}}.dump());
  EXPECT_EQ(Dump(baidu_->Start("1", "2", "3", "4")),
            R"({"code":7,"data":null,"msg":"unsupported protocol"})");
  EXPECT_EQ(http_.To(std::string(kBackend) + "/bounty_desk/reduce").size(), 2u);
  EXPECT_TRUE(engine_.Tasks().empty());
}

// Walks through a login from the QR code to a stored token, then runs the single answers of each
// endpoint with that token in place.
TEST_F(BaiduTest, LoginFlowStoresOneTokenRowAndReadsTheAllowance) {
  // Before any login the allowance needs no request.
  EXPECT_EQ(Dump(login_->QueryAdStatus()), R"({"code":-1,"data":null,"msg":"需要登录"})");
  EXPECT_EQ(Dump(login_->IsLogin()), R"({"code":7,"data":null,"msg":""})");
  EXPECT_TRUE(http_.Requests().empty());

  http_.Reply(std::string(kBackend) + "/bounty_desk/qrcode?scene=0123abcd",
              R"({"code":0,"data":"iVBORw0K"})");
  EXPECT_EQ(Dump(login_->Login("0123abcd")), R"({"code":0,"data":"iVBORw0K","msg":"success"})");
  http_.Reply(std::string(kBackend) + "/bounty_desk/login", R"({"code":0,"msg":"pending"})");
  EXPECT_EQ(Dump(login_->QueryLoginStatus("0123abcd")),
            R"({"code":0,"data":null,"msg":"pending"})");
  // A reply with code 0 but no token means the scan is still pending, and nothing may be stored
  // for it.
  EXPECT_FALSE(state_.settings->Read(store::kToken));
  http_.Reply(std::string(kBackend) + "/bounty_desk/login",
              R"({"code":0,"msg":"ok","data":{"token":"tok-A"}})");
  EXPECT_EQ(Dump(login_->QueryLoginStatus("0123abcd")),
            R"({"code":0,"data":"tok-A","msg":"success"})");
  // Here the code is the string "0" and msg is missing, and the login must still succeed. The
  // second token replaces the first instead of adding a row.
  http_.Reply(std::string(kBackend) + "/bounty_desk/login",
              R"({"code":"0","data":{"token":"tok-B"}})");
  EXPECT_EQ(Dump(login_->QueryLoginStatus("0123abcd")),
            R"({"code":0,"data":"tok-B","msg":"success"})");
  EXPECT_EQ(Rows("token"), 1);
  EXPECT_EQ(state_.settings->Read(store::kToken)->Value, "tok-B");

  struct Case {
    const char* path;
    const char* body;
    std::function<response::Response()> call;
    const char* want;
  };
  // The cases share the stored token tok-B. An allowance reply without data reads as 0, while a
  // non-zero code is answered as a failure with code 7.
  const Case cases[] = {
      {"/bounty_desk/watchAd", R"({"code":0,"data":3})", [&] { return login_->QueryAdStatus(); },
       R"({"code":0,"data":3,"msg":"success"})"},
      {"/bounty_desk/watchAd", R"({"code":0})", [&] { return login_->QueryAdStatus(); },
       R"({"code":0,"data":0,"msg":"success"})"},
      {"/bounty_desk/watchAd", R"({"code":401})", [&] { return login_->QueryAdStatus(); },
       R"({"code":7,"data":null,"msg":"failed"})"},
      {"/user/getUserInfo", R"({"code":401})", [&] { return login_->IsLogin(); },
       R"({"code":7,"data":null,"msg":""})"},
      {"/user/getUserInfo", "not json", [&] { return login_->IsLogin(); },
       R"({"code":0,"data":null,"msg":""})"},
      {"/bounty_desk/qrcode", R"({"code":5})", [&] { return login_->Login("s"); },
       R"({"code":7,"data":null,"msg":"获取登录二维码失败"})"},
      {"/bounty_desk/qrcode", "<html>", [&] { return login_->Login("s"); },
       R"({"code":0,"data":"","msg":"success"})"},
      {"/bounty_desk/login", R"({"code":2})", [&] { return login_->QueryLoginStatus("s"); },
       R"({"code":7,"data":null,"msg":"请求失败"})"},
  };
  for (const auto& c : cases) {
    http_.Reply(std::string(kBackend) + c.path, c.body);
    EXPECT_EQ(Dump(c.call()), c.want) << c.path << " " << c.body;
  }
  // The allowance query made before login sent no request, so every recorded one must carry the
  // current token.
  for (const auto& r : http_.To(std::string(kBackend) + "/bounty_desk/watchAd")) {
    EXPECT_EQ(r.Header, (Headers{{"x-token", "tok-B"}}));
  }
}

// The address is removed before the two objects are built, so they start without one. A token is
// stored first because Start without a token fails with "record not found", which would hide the
// missing address.
TEST_F(BaiduTest, WithoutABackendAddressNothingIsSent) {
  s_.endpoints.BackendUrl.reset();
  LoginApi login(s_);
  BaiduOpenApi baidu(s_);
  ASSERT_TRUE(state_.settings->Write(store::kToken, "tok-1"));
  EXPECT_EQ(login.Login("s").Msg, config::kBackendUnset);
  EXPECT_EQ(baidu.Start("1", "2", "3", "4").Msg, config::kBackendUnset);
  // The allowance query answers with its own message here, not with kBackendUnset.
  EXPECT_EQ(Dump(login.QueryAdStatus()), R"({"code":7,"data":null,"msg":"创建请求失败"})");
  EXPECT_TRUE(http_.Requests().empty());
}

}  // namespace
}  // namespace corvel::api
