/*
 * Checks the two-step download, resolve and then create, against an engine whose protocol is
 * scripted, so no network is needed. The fixture registers an album of three files and a single
 * file of unknown size, and the tests resolve them, try bad arguments and then look at the task
 * the engine really made. The engine and its default protocols are shared by the process, so
 * TearDown closes the one and restores the other.
 */
#include "corvel/api/new_download_api.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "corvel/initialize/init.h"
#include "norvane/download/downloader_config.h"
#include "norvane/protocol/http/records.h"
#include "norvane/rest/server.h"
#include "support/fake_protocol.h"
#include "support/temp_dir.h"

namespace corvel::api {
namespace {

namespace nv = norvane;
using corvel::testing::FakeManager;
using json = nlohmann::ordered_json;

// The application over a temporary folder with the scripted protocol as the
// engine's only one, so "fake://" links resolve to what a test registered.
class NewDownloadApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The swap comes before Init so that the engine started there picks up the scripted protocol.
    // The lambda holds its own shared pointer to it, and the earlier factory is kept for TearDown.
    previous_ = nv::download::SetDefaultFetchManagers(
        [fm = fm_] { return nv::download::FetchManagerList{fm}; });
    ASSERT_TRUE(initialize::Init(state_, dir_ / "kk.db", dir_ / "key"));
    std::filesystem::create_directories(dir_ / "dl");
    state_.download_folder.Set(dir_ / "dl");
    services_.download_folder = &state_.download_folder;
    services_.settings = state_.settings.get();
    // The API keeps a reference to services_, not a copy, so services_ has to outlive it; as a
    // member declared earlier, it does.
    api_ = std::make_unique<NewDownloadApi>(services_);

    nv::base::Resource album;
    album.Name = "Album";
    // The sum of the three files, 100 + 200 + 300. Their order matters as well, because selections
    // name files by position: 0, 1 and 2.
    album.Size = 600;
    album.Files = {{.Name = "01.flac", .Path = "cd1", .Size = 100},
                   {.Name = "cover.jpg", .Path = "", .Size = 200},
                   {.Name = "02.flac", .Path = "cd1", .Size = 300}};
    fm_->AddResource("fake://h/album", album);
    fm_->AddFile("fake://h/one.bin", "one.bin", 0);
  }
  void TearDown() override {
    // The engine is closed while the scripted protocol is still the default, the reverse of the
    // order in SetUp.
    EXPECT_TRUE(nv::rest::CloseServer());
    nv::download::SetDefaultFetchManagers(std::move(previous_));
  }
  // ASSERT macros need a function that returns void, so a failure is recorded with EXPECT and
  // gives "". CreateDownload then refuses that ID as gone.
  std::string ResolveId(const std::string& link) {
    auto r = api_->ResolveLink(link);
    EXPECT_EQ(r.Code, 0) << r.Msg;
    return r.Code == 0 ? r.Data["id"].get<std::string>() : "";
  }

  testing::TempDir dir_;
  std::shared_ptr<FakeManager> fm_ = std::make_shared<FakeManager>();
  nv::download::FetchManagerFactory previous_;
  initialize::State state_;
  Services services_;
  std::unique_ptr<NewDownloadApi> api_;
};

TEST_F(NewDownloadApiTest, ResolveAnswersWhatTheLinkHoldsOrWhyNot) {
  // The spaces and the line break around the link are trimmed before the engine sees it.
  auto album = api_->ResolveLink("  fake://h/album\n");
  ASSERT_EQ(album.Code, 0) << album.Msg;
  const std::string id = album.Data["id"];
  EXPECT_FALSE(id.empty());
  // The whole text is compared, so the order of the keys counts too; ordered_json keeps them as
  // written here.
  EXPECT_EQ(response::Dump(album),
            json({{"code", 0},
                  {"data",
                   {{"id", id},
                    {"name", "Album"},
                    {"size", 600},
                    {"files",
                     {{{"name", "01.flac"}, {"path", "cd1"}, {"size", 100}},
                      {{"name", "cover.jpg"}, {"path", ""}, {"size", 200}},
                      {{"name", "02.flac"}, {"path", "cd1"}, {"size", 300}}}}}},
                  {"msg", "success"}})
                .dump());
  // One file of unknown size: the file's name stands for the resource.
  auto one = api_->ResolveLink("fake://h/one.bin");
  EXPECT_EQ(one.Data["name"], "one.bin");
  EXPECT_EQ(one.Data["size"], 0);
  EXPECT_NE(one.Data["id"], id);

  // The second link is empty once trimmed and is refused before the engine is asked. The next two
  // get the general text because the scripted protocol does not take them.
  const std::pair<const char*, std::string> refused[] = {
      {"", "请输入下载链接"},
      {" \t", "请输入下载链接"},
      {"ftp://h/a.iso", "不支持的链接"},
      {"just words", "不支持的链接"},
      // The protocol's own reason, unchanged.
      {"fake://h/missing", "fake: no such resource fake://h/missing"},
  };
  for (const auto& [link, msg] : refused) {
    EXPECT_EQ(response::Dump(api_->ResolveLink(link)),
              json({{"code", 7}, {"data", nullptr}, {"msg", msg}}).dump())
        << link;
  }
}

