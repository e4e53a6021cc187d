#include "corvel/api/api_group.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "norvane/rest/server.h"

#include "corvel/initialize/init.h"
#include "support/http_fixture.h"
#include "support/offline.h"
#include "support/recording_engine.h"
#include "support/temp_dir.h"

namespace corvel::api {
namespace {

using nlohmann::json;

// Takes the place of the folder dialog: returns whatever the test put in answer and keeps the
// titles it was asked with.
class ScriptedChooser : public FolderChooser {
 public:
  norvane::Result<std::string> ChooseFolder(std::string_view title) override {
    titles.emplace_back(title);
    return answer;
  }
  // A successful but empty text is how a cancelled dialog looks, so an unscripted chooser behaves
  // as cancelled.
  norvane::Result<std::string> answer = std::string();
  std::vector<std::string> titles;
};

// Services holds plain pointers to the members below. Members are destroyed in reverse order, so
// api_ goes first, before the state, engine, HTTP client and chooser it points to, and the
// temporary folder goes last.
class ApiGroupTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { EXPECT_TRUE(norvane::rest::CloseServer()); }
  // A start of the application over the same folder (the engine of an
  // earlier start is closed first, as at the end of a process).
  void Start() {
    // Expected to succeed on the first start too, when this fixture has not started anything yet.
    ASSERT_TRUE(norvane::rest::CloseServer());
    // Replaces the old state while api_ still holds pointers into it, so a test that starts again
    // resets api_ first.
    state_ = std::make_unique<initialize::State>();
    // The same database and key paths are used at each start, so a later start finds what an
    // earlier one stored.
    ASSERT_TRUE(initialize::Init(*state_, dir_ / "kk.db", dir_ / "key").has_value());
    Services s;
    s.settings = state_->settings.get();
    s.download_folder = &state_->download_folder;
    s.folder_chooser = &chooser_;
    s.http = &http_;
    s.engine = &engine_;
    // feed_url_ is read only here; a test that sets it has to call Start again for it to take
    // effect.
    s.endpoints = feed_url_.empty() ? testing::OfflineEndpoints()
                                    : testing::OfflineEndpoints({{"CORVEL_GITEE_URL", feed_url_}});
    s.platform_suffix = ".exe";
    api_ = std::make_unique<ApiGroup>(s);
  }
  // For calls expected to get past the name and argument checks. A method that fails with code 7
  // still passes here, so tests look at the returned response themselves.
  response::Response Call(const std::string& method, const json& args = json::array()) {
    auto a = api_->Call(method, args);
    EXPECT_EQ(a.outcome, ApiGroup::Outcome::kOk) << method;
    return a.response;
  }

