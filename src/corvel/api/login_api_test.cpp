#include "corvel/api/login_api.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/captured_log.h"
#include "support/fault_server.h"
#include "support/temp_dir.h"

namespace corvel::api {
namespace {

using corvel::testing::FaultConnection;
using corvel::testing::FaultServer;
using corvel::testing::RawRequest;

// The back-end methods against a real connection that breaks: once the
// reply's headers have arrived, a lost body is a failure to read it, told
// apart from a request that got no answer at all.
class LoginApiFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = store::Database::Open(dir_ / "kk.db");
    ASSERT_TRUE(db.has_value()) << db.error().message;
    db_ = std::move(*db);
    ASSERT_TRUE(db_->AutoMigrate(store::SettingsTables()).has_value());
    settings_ = std::make_unique<store::Settings>(*db_, protector_);
    s_.settings = settings_.get();
    s_.http = &http_;
  }

  corvel::testing::TempDir dir_;
  store::Protector protector_{dir_ / "master.key"};
  std::unique_ptr<store::Database> db_;
  std::unique_ptr<store::Settings> settings_;
  service::CurlHttpClient http_;
  Services s_;
};

// Headers and a length, then the connection ends after part of the body.
void CutBody(FaultConnection& c, const RawRequest&) {
  c.Send(
      "HTTP/1.1 200 X\r\nContent-Type: application/json\r\nContent-Length: "
      "64\r\n\r\n{\"code\":0,\"da");
  c.CloseAfter();
}
// The connection ends before any answer.
void NoAnswer(FaultConnection& c, const RawRequest&) { c.CloseAfter(); }

TEST_F(LoginApiFailureTest, ABodyThatBreaksOffIsAFailureToReadIt) {
  ASSERT_TRUE(settings_->Write(store::kToken, "tok-1").has_value());
  struct Case {
    const char* what;
    void (*serve)(FaultConnection&, const RawRequest&);
    std::function<response::Response(LoginApi&)> call;
    const char* logged;
    const char* msg;  // nullptr: the error's text, as logged
  };
  const Case cases[] = {
      {"Login, body cut", CutBody, [](LoginApi& api) { return api.Login("s1"); }, "解析请求体失败",
       nullptr},
      {"Login, no answer", NoAnswer, [](LoginApi& api) { return api.Login("s1"); }, "登录请求失败",
       nullptr},
      {"QueryLoginStatus, body cut", CutBody,
       [](LoginApi& api) { return api.QueryLoginStatus("s1"); }, "解析请求体失败", nullptr},
      {"QueryLoginStatus, no answer", NoAnswer,
       [](LoginApi& api) { return api.QueryLoginStatus("s1"); }, "请求失败", nullptr},
      {"QueryAdStatus, body cut", CutBody, [](LoginApi& api) { return api.QueryAdStatus(); },
       "读取数据失败", "读取数据失败"},
      {"QueryAdStatus, no answer", NoAnswer, [](LoginApi& api) { return api.QueryAdStatus(); },
       "请求失败", "请求失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FaultServer server(c.serve);
    s_.endpoints.BackendUrl = server.url("");
    LoginApi api(s_);  // the back-end's address is read once, when made
    corvel::testing::CapturedLog log;
    const response::Response r = c.call(api);
    EXPECT_EQ(r.Code, response::kError);
    EXPECT_TRUE(r.Data.is_null());
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 1u) << log.Text();
    EXPECT_EQ(records[0].level, log::Level::kError);
    EXPECT_EQ(records[0].msg, c.logged);
    ASSERT_EQ(records[0].attrs.size(), 1u);
    const std::string error = records[0].attrs[0].second.get<std::string>();
    EXPECT_NE(error.find(server.url("/bounty_desk/")), std::string::npos) << error;
    EXPECT_EQ(r.Msg, c.msg ? c.msg : error);
  }
  // Nothing of a broken reply was taken for a token.
  EXPECT_EQ(settings_->Read(store::kToken)->Value, "tok-1");
}

}  // namespace
}  // namespace corvel::api