TEST_F(NewDownloadApiTest, CreateChecksEverythingFirstAndUsesTheResolveOnce) {
  // One resolve serves the refused cases below and the successful call after them, which works
  // because a refusal does not use it up.
  const std::string id = ResolveId("fake://h/album");
  std::filesystem::create_directories(dir_ / "other");
  testing::WriteFile(dir_ / "a-file", "x");
  const std::string gone = "解析结果不存在或已使用，请重新解析链接";
  struct Case {
    std::string rid, folder;
    std::int64_t connections;
    std::vector<std::int64_t> select;
    std::string msg;
  };
  // The values sit just outside the limits: -1 and 129 around 0 to 128, and index 3 for a list of
  // three files. In {0, 3} the first index is valid, yet the one bad index refuses the whole call.
  const Case refused[] = {
      {"", "", 0, {}, gone},
      {"no-such-id", "", 0, {}, gone},
      {id, "", -1, {}, "连接数应在 1 到 128 之间（0 表示默认）"},
      {id, "", 129, {}, "连接数应在 1 到 128 之间（0 表示默认）"},
      {id, "", 0, {0, 3}, "所选文件不存在：序号 3（共 3 个文件）"},
      {id, "", 0, {-1}, "所选文件不存在：序号 -1（共 3 个文件）"},
      {id, dir_ / "missing", 0, {}, "文件夹不存在：" + dir_ / "missing"},
      {id, dir_ / "a-file", 0, {}, "不是文件夹：" + dir_ / "a-file"},
      {id, "relative/dir", 0, {}, "不是绝对路径：relative/dir"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(response::Dump(api_->CreateDownload(c.rid, c.folder, c.connections, c.select)),
              json({{"code", 7}, {"data", nullptr}, {"msg", c.msg}}).dump())
        << c.msg;
  }
  EXPECT_TRUE(nv::rest::GetTasks().empty());

  // Each refusal left the resolve as it was.
  auto made = api_->CreateDownload(id, dir_ / "other/", 8, {2, 0, 2});
  ASSERT_EQ(made.Code, 0) << made.Msg;
  ASSERT_TRUE(made.Data.is_string());
  auto task = nv::rest::Engine()->GetTask(made.Data.get<std::string>());
  ASSERT_TRUE(task);
  const auto& opts = task->Meta->Opts;
  // The folder was given as "other/"; the stored path has lost the trailing slash.
  EXPECT_EQ(opts.Path, dir_ / "other");
  // The selection {2, 0, 2} was sorted to 0, 2, 2 and then stripped of its duplicate.
  EXPECT_EQ(std::vector<int>(opts.SelectFiles.begin(), opts.SelectFiles.end()),
            (std::vector<int>{0, 2}));
  const auto* extra = opts.Extra.As<nv::protocol::http::OptsExtra>();
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->Connections, 8);

  // Success used up the resolve, so the same ID is now refused even with valid arguments, and the
  // task count stays at one.
  EXPECT_EQ(api_->CreateDownload(id, "", 0, {}).Msg, gone);
  EXPECT_EQ(nv::rest::GetTasks().size(), 1u);
}

TEST_F(NewDownloadApiTest, DefaultsAreTheCurrentFolderAllFilesAndTheProtocolsConnections) {
  auto made = api_->CreateDownload(ResolveId("fake://h/album"), "", 0, {});
  ASSERT_EQ(made.Code, 0) << made.Msg;
  auto task = nv::rest::Engine()->GetTask(made.Data.get<std::string>());
  ASSERT_TRUE(task);
  EXPECT_EQ(task->Meta->Opts.Path, dir_ / "dl");
  // An empty selection is passed on as it is and not expanded to 0, 1, 2; the engine reads it as
  // the whole album.
  EXPECT_TRUE(task->Meta->Opts.SelectFiles.empty());
  // With 0 connections no HTTP options are attached, which leaves the number to the protocol's own
  // configuration.
  EXPECT_EQ(task->Meta->Opts.Extra.As<nv::protocol::http::OptsExtra>(), nullptr);
}

}  // namespace
}  // namespace corvel::api
