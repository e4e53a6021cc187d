// Runs the real executable in a temporary data folder and talks to it the
// way the pages do.
#include <atomic>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "corvel/api/api_group.h"
#include "corvel/initialize/init.h"
#include "corvel/service/http_client.h"
#include "norvane/rest/server.h"
#include "support/headless_app.h"
#include "support/http_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace corvel {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using testing::Headless;
using testing::kToken;

// Builds one argument per declared parameter, in order, so a method taking a text and an integer
// gets ["", 1]. The switch has no default: a kind without a case adds nothing, which would leave
// the array shorter than the parameter list, so a new Param kind needs its case here.
json ZeroArgs(const api::ApiGroup::MethodInfo& m) {
  json args = json::array();
  for (auto p : m.params) {
    switch (p) {
      case api::Param::kText:
        args.push_back("");
        break;
      case api::Param::kInt:
        args.push_back(1);
        break;
      case api::Param::kTextList:
      case api::Param::kIntList:
      case api::Param::kRecordList:
        args.push_back(json::array());
        break;
      case api::Param::kObject:
        args.push_back(json::object());
        break;
    }
  }
  return args;
}

// Calls each listed method once in sequence, then sends mixed calls from many threads, and only
// then ends the process, because its exit code and the files it leaves are checked last.
TEST(HeadlessProcessTest, EveryMethodAnswersAnEnvelopeAlsoUnderLoad) {
  testing::TempDir dir;
  testing::HttpFixture feed;
  // The pattern matches every GET path, so the update check gets this release whatever path it
  // asks for. The handler is registered before the fixture starts and its address is handed to the
  // app.
  feed.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"tag_name":"v1.3.8","assets":[{"name":"corvel_1.3.8_amd64.deb",
                        "browser_download_url":"http://127.0.0.1/corvel.deb"}]})",
                    "application/json");
  });
  feed.Start();
  Headless app(dir, {"CORVEL_GITEE_URL=" + feed.url()});
  ASSERT_GT(app.port(), 0) << app.proc().err();

  for (const auto& m : api::ApiGroup::Methods()) {
    auto res = app.Call(std::string(m.name), ZeroArgs(m));
    ASSERT_TRUE(res.has_value()) << m.name;
    EXPECT_EQ(res->Status, 200) << m.name;
    // With exceptions off, a body that is not JSON becomes a discarded value, which is no object,
    // so the assertion below reports the method's name instead of the parser throwing.
    const json body = json::parse(res->Body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << m.name << ": " << res->Body;
    // Counted before the lookups, because operator[] on a non-const object inserts a missing key
    // as null and would change the size.
    EXPECT_EQ(body.size(), 3u) << m.name;
    EXPECT_TRUE(body["code"].is_number_integer()) << m.name;
    EXPECT_TRUE(body["msg"].is_string()) << m.name;
    if (body["code"] != 0) {
      EXPECT_TRUE(body["data"].is_null()) << m.name;
      // These fail without a text by design (the page shows its own).
      const bool silent =
          m.name == "CheckUpdate" || m.name == "IsLogin" || m.name == "OneTwoThreeLogin";
      // Fails only for an empty text from a method outside the list: an empty msg from RecordList
      // gives true && true and is reported, while one from IsLogin gives true && false and passes.
      EXPECT_FALSE(body["msg"].get<std::string>().empty() && !silent) << m.name;
    }
  }
  auto update = app.Call("CheckUpdate", json::array());
  ASSERT_TRUE(update);
  // The whole body is compared, so this also fixes the key order code, data, msg and the absence
  // of spaces.
  EXPECT_EQ(update->Body, R"({"code":0,"data":"http://127.0.0.1/corvel.deb","msg":"success"})");

  // 100 calls at once, mixed.
  std::atomic<int> good{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 100; ++i) {
    // i is captured by value because the loop changes it while earlier threads run. The rest is
    // captured by reference, which holds because all threads are joined before app and good go out
    // of scope. The remainder of i picks the method: 34 calls to DownloadPath and 33 to each of
    // the others.
    callers.emplace_back([&, i] {
      const char* method = i % 3 == 0 ? "DownloadPath" : i % 3 == 1 ? "Information" : "RecordList";
      auto res = app.Call(method, json::array());
      if (res && res->Status == 200 && json::parse(res->Body, nullptr, false).contains("code")) {
        ++good;
      } else {
        ADD_FAILURE() << method << ": "
                      << (res ? std::to_string(res->Status) + " " + res->Body
                              : res.error().message);
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(good.load(), 100);

  // A wrong token still gets an HTTP answer, so res is set and the refusal shows in the status,
  // not as a failed call.
  auto bad = app.Call("Information", json::array(), "not-the-token-not-the-token-0000");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->Status, 401);

  app.proc().Signal(SIGTERM);
  EXPECT_EQ(app.proc().Wait(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "data/kk.db"));
  EXPECT_TRUE(std::filesystem::exists(dir / "data/logfile.json"));
}

TEST(HeadlessProcessTest, StartReadsTheChosenFolderAndMakesATokenWhenNoneIsSet) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "data");
  {  // An earlier run chose a folder.
    // The inner scope destroys state, after CloseServer, before the app opens the same kk.db.
    initialize::State state;
    ASSERT_TRUE(initialize::Init(state, dir / "data/kk.db", dir / "config/corvel/master.key"));
    ASSERT_TRUE(state.settings->Write(store::kDownloadPath, "/srv/下载"));
    ASSERT_TRUE(norvane::rest::CloseServer());
  }
  Headless app(dir, {"CORVEL_TOKEN="});
  ASSERT_GT(app.port(), 0) << app.proc().err();
  std::smatch m;
  // The smatch keeps iterators into err, so the text needs a named string that lives as long as m;
  // a temporary would not compile here.
  const std::string err = app.proc().err();
  ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(\?token=([0-9a-f]{32}))"))) << err;
  auto res = app.Call("DownloadPath", json::array(), m[1]);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Body, R"({"code":0,"data":"/srv/下载","msg":"success"})");
}

TEST(HeadlessProcessTest, RecordsAreEmptyAtFirstAndOneDataFolderServesOneProcess) {
  testing::TempDir dir;
  Headless app(dir);
  ASSERT_GT(app.port(), 0) << app.proc().err();
  auto res = app.Call("RecordList", json::array());
  ASSERT_TRUE(res);
  // With no records, data is null rather than an empty array, so callers that loop over rows must
  // accept both.
  EXPECT_EQ(res->Body, R"({"code":0,"data":null,"msg":"success"})");
  res = app.Call("PausedTask", json::array({"no-such-task"}));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Body, R"({"code":7,"data":null,"msg":"task not found"})");

  // A second process on the same data folder stops at once with the reason.
  testing::CorvelProcess second(
      {"--headless", "--listen", "127.0.0.1:0", "--data-dir", dir / "data"},
      {"XDG_CONFIG_HOME=" + (dir / "config"), std::string("CORVEL_TOKEN=") + kToken});
  // The first process is still alive here. The second asks for port 0, which lets the system pick
  // a free port, so its exit comes from the shared folder and not from a port clash.
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(second.err().find("is in use by another process"), std::string::npos) << second.err();
}