  testing::TempDir dir_;
  std::string feed_url_;  // the release feed, when a test has one
  ScriptedChooser chooser_;
  service::CurlHttpClient http_;
  testing::RecordingEngine engine_;
  std::unique_ptr<initialize::State> state_;
  std::unique_ptr<ApiGroup> api_;
};

// Both lists are sorted, so the table may be in any order, but a method added to it needs its name
// here as well.
TEST_F(ApiGroupTest, TableHasEveryMethodOnce) {
  std::vector<std::string_view> names;
  for (const auto& m : ApiGroup::Methods()) names.push_back(m.name);
  std::vector<std::string_view> want = {
      "FileList", "Start", "Login", "QueryLoginStatus", "QueryAdStatus", "IsLogin", "RecordList",
      "PausedTask", "ContinueTask", "DeleteTask", "QuarkList", "QuarkDownload", "QuarkGetUserInfo",
      "QuarkGetCookie", "OneTwoThreeDownload", "OneTwoThreeGetToken", "OneTwoThreeList",
      "OneTwoThreeLogin", "UcDetail", "UcDownload", "UcGetCookie", "CheckUpdate", "Information",
      "DownloadPath", "DownloadSelectDirectory",
      // the page's own folder picker
      "DownloadListDirectories", "DownloadSetDirectory",
      // engine settings and a task's own speed limit
      "EngineConfigGet", "EngineConfigPut", "TaskSetLimit",
      // checks of finished files, and their folder opened (window mode)
      "TaskVerify", "TaskOpenFolder",
      // a fresh link for a task whose link expired
      "TaskRefreshLink",
      // the extensions page
      "ExtensionList", "ExtensionInstall", "ExtensionUpgradeCheck", "ExtensionUpgrade",
      "ExtensionSwitch", "ExtensionDelete", "ExtensionUpdateSettings",
      // a new download from any link
      "ResolveLink", "CreateDownload"};
  // Each name once: a duplicate row, or a missing one, shows as a difference.
  std::ranges::sort(names);
  std::ranges::sort(want);
  EXPECT_EQ(names, want);
}

// Covers the checks ahead of the methods, not the methods' results: a kOk case may still come back
// as a failed response.
TEST_F(ApiGroupTest, ArgumentsAreCheckedBeforeTheMethodRuns) {
  struct Case {
    const char* method;
    json args;
    ApiGroup::Outcome outcome;
  };
  using O = ApiGroup::Outcome;
  // Shows the conversions the check allows: null passes for a text, and 1.0 passes for an integer
  // while 1.5 and "1" do not. The same holds inside lists, where 0, 2.0 and null pass but "0" and
  // 0.5 are refused.
  const Case cases[] = {
      {"Information", json::array(), O::kOk},
      {"Information", json::array({1}), O::kBadArguments},
      {"Information", json::object(), O::kBadArguments},
      {"PausedTask", json::array(), O::kBadArguments},
      {"PausedTask", json::array({5}), O::kBadArguments},
      {"PausedTask", json::array({nullptr}), O::kOk},
      {"DeleteTask", json::array({"id", "true"}), O::kOk},
      {"UcDetail", json::array({"s", "p", "0", "c", 1}), O::kOk},
      {"UcDetail", json::array({"s", "p", "0", "c", 1.0}), O::kOk},
      {"UcDetail", json::array({"s", "p", "0", "c", 1.5}), O::kBadArguments},
      {"UcDetail", json::array({"s", "p", "0", "c", "1"}), O::kBadArguments},
      {"UcDownload", json::array({"s", "c", {"a"}, {"b"}}), O::kOk},
      {"UcDownload", json::array({"s", "c", {1}, {"b"}}), O::kBadArguments},
      // A file (a folder would be walked, with a real pause after its listing).
      {"QuarkDownload", json::array({json::array({{{"fid", "1"}, {"isFile", true}}})}), O::kOk},
      {"QuarkDownload", json::array({"not a list"}), O::kBadArguments},
      {"DownloadSetDirectory", json::array({json::array({"/tmp"})}), O::kBadArguments},
      {"DownloadListDirectories", json::array(), O::kBadArguments},
      {"CreateDownload", json::array({"rid", "", 0, {0, 2.0, nullptr}}), O::kOk},
      {"CreateDownload", json::array({"rid", "", 0, nullptr}), O::kOk},
      {"CreateDownload", json::array({"rid", "", 0, {"0"}}), O::kBadArguments},
      {"CreateDownload", json::array({"rid", "", 0, {0.5}}), O::kBadArguments},
      {"CreateDownload", json::array({"rid", "", 0, 1}), O::kBadArguments},
      {"CreateDownload", json::array({"rid", "", "16", {}}), O::kBadArguments},
      {"NoSuchMethod", json::array(), O::kUnknownMethod},
  };
  for (const auto& c : cases) {
    auto a = api_->Call(c.method, c.args);
    EXPECT_EQ(a.outcome, c.outcome) << c.method << " " << c.args.dump();
    if (a.outcome != O::kOk) {
      EXPECT_EQ(a.response.Code, 7);
      EXPECT_TRUE(a.response.Data.is_null());
      EXPECT_FALSE(a.response.Msg.empty());
    }
  }
}

TEST_F(ApiGroupTest, Information) {
  auto r = Call("Information");
  // Holds the version as a literal, so it changes together with kVersion; CheckUpdateAnswers
  // depends on the same number.
  EXPECT_EQ(response::Dump(r), R"({"code":0,"data":"1.3.7","msg":"success"})");
}

TEST_F(ApiGroupTest, DownloadFolderIsChosenKeptAndRestored) {
  // The default folder is in use but was not chosen, so DownloadPath answers null instead of "./".
  EXPECT_EQ(state_->download_folder.Get(), "./");
  EXPECT_EQ(response::Dump(Call("DownloadPath")), R"({"code":0,"data":null,"msg":""})");

  chooser_.answer = std::string();  // cancelled
  EXPECT_EQ(response::Dump(Call("DownloadSelectDirectory")),
            R"({"code":7,"data":null,"msg":"未选择文件夹"})");
  chooser_.answer = norvane::Fail("dialog broke");
  EXPECT_EQ(Call("DownloadSelectDirectory").Msg, "dialog broke");
  // A folder downloads could not land in (gone since the dialog showed it).
  chooser_.answer = dir_ / "gone";
  EXPECT_EQ(Call("DownloadSelectDirectory").Msg, "文件夹不存在：" + dir_ / "gone");
  // After a cancel, a dialog error and a missing folder, the current folder is still the default.
  EXPECT_EQ(state_->download_folder.Get(), "./");
  EXPECT_EQ(chooser_.titles.front(), "选择文件夹");

  // The second name is not ASCII, so the path also has to survive JSON and the database unchanged.
  const std::string first = dir_ / "first", second = dir_ / "下载";
  for (const std::string& folder : {first, second}) {
    std::filesystem::create_directory(folder);
    chooser_.answer = folder;
    EXPECT_EQ(response::Dump(Call("DownloadSelectDirectory")),
              json({{"code", 0}, {"data", folder}, {"msg", "success"}}).dump());
    EXPECT_EQ(state_->download_folder.Get(), folder);
  }
  EXPECT_EQ(Call("DownloadPath").Data, second);

  // A restart reads the chosen folder back; still one row.
  api_.reset();
  // The reset above destroys the old group first, so its destructor withdraws the link refresher
  // before the new constructor registers one. The assignment in Start alone would do this in the
  // opposite order.
  Start();
  EXPECT_EQ(state_->download_folder.Get(), second);
  auto first_row = state_->db->FirstKV("download_path");
  ASSERT_TRUE(first_row.has_value());
  // Two folders were chosen, yet the row still has the first ID: the second choice updated it.
  EXPECT_EQ(first_row->ID, 1);
}

// The page's folder picker: list from the current folder (the home folder
// before one was chosen), then store a choice the way the dialog does.
TEST_F(ApiGroupTest, FolderPickerListsAndStoresLikeTheDialog) {
  namespace fs = std::filesystem;
  // The tree includes a hidden folder and a plain file, neither of which may appear in the
  // listings.
  const std::string home = dir_ / "home";
  for (const char* d : {"home/Videos", "home/Downloads/sub", "home/.cache"})
    fs::create_directories(dir_ / d);
  testing::WriteFile(dir_ / "home/notes.txt", "x");
  const char* old_home = std::getenv("HOME");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", home.c_str(), 1);
  // HOME belongs to the whole process, so it is put back by a destructor, which also runs when an
  // ASSERT leaves the test early. had tells a variable that was unset from one that was empty.
  struct Restore {
    std::string home;
    bool had;
    ~Restore() { had ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME"); }
  } restore{saved, old_home != nullptr};

  const auto listing = [](const std::string& path, const std::string& parent,
                          std::vector<std::string> dirs) {
    using ordered = nlohmann::ordered_json;
    // ordered_json keeps the order path, parent, dirs; the plain json type would sort them to
    // dirs, parent, path and the texts would differ.
    return ordered({{"code", 0},
                    {"data", ordered({{"path", path}, {"parent", parent}, {"dirs", dirs}})},
                    {"msg", "success"}})
        .dump();
  };
  // An empty path asks for the current folder, which is the home folder as long as none was
  // chosen.
  EXPECT_EQ(response::Dump(Call("DownloadListDirectories", {""})),
            listing(home, dir_.path(), {"Downloads", "Videos"}));
  // The path is normalized before it is answered: Videos/../Downloads/ comes back as Downloads,
  // without the trailing slash.
  EXPECT_EQ(response::Dump(Call("DownloadListDirectories", {home + "/Videos/../Downloads/"})),
            listing(home + "/Downloads", home, {"sub"}));

  struct Refused {
    std::string path;
    std::string msg;
  };
  // The last case is relative; it is refused for that, although home does contain a folder of that
  // name.
  const Refused refused[] = {
      {"", "未选择文件夹"},
      {home + "/missing", "文件夹不存在：" + home + "/missing"},
      {home + "/notes.txt", "不是文件夹：" + home + "/notes.txt"},
      {"Downloads", "不是绝对路径：Downloads"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(response::Dump(Call("DownloadSetDirectory", {r.path})),
              json({{"code", 7}, {"data", nullptr}, {"msg", r.msg}}).dump());
    // A refusal must change neither the folder in use nor the stored choice.
    EXPECT_EQ(state_->download_folder.Get(), "./") << r.path;
    EXPECT_TRUE(Call("DownloadPath").Data.is_null()) << r.path;
  }
  EXPECT_EQ(Call("DownloadListDirectories", {home + "/missing"}).Msg,
            "文件夹不存在：" + home + "/missing");

  const std::string chosen = home + "/Downloads/sub";
  EXPECT_EQ(response::Dump(Call("DownloadSetDirectory", {home + "/Downloads//sub/"})),
            json({{"code", 0}, {"data", chosen}, {"msg", "success"}}).dump());
  // The doubled and trailing slashes are gone from the folder in use as well as from the answer.
  EXPECT_EQ(state_->download_folder.Get(), chosen);
  EXPECT_EQ(Call("DownloadPath").Data, chosen);
  // The empty path now opens the chosen folder instead of home; it has no subfolders, so dirs is
  // an empty list.
  EXPECT_EQ(response::Dump(Call("DownloadListDirectories", {""})),
            listing(chosen, home + "/Downloads", {}));
  // Fatal on failure, because the steps below rely on Videos being the stored choice.
  ASSERT_EQ(Call("DownloadSetDirectory", {home + "/Videos"}).Code, 0);
  EXPECT_EQ(state_->db->FirstKV("download_path")->ID, 1);  // updated, not added

  // A chosen folder that has gone since: the picker opens at home again.
  fs::remove(home + "/Videos");
  EXPECT_EQ(response::Dump(Call("DownloadListDirectories", {""})),
            listing(home, dir_.path(), {"Downloads"}));
}

TEST_F(ApiGroupTest, CheckUpdateAnswers) {
  testing::HttpFixture feed;
  std::string body;
  int status = 200;
  // The handler captures body and status by reference, so assigning them between calls changes the
  // next answer without restarting the server.
  feed.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/json");
  });
  feed.Start();
  feed_url_ = feed.url();
  api_.reset();
  Start();

  body = R"({"tag_name":"v1.3.8","assets":[{"name":"a.zip","browser_download_url":"http://h/a.zip"},
            {"name":"setup-1.3.8.exe","browser_download_url":"http://h/setup-1.3.8.exe"}]})";
  // The first asset is a zip; the one chosen ends in ".exe", the platform suffix set in Start.
  EXPECT_EQ(response::Dump(Call("CheckUpdate")),
            R"({"code":0,"data":"http://h/setup-1.3.8.exe","msg":"success"})");
  body = R"({"tag_name":"v1.3.8","assets":[{"name":"setup.exe","browser_download_url":""}]})";
  // The tag is newer, but the matching asset has an empty address, so the answer is the same as
  // for no update: code 7 with an empty message.
  EXPECT_EQ(response::Dump(Call("CheckUpdate")), R"({"code":7,"data":null,"msg":""})");
  body = R"({"tag_name":"1.3.7"})";
  // This tag equals the running version and has no leading "v", unlike the ones above.
  EXPECT_EQ(response::Dump(Call("CheckUpdate")), R"({"code":7,"data":null,"msg":""})");
  status = 404;
  // Unlike the two quiet answers before it, an HTTP failure carries a message with the status
  // code.
  EXPECT_EQ(response::Dump(Call("CheckUpdate")),
            R"({"code":7,"data":null,"msg":"获取更新信息失败，状态码: 404"})");
}

}  // namespace
}  // namespace corvel::api
