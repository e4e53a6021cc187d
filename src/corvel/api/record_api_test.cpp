/*
 * Runs RecordApi against a real engine whose only protocol is a scripted fake, so the tests decide
 * when bytes arrive and when a download ends. The fixture starts the application in a temporary
 * folder and counts engine events by kind and task ID. Tests add tasks, wait for events or for a
 * record to reach a wanted state, then compare records and whole envelopes. The engine is
 * process-wide, so each test closes it again at the end.
 */
#include "corvel/api/record_api.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "corvel/initialize/init.h"
#include "norvane/download/downloader_config.h"
#include "norvane/rest/server.h"
#include "norvane/storage/bolt_storage.h"
#include "norvane/util/protector.h"
#include "support/fake_protocol.h"
#include "support/temp_dir.h"

namespace corvel::api {
namespace {

namespace nv = norvane;
using corvel::testing::FakeManager;
using json = nlohmann::ordered_json;

// The application started over a temporary folder with the scripted
// protocol registered as the engine's default, the way real protocols are.
class RecordApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before Init so that the engine starts with the fake protocol; the previous factory is
    // kept for TearDown.
    previous_ = nv::download::SetDefaultFetchManagers(
        [fm = fm_] { return nv::download::FetchManagerList{fm}; });
    ASSERT_TRUE(initialize::Init(state_, dir_ / "kk.db", dir_ / "key"));
    ASSERT_TRUE(state_.downloader_ready);
    nv::rest::Engine()->SetListener([this](const nv::download::Event& e) {
      // Progress events are dropped, so they neither fill the map nor wake the waiting tests.
      if (e.Key == nv::download::kEventKeyProgress) return;
      std::lock_guard lock(mu_);
      // The map key joins event and task, such as "start:" followed by the ID, which is the form
      // Seen looks up.
      ++events_[e.Key + ":" + e.Task->ID];
      cv_.notify_all();
    });
  }
  void TearDown() override {
    // The listener holds a pointer to this fixture, so the engine is closed here, before mu_ and
    // events_ are destroyed.
    EXPECT_TRUE(nv::rest::CloseServer());
    nv::download::SetDefaultFetchManagers(std::move(previous_));
  }

  // Registers the file with the fake under its URL first, because Resolve has to find it there;
  // the task is then created from the resolve result's ID.
  std::string Add(const std::string& name, std::int64_t size) {
    const std::string url = "fake://h/" + name;
    fm_->AddFile(url, name, size);
    auto rr = nv::rest::Resolve(nv::base::Request{.URL = url});
    EXPECT_TRUE(rr);
    nv::base::Options opts;
    opts.Path = dir_ / "dl";
    auto id = nv::rest::CreateTask(rr->ID, std::nullopt, opts);
    EXPECT_TRUE(id);
    return *id;
  }
  // Counts are not used up, so an event that came before the call satisfies it at once. The wait
  // gives up after ten seconds and returns false.
  bool Seen(const std::string& key, const std::string& id) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10),
                        [&] { return events_[key + ":" + id] > 0; });
  }
  // The record of one task, once it satisfies want (the engine refreshes
  // every 350 ms; the page polls the same way).
  json RecordOnce(const std::string& id, const std::function<bool(const json&)>& want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    json last;
    while (std::chrono::steady_clock::now() < deadline) {
      // A list with null data simply gives no iterations, so last stays null until the task is
      // listed.
      for (const auto& r : api_.RecordList().Data) {
        if (r["id"] == id) last = r;
      }
      if (!last.is_null() && want(last)) return last;
      std::unique_lock lock(mu_);
      // Needs no predicate: an event or the 50 ms timeout just leads to another poll.
      cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
    // On timeout the last record seen is returned, so the caller's expectation fails showing the
    // real value.
    return last;
  }

  testing::TempDir dir_;
  // Shared with the engine's factory, which lets a test reach the running fetches through Latest.
  std::shared_ptr<FakeManager> fm_ = std::make_shared<FakeManager>();
  nv::download::FetchManagerFactory previous_;
  initialize::State state_;
  RecordApi api_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, int> events_;
};