// The window toolkit lives in a module that only window mode opens (the
// script interpreter is no part of it: extension hooks run in both modes).
TEST(HeadlessProcessTest, LoadsNoWindowToolkit) {
  testing::TempDir dir;
  Headless app(dir);
  ASSERT_GT(app.port(), 0) << app.proc().err();
  ASSERT_TRUE(app.Call("Information", json::array()));
  const std::string maps = testing::ReadFile("/proc/" + std::to_string(app.proc().pid()) + "/maps");
  // Guards the checks below: an empty or unreadable maps text would contain none of the names and
  // let them pass for nothing.
  ASSERT_NE(maps.find("libcurl"), std::string::npos);  // the file lists the libraries
  for (const char* lib : {"libgtk-", "libwebkit2gtk", "libcorvel_window"}) {
    EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
  }
}

TEST(ProcessStartTest, BadSurroundingsEndWithAClearMessage) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "broken");
  // 8192 bytes of x are no database, so the file exists but opening it as one fails.
  testing::WriteFile(dir / "broken/kk.db", std::string(8192, 'x'));
  testing::WriteFile(dir / "a-file", "x");
  std::filesystem::create_directories(dir / "nodisplay");
  // A copy of the executable without the window module beside it.
  std::filesystem::create_directories(dir / "lone");
  std::filesystem::copy_file(CORVEL_BINARY, dir / "lone/corvel");
  std::filesystem::permissions(dir / "lone/corvel", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  // An existing line lets the end of the test tell appending from overwriting.
  testing::WriteFile(dir / "nodisplay/logfile.json", "{\"earlier\":1}\n");

  // binary comes last and has a default, so only the row that runs the lone copy names one.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    std::string err;
    std::string binary = CORVEL_BINARY;
  };
  const Case cases[] = {
      {{"--headless", "--data-dir", dir / "broken"}, {}, 1, "连接数据库失败："},
      {{"--headless", "--data-dir", dir / "a-file"}, {}, 1, "cannot use data folder"},
      {{"--bogus"}, {}, 2, "unknown option --bogus"},
      {{"--headless", "--listen", "nonsense", "--data-dir", dir / "ok"},
       {},
       1,
       "invalid listen address"},
      {{"--data-dir", dir / "nodisplay"}, {"DISPLAY=", "WAYLAND_DISPLAY="}, 1, "no display"},
      {{"--data-dir", dir / "lone-data"},
       {},
       1,
       "cannot be loaded (" + (dir / "lone"),
       dir / "lone/corvel"},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    env.push_back("XDG_CONFIG_HOME=" + (dir / "config"));
    testing::CorvelProcess p(c.args, env, c.binary);
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.Wait(), c.code) << c.args.front();
    EXPECT_NE(p.err().find(c.err), std::string::npos) << c.args.front() << ": " << p.err();
    // Picks the rows run without --headless, nodisplay and lone; both must also point the user to
    // headless mode.
    if (c.code == 1 && c.args.front() == "--data-dir") {  // the window could not be had
      EXPECT_NE(p.err().find("start with --headless"), std::string::npos) << p.err();
    }
  }
  // The failed window was logged after the earlier lines, as a JSON line.
  const std::string log = testing::ReadFile(dir / "nodisplay/logfile.json");
  ASSERT_TRUE(log.starts_with("{\"earlier\":1}\n")) << log;
  // Cuts out the second line without its newline. The first newline is at index 13, so a log of
  // 114 characters gives substr(14, 99), which stops before the last one. A further line would
  // make the parse throw.
  const auto line = nlohmann::ordered_json::parse(
      log.substr(log.find('\n') + 1, log.size() - log.find('\n') - 2));
  EXPECT_EQ(line["level"], "ERROR");
  EXPECT_EQ(line["msg"], "软件启动失败");
  EXPECT_EQ(line["service"], "myapp");
  // ordered_json keeps the keys as written, where plain json would sort them, so this checks both
  // the exact set of keys and their order.
  EXPECT_EQ(std::vector<std::string>({"time", "level", "msg", "service", "errors"}), [&] {
    std::vector<std::string> keys;
    for (auto it = line.begin(); it != line.end(); ++it) keys.push_back(it.key());
    return keys;
  }());
}

}  // namespace
}  // namespace corvel
