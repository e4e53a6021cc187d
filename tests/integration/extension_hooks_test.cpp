// Extension hooks through the real executable in headless mode: an
// extension installed from a folder with the bound methods answers a
// made-up page address with files listed by a loopback JSON service
// (onResolve with fetch), adds the header the file host requires (onStart),
// continues a task after one failure (onError) and keeps what it saw in its
// storage (onDone), which a later process still reads. The page's "new
// download" (ResolveLink, CreateDownload) downloads the files.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/app_test.h"
#include "support/sha256.h"

namespace corvel {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kAgent = "corvel-ext-test/1";

// onResolve answers page addresses with the list the service gives;
// a "check" address answers what the storage holds, as its error message.
constexpr const char* kResolveScript = R"(
kestrel.events.onResolve(async ctx => {
  if (ctx.req.url.includes('/check/')) {
    const keys = kestrel.storage.keys().sort();
    throw new MessageError('stored:' + keys.map(k => k + '=' + kestrel.storage.get(k)).join(','));
  }
  const reply = await fetch(kestrel.settings.api + '/list.json');
  if (!reply.ok) throw new MessageError('list service answered ' + reply.status);
  const list = await reply.json();
  ctx.res = {
    name: list.name,
    files: list.files.map(f => ({name: f.name, size: f.size,
                                 req: {url: kestrel.settings.api + '/files/' + f.name}})),
  };
});
)";

constexpr const char* kStartScript = R"(
kestrel.events.onStart(ctx => {
  const req = ctx.task.meta.req;
  const extra = req.extra || {};
  req.extra = Object.assign({}, extra,
      {header: Object.assign({}, extra.header, {'User-Agent': kestrel.settings.agent})});
});
)";

constexpr const char* kErrorScript = R"(
kestrel.events.onError(ctx => {
  const key = 'retried:' + ctx.task.name();
  if (kestrel.storage.get(key)) return;
  kestrel.storage.set(key, 'yes');
  ctx.task.continue();
});
)";

constexpr const char* kDoneScript = R"(
kestrel.events.onDone(ctx => { kestrel.storage.set('done:' + ctx.task.name(), ctx.task.status); });
)";

class ExtensionHooksTest : public testing::AppTest {
 protected:
  void SetUp() override {
    const json list = {{"name", "album"},
                       {"files",
                        {{{"name", "a.bin"}, {"size", 300007}},
                         {{"name", "b.bin"}, {"size", 70001}},
                         {{"name", "flaky.bin"}, {"size", 5003}}}}};
    Prepare({{"files",
              {{"require_user_agent", kAgent},
               {"generated",
                {{{"name", "a.bin"}, {"size", 300007}, {"seed", 1}},
                 {{"name", "b.bin"}, {"size", 70001}, {"seed", 2}},
                 {{"name", "flaky.bin"}, {"size", 5003}, {"seed", 3}}}}}},
             {"overrides",
              {{{"method", "GET"},
                {"path", "/list.json"},
                {"body", list.dump()},
                {"content_type", "application/json"}},
               {{"method", "GET"}, {"path", "/files/flaky.bin"}, {"status", 404}, {"times", 1}}}}});
    fs::create_directories(dir_ / "dl");
    ChooseDownloadFolder();
    StartApp({});
    WriteExtension();
  }

  void WriteExtension() {
    const std::string src = dir_ / "ext";
    fs::create_directories(src);
    const std::string page = "*://127.0.0.1/page/*";
    const json manifest = {
        {"name", "lister"},
        {"author", "qa"},
        {"title", "列表扩展"},
        {"version", "1.0.0"},
        {"scripts",
         {{{"event", "onResolve"},
           {"match", {{"urls", {page, "*://127.0.0.1/check/*"}}}},
           {"entry", "resolve.js"}},
          {{"event", "onStart"},
           {"match", {{"urls", {"*://127.0.0.1/files/*"}}}},
           {"entry", "start.js"}},
          {{"event", "onError"},
           {"match", {{"urls", {"*://127.0.0.1/files/*"}}}},
           {"entry", "error.js"}},
          {{"event", "onDone"},
           {"match", {{"urls", {"*://127.0.0.1/files/*"}}}},
           {"entry", "done.js"}}}},
        {"settings",
         {{{"name", "api"}, {"title", "服务地址"}, {"type", "string"}, {"value", ""}},
          {{"name", "agent"}, {"title", "UA"}, {"type", "string"}, {"value", kAgent}}}}};
    testing::WriteFile(src + "/manifest.json", manifest.dump());
    testing::WriteFile(src + "/resolve.js", kResolveScript);
    testing::WriteFile(src + "/start.js", kStartScript);
    testing::WriteFile(src + "/error.js", kErrorScript);
    testing::WriteFile(src + "/done.js", kDoneScript);
  }