TEST_F(RecordApiTest, ListsTheTwentyNewestWithTwoDecimalProgress) {
  EXPECT_EQ(response::Dump(api_.RecordList()), R"({"code":0,"data":null,"msg":"success"})");

  std::vector<std::string> ids;
  // Creates f0 to f24. Newest first, row i must be task 24 - i: row 0 is f24 and row 19 is f5, so
  // f0 to f4 fall off the list.
  for (int i = 0; i < 25; ++i) ids.push_back(Add("f" + std::to_string(i) + ".bin", 3));
  const auto list = api_.RecordList();
  ASSERT_EQ(list.Code, 0);
  ASSERT_EQ(list.Data.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(list.Data[i]["id"], ids[24 - i]) << i;
  // Five tasks run at a time and f0 to f4 hold those places, so f24 is still waiting.
  EXPECT_EQ(list.Data[0]["status"], "wait");
  EXPECT_EQ(list.Data[0]["file_name"], "f24.bin");
  EXPECT_EQ(list.Data[0]["file_size"], 3);

  // The first five run; only the newest 20 are listed, so follow f19.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Seen("start", ids[i]));
  // Finishing f0 to f14 frees the places for f15 to f19, which is what lets f19 start.
  for (int i = 0; i < 15; ++i) fm_->Latest("fake://h/f" + std::to_string(i) + ".bin")->Finish();
  ASSERT_TRUE(Seen("start", ids[19]));
  auto f = fm_->Latest("fake://h/f19.bin");
  // One byte of three is 33.33 percent, and the second byte makes it 66.67. Each wait excludes the
  // earlier value, because the engine refreshes its figures with a delay.
  f->Add(1);
  EXPECT_EQ(RecordOnce(ids[19], [](const json& r) { return r["progress"] != 0; })["progress"],
            33.33);
  f->Add(1);
  EXPECT_EQ(RecordOnce(ids[19], [](const json& r) { return r["progress"] != 33.33; })["progress"],
            66.67);
  f->Finish();
  const auto done = RecordOnce(ids[19], [](const json& r) { return r["status"] == "done"; });
  EXPECT_EQ(done["progress"], 100);
}

TEST_F(RecordApiTest, PauseContinueAndDeleteAnswerAsThePageExpects) {
  const std::string a = Add("a.bin", 10);
  const std::string b = Add("b.bin", 10);
  ASSERT_TRUE(Seen("start", a) && Seen("start", b));

  struct Case {
    const char* what;
    response::Response got;
    std::string want;  // the envelope
  };
  const std::string ok = R"({"code":0,"data":null,"msg":""})";
  auto fail = [](const std::string& msg) {
    return R"({"code":7,"data":null,"msg":")" + msg + R"("})";
  };
  // The calls run in written order while the array is built, and later rows rely on earlier ones:
  // the first pause succeeds, the second finds nothing running, and the continue then works
  // because the task is paused.
  const Case first[] = {
      {"pause empty id", api_.PausedTask(""), fail("param invalid: id")},
      {"continue running", api_.ContinueTask(a), fail("task not found")},
      {"pause running", api_.PausedTask(a), ok},
      {"pause paused", api_.PausedTask(a), fail("task not found")},
      {"pause unknown", api_.PausedTask("nope"), fail("task not found")},
      {"continue paused", api_.ContinueTask(a), ok},
      {"delete unknown", api_.DeleteTask("nope", "true"), ok},
      {"delete empty id", api_.DeleteTask("", "true"), fail("param invalid: id")},
      {"limit", api_.TaskSetLimit(a, 4096), ok},
      {"limit unknown", api_.TaskSetLimit("nope", 4096), fail("任务不存在：nope")},
      {"limit negative", api_.TaskSetLimit(a, -1), fail("限速不能为负数")},
  };
  for (const auto& c : first) EXPECT_EQ(response::Dump(c.got), c.want) << c.what;
  // Still 4096, so the refused negative limit after it changed nothing.
  EXPECT_EQ(RecordOnce(a, [](const json& r) { return r["limit"] == 4096; })["limit"], 4096);

  // Only the exact text "true" removes the file.
  const auto file = dir_ / "dl/a.bin";
  ASSERT_TRUE(std::filesystem::exists(file));
  // The task goes but its file stays, as the next line checks; the empty list at the end shows
  // that both tasks were removed.
  EXPECT_EQ(response::Dump(api_.DeleteTask(a, "TRUE")), ok);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(response::Dump(api_.DeleteTask(b, "true")), ok);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "dl/b.bin"));
  EXPECT_EQ(response::Dump(api_.RecordList()), R"({"code":0,"data":null,"msg":"success"})");
}

