// Credentials after a change of the per-user key: the real executable logs
// in to the back-end, Quark and 123pan (the fixture program), then starts
// again with another key folder, as after a move to another home folder or
// the loss of the key file. The sealed rows no longer open; the user must be
// asked to log in again, and that login must work and replace each row.
#include <filesystem>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/app_test.h"

namespace corvel {
namespace {

using nlohmann::json;

constexpr const char* kQuarkCookie = "__pus=qp1; __kp=qk1";
constexpr const char* kPanToken = "Bearer t-123";

// "key|rows" for every credential key of kk.db, in key order.
std::string CredentialRows(const std::string& db_path) {
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(
      db, "SELECT key, COUNT(*) FROM kvs WHERE key != 'download_path' GROUP BY key ORDER BY key",
      -1, &st, nullptr);
  std::string out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "|" +
           std::to_string(sqlite3_column_int(st, 1)) + "\n";
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

class KeyChangeTest : public testing::AppTest {
 protected:
  void SetUp() override {
    Prepare(json::parse(R"({
      "backend": {"pending_polls": 0, "allowance": 3},
      "quark": {"cookie": [["__pus", "qp1"], ["__kp", "qk1"]]},
      "pan123": {"tokens": ["Bearer t-123"]}})"));
  }

  void StartApp(const std::string& config_dir) {
    AppTest::StartApp({"CORVEL_BACKEND_URL", "CORVEL_QUARK_API_URL", "CORVEL_QUARK_ACCOUNT_URL",
                       "CORVEL_PAN123_URL"},
                      {"XDG_CONFIG_HOME=" + config_dir});
  }
  // Logs in everywhere; each login is then visible to its reader.
  void LogInEverywhere(const std::string& scene) {
    ASSERT_EQ(Call("QueryLoginStatus", {scene})["msg"], "success");
    EXPECT_EQ(Call("QueryAdStatus"), json::parse(R"({"code":0,"data":3,"msg":"success"})"));
    EXPECT_EQ(Call("IsLogin")["code"], 0);
    EXPECT_EQ(Call("QuarkGetUserInfo", {kQuarkCookie}), kNothing);
    EXPECT_EQ(Call("QuarkGetCookie")["data"], kQuarkCookie);
    EXPECT_EQ(Call("OneTwoThreeLogin", {kPanToken}), kNothing);
    EXPECT_EQ(Call("OneTwoThreeGetToken")["data"], kPanToken);
  }
};

TEST_F(KeyChangeTest, CredentialsSealedUnderAnotherKeyAskForANewLoginThatReplacesThem) {
  StartApp(dir_ / "config");
  LogInEverywhere("scene-1");
  const std::string rows = CredentialRows(dir_ / "data/kk.db");
  EXPECT_EQ(rows, "one_two_three_token|1\nquark_cookie|1\ntoken|1\n");

  StartApp(dir_ / "other-config");
  // Every credential reads as never stored: logged out, not failing.
  EXPECT_EQ(Call("QueryAdStatus"), json::parse(R"({"code":-1,"data":null,"msg":"需要登录"})"));
  EXPECT_EQ(Call("IsLogin")["code"], 7);
  EXPECT_EQ(Call("QuarkGetCookie"), kNothing);
  EXPECT_EQ(Call("OneTwoThreeGetToken"), kNothing);

  // Logging in again works and replaces each row in place.
  LogInEverywhere("scene-2");
  EXPECT_EQ(CredentialRows(dir_ / "data/kk.db"), rows);

  // The new seals survive a restart under the new key.
  StartApp(dir_ / "other-config");
  EXPECT_EQ(Call("IsLogin")["code"], 0);
  EXPECT_EQ(Call("QuarkGetCookie")["data"], kQuarkCookie);
  EXPECT_EQ(Call("OneTwoThreeGetToken")["data"], kPanToken);
}

}  // namespace
}  // namespace corvel