  std::string Install() {
    const json installed = Call("ExtensionInstall", {dir_ / "ext", "false"});
    EXPECT_EQ(installed["code"], 0) << installed.dump();
    const std::string id = installed["data"]["identity"];
    EXPECT_EQ(Call("ExtensionUpdateSettings", {id, {{"api", fixture_.url()}}})["code"], 0);
    return id;
  }

  // Every task's record once all are done (the failed one shows "error"
  // while its failure hooks decide to continue it); the last rows seen
  // when that never happens.
  json AllDone(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    json list;
    while (std::chrono::steady_clock::now() < deadline) {
      list = Call("RecordList")["data"];
      bool done = list.size() == count;
      for (const auto& r : list) done = done && r["status"] == "done";
      if (done) return list;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "tasks never all finished: " << list.dump();
    return list;
  }

  // Whether the process has the script interpreter's library mapped.
  bool InterpreterMapped() {
    std::ifstream maps("/proc/" + std::to_string(app_->proc().pid()) + "/maps");
    for (std::string line; std::getline(maps, line);) {
      if (line.find("libjavascriptcoregtk") != std::string::npos) return true;
    }
    return false;
  }

  // What the extension's storage holds, through its check address; polled
  // until it holds want (the done hooks run after the done status shows).
  std::string Stored(const std::string& want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string got;
    while (std::chrono::steady_clock::now() < deadline) {
      got = Call("ResolveLink", {fixture_.url() + "/check/now"})["msg"];
      if (got == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return got;
  }
};

TEST_F(ExtensionHooksTest, AnExtensionResolvesAPageIntoFilesThatDownloadWithItsHeader) {
  // The interpreter's library is loaded by the first script, not at start
  // (sanitizer builds load it at start).
#ifndef CORVEL_INTERPRETER_AT_START
  EXPECT_FALSE(InterpreterMapped());
#endif
  const std::string id = Install();
  const std::string page = fixture_.url() + "/page/album";

  const json resolved = Call("ResolveLink", {page});
  ASSERT_EQ(resolved["code"], 0) << resolved.dump();
  EXPECT_TRUE(InterpreterMapped());
  const json& data = resolved["data"];
  EXPECT_EQ(data["name"], "album");
  EXPECT_EQ(data["size"], 300007 + 70001 + 5003);
  ASSERT_EQ(data["files"].size(), 3u);
  ASSERT_TRUE(data["id"].is_string() && !data["id"].get<std::string>().empty());

  const json made = Call("CreateDownload", {data["id"], "", 2, json::array()});
  ASSERT_EQ(made["code"], 0) << made.dump();
  EXPECT_EQ(Call("CreateDownload", {data["id"], "", 2, json::array()})["msg"],
            "解析结果不存在或已使用，请重新解析链接");

  const json records = AllDone(3);
  std::set<std::string> names;
  for (const auto& r : records) {
    EXPECT_EQ(r["status"], "done") << r.dump();
    names.insert(r["file_name"].get<std::string>());
  }
  EXPECT_EQ(names, (std::set<std::string>{"a.bin", "b.bin", "flaky.bin"}));
  for (const std::string f : {"a.bin", "b.bin", "flaky.bin"}) {
    EXPECT_EQ(testing::Sha256File(dir_ / ("dl/album/" + f)), ExpectedSha(f)) << f;
  }
  // Every file request carried the header; the flaky one failed once and
  // was continued by the error hook.
  for (const auto& r : fixture_.Requests()) {
    const std::string path = r["path"];
    if (!path.starts_with("/files/")) continue;
    std::string agent;
    for (const auto& h : r["headers"]) {
      if (h[0] == "User-Agent") agent = h[1];
    }
    EXPECT_EQ(agent, kAgent) << r.dump();
  }
  const std::string want =
      "stored:done:a.bin=done,done:b.bin=done,done:flaky.bin=done,retried:flaky.bin=yes";
  EXPECT_EQ(Stored(want), want);

  // What the hooks stored outlives the process.
  Kill();
  StartApp({});
  EXPECT_EQ(Stored(want), want);

  // Switched off, it answers nothing: the page address goes to the HTTP
  // protocol, which finds no such page.
  ASSERT_EQ(Call("ExtensionSwitch", {id, "false"})["code"], 0);
  const std::size_t lists = fixture_.Requests("/list.json").size();
  const json off = Call("ResolveLink", {page});
  EXPECT_EQ(off["code"], 7) << off.dump();
  EXPECT_EQ(fixture_.Requests("/list.json").size(), lists);
}

TEST_F(ExtensionHooksTest, AScriptMessageFailsTheResolveWithItsText) {
  Install();
  ASSERT_EQ(fixture_.SetScenario(
                {{"overrides", {{{"method", "GET"}, {"path", "/list.json"}, {"status", 503}}}}}),
            200);
  const json failed = Call("ResolveLink", {fixture_.url() + "/page/album"});
  EXPECT_EQ(failed.dump(), R"({"code":7,"data":null,"msg":"list service answered 503"})");
}

}  // namespace
}  // namespace corvel