TEST_F(RecordApiTest, FirstStartStoresTheHomeDownloadsFolderOnce) {
  auto engine = nv::rest::Engine();
  auto cfg = engine->GetConfig();
  // Init filled the real home folder; the stored form has every key.
  EXPECT_EQ(cfg.DownloadDir,
            (std::filesystem::path(initialize::HomeFolder()) / "Downloads").string());
  EXPECT_EQ(cfg.MaxRunning, 5);
  EXPECT_TRUE(cfg.ProtocolConfig.contains("fake"));

  // The engine is closed so that the test can open the same store itself; the block below releases
  // it again before the second Init.
  ASSERT_TRUE(nv::rest::CloseServer());
  {
    // The settings are sealed with the user's key, like the tasks.
    auto store = nv::storage::BoltStorage::Open(
        dir_.path(), {.protector = std::make_shared<nv::util::Protector>(dir_ / "key")});
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->Setup({std::string(nv::storage::kBucketConfig)}));
    auto stored = (*store)->Get(nv::storage::kBucketConfig, "config");
    ASSERT_TRUE(stored) << stored.error().message;
    ASSERT_TRUE(*stored);
    std::vector<std::string> keys;
    for (auto it = (*stored)->begin(); it != (*stored)->end(); ++it) keys.push_back(it.key());
    // Comparing vectors checks the order of the keys as well as their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"downloadDir", "maxRunning", "protocolConfig",
                                              "extra", "proxy"}));
  }

  // A later start leaves stored settings alone.
  initialize::State again;
  ASSERT_TRUE(initialize::Init(again, dir_ / "kk.db", dir_ / "key"));
  EXPECT_FALSE(nv::rest::Engine()->GetConfig().FirstLoad);
  EXPECT_EQ(nv::rest::Engine()->GetConfig().DownloadDir, cfg.DownloadDir);
  // Succeeds without effect, because the settings are no longer on their first load.
  ASSERT_TRUE(initialize::FillFirstLoadSettings("/elsewhere"));
  EXPECT_EQ(nv::rest::Engine()->GetConfig().DownloadDir, cfg.DownloadDir);
}

// Records what the window would have done.
struct FakeDesktop : service::Desktop {
  void Notify(const std::string&, const std::string&) override {}
  nv::Status OpenFolder(const std::string& path) override {
    // The path is recorded before the outcome is chosen, so attempts that fail are listed too.
    opened.push_back(path);
    return fail_with.empty() ? nv::Ok() : nv::Fail(fail_with);
  }
  std::vector<std::string> opened;
  std::string fail_with;
};

TEST_F(RecordApiTest, OpenFolderOpensTheTasksFolderInWindowModeOnly) {
  const std::string id = Add("f.bin", 3);
  ASSERT_TRUE(Seen("start", id));
  // TaskOpenFolder looks at the disk before it asks the desktop, so the folder has to exist.
  std::filesystem::create_directories(dir_ / "dl");
  EXPECT_EQ(response::Dump(api_.TaskOpenFolder(id)),
            R"({"code":7,"data":null,"msg":"仅在桌面窗口中可以打开文件夹"})");

  FakeDesktop desktop;
  // A second RecordApi sees the same task, since both go to the one process-wide engine; only this
  // one has a desktop.
  RecordApi window(nullptr, &desktop);
  EXPECT_EQ(window.TaskOpenFolder(id).Code, 0);
  EXPECT_EQ(desktop.opened, std::vector<std::string>{dir_ / "dl"});
  EXPECT_EQ(window.TaskOpenFolder("nope").Msg, "任务不存在：nope");
  desktop.fail_with = "no file manager";
  EXPECT_EQ(window.TaskOpenFolder(id).Msg, "无法打开文件夹：no file manager");
  // fail_with is still set, so this message shows that the missing folder is noticed before the
  // desktop is asked.
  std::filesystem::remove_all(dir_ / "dl");
  EXPECT_EQ(window.TaskOpenFolder(id).Msg, "文件夹不存在：" + (dir_ / "dl"));
}

}  // namespace
}  // namespace corvel::api
