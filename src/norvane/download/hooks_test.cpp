// The extension hooks driven through the engine: real extensions installed
// from folders, real interpreters, a scripted protocol underneath.
#include <gtest/gtest.h>

#include <filesystem>

#include "norvane/download/downloader.h"
#include "norvane/storage/bolt_storage.h"
#include "support/event_recorder.h"
#include "support/fake_protocol.h"
#include "support/temp_dir.h"

namespace norvane::download {
namespace {

using corvel::testing::FakeManager;
using corvel::testing::ReadFile;
using corvel::testing::Recorder;
using corvel::testing::TempDir;
using corvel::testing::WriteFile;

// One script of a test extension. urls and labels become the manifest's match rule, and a test may
// leave one of them empty to match by the other alone.
struct ScriptDef {
  std::string event;
  std::vector<std::string> urls;
  std::vector<std::string> labels;
  std::string code;
};

// Fixture with one temporary folder and one fake manager that outlive the engine, so Restart can
// open a second engine over the same storage, extensions and log file.
class HooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fm->AddFile("fake://h/a.bin", "a.bin", 10);
    Open();
  }
  void TearDown() override {
    // A test that closes the engine itself also resets d, so it is not closed a second time here.
    if (d) {
      EXPECT_TRUE(d->Close());
    }
  }

  void Open() {
    auto store = storage::BoltStorage::Open(dir.path(), {});
    ASSERT_TRUE(store) << store.error().message;
    DownloaderConfig cfg;
    cfg.FetchManagers = {fm};
    cfg.RefreshInterval = 10;
    cfg.Storage = std::shared_ptr<storage::Storage>(std::move(*store));
    cfg.StorageDir = dir / "data";
    // The limit used when the stored settings give none; a handler that never returns holds its
    // test up for about this long.
    cfg.ScriptTimeLimit = std::chrono::seconds(5);
    d = std::make_unique<Downloader>(std::move(cfg));
    ASSERT_TRUE(d->Setup());
    auto log = logger::NewLogger(true, dir / "extension.log");
    ASSERT_TRUE(log);
    // Set after Setup, so that what the hooks log from here on lands in the file Log() reads.
    d->ExtensionLogger = *log;
    events = std::make_shared<Recorder>();
    // The lambda holds its own reference to the recorder, so the listener does not depend on the
    // events member, which a later Open replaces.
    d->SetListener([ev = events](const Event& e) { (*ev)(e); });
  }
  void Restart() {
    ASSERT_TRUE(d->Close());
    // The old engine is destroyed before Open uses the same storage folder again. Event counts
    // start from zero afterwards, because Open makes a new recorder.
    d.reset();
    Open();
  }

  // Installs an extension made of these scripts (one file each) and
  // answers its identity.
  std::string Install(const std::string& name, const std::vector<ScriptDef>& scripts,
                      bool dev = true) {
    const std::filesystem::path folder = std::filesystem::path(dir.path()) / "src" / name;
    std::filesystem::create_directories(folder);
    json::Json list = json::Json::array();
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      const std::string entry = "s" + std::to_string(i) + ".js";
      WriteFile(folder / entry, scripts[i].code);
      list.push_back({{"event", scripts[i].event},
                      {"match", {{"urls", scripts[i].urls}, {"labels", scripts[i].labels}}},
                      {"entry", entry}});
    }
    // The setting n with the value 3 is what kestrel.settings.n answers in the start test. The
    // author t gives identities such as t@first, the prefix the log checks look for.
    const json::Json manifest = {
        {"name", name},
        {"author", "t"},
        {"title", name},
        {"version", "1.0.0"},
        {"scripts", list},
        {"settings", {{{"name", "n"}, {"title", "N"}, {"type", "number"}, {"value", 3}}}}};
    WriteFile(folder / "manifest.json", manifest.dump());
    auto rec = d->InstallExtensionByFolder(folder.string(), dev);
    EXPECT_TRUE(rec) << rec.error().message;
    return rec ? rec->Identity : "";
  }

  std::string Log() { return ReadFile(dir / "extension.log"); }
  // Resolves first, so installed onResolve hooks that match run here too. A failure is reported
  // through EXPECT and answered with an empty id.
  std::string Create(const std::string& url) {
    auto rr = d->Resolve(base::Request{.URL = url});
    EXPECT_TRUE(rr) << rr.error().message;
    if (!rr) return "";
    base::Options opts;
    opts.Path = dir / "dl";
    auto id = d->Create(rr->ID, opts);
    EXPECT_TRUE(id) << id.error().message;
    return id ? *id : "";
  }
  std::string StatusOf(const std::string& id) { return Downloader::View(*d->GetTask(id)).Status; }
  std::shared_ptr<corvel::testing::FakeFetcher> Fetcher(const std::string& url) {
    return fm->Latest(url);
  }

  TempDir dir;
  std::shared_ptr<FakeManager> fm = std::make_shared<FakeManager>();
  std::unique_ptr<Downloader> d;
  std::shared_ptr<Recorder> events;
};

constexpr const char* kAnyUrl = "*://*/*";

TEST_F(HooksTest, ResolveScriptsRunInInstallOrderAndShareOneContext) {
  // The first supplies a resource with unsafe names, the second sees it and
  // renames it; a disabled one and one for another event never run.
  Install("first", {{"onResolve", {"*://page.test/*"}, {}, R"(
    kestrel.events.onResolve(ctx => {
      ctx.req.labels.seen = 'first';
      ctx.res = {name: 'pack', files: [
        {name: 'a:b?.txt', size: 10, req: {url: 'fake://h/a.bin'}},
        {name: 'c.txt', path: 'sub', size: 20, req: {url: 'fake://h/a.bin'}}]};
    });)"}});
  // Matches any address, so only the switch below keeps it from running. Had it run, the final
  // name would be "disabled ran+first".
  const std::string off = Install("off", {{"onResolve", {kAnyUrl}, {}, R"(
    kestrel.events.onResolve(ctx => { ctx.res.name = 'disabled ran'; });)"}});
  ASSERT_TRUE(d->SwitchExtension(off, false));
  // Registers an onResolve handler from a script listed for onStart. The manifest's event is
  // matched before the file is even read, so this handler never comes to exist during a resolve.
  Install("other", {{"onStart", {kAnyUrl}, {}, R"(
    kestrel.events.onResolve(ctx => { ctx.res.name = 'wrong event ran'; });)"}});
  // Has no address rule and matches by the label alone, which the first script added: doTrigger
  // matches each script against the request as the previous one left it. The timer shows that the
  // context is read back after the promise settles, since the rename happens only then.
  Install("second", {{"onResolve", {}, {"seen"}, R"(
    kestrel.events.onResolve(async ctx => {
      await new Promise(r => setTimeout(r, 10));
      ctx.res.name = ctx.res.name + '+' + ctx.req.labels.seen;
    });)"}});

  auto rr = d->Resolve(base::Request{.URL = "https://page.test/list"});
  ASSERT_TRUE(rr) << rr.error().message;
  // A resource supplied by a hook comes back without an id, unlike one the protocol resolved.
  EXPECT_EQ(rr->ID, "");
  EXPECT_EQ(rr->Res.Name, "pack+first");
  // The sum of the two file sizes, 10 + 20; the script gave no total.
  EXPECT_EQ(rr->Res.Size, 30);
  ASSERT_EQ(rr->Res.Files.size(), 2u);
  // The colon and the question mark each turn into an underscore.
  EXPECT_EQ(rr->Res.Files[0].Name, "a_b_.txt");
}

// Only a MessageError ends the resolve, with its text as the error. Any other failure, or a
// resource that is turned down, is logged and the protocol resolves as if there were no hook.
TEST_F(HooksTest, ResolveFailuresAndBadResources) {
  struct Case {
    std::string code;
    std::string want_error;  // "" when the protocol resolves as usual
    std::string want_log;
  };
  // The log text tells the stages apart: c2 throws while its file runs, before a handler exists,
  // so it reports "run script failed", while c1, c3 and c4 fail inside the handler call. c4 never
  // returns and is ended by the fixture's five-second limit.
  const Case cases[] = {
      {"kestrel.events.onResolve(ctx => { ctx.res = {files: [{name: 'x', size: 1}]}; });", "",
       "[t@c0] resource invalid"},
      {"kestrel.events.onResolve(() => Promise.reject(new MessageError('需要登录')));", "需要登录",
       "[t@c1] call function failed: onResolve"},
      {"throw new MessageError('top level');", "top level", "[t@c2] run script failed"},
      {"kestrel.events.onResolve(() => { throw new Error('plain'); });", "",
       "[t@c3] call function failed: onResolve"},
      {"kestrel.events.onResolve(() => new Promise(() => { for (;;) {} }));", "",
       "[t@c4] call function failed: onResolve"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string id = Install("c" + std::to_string(i), {{"onResolve", {kAnyUrl}, {}, c.code}});
    auto rr = d->Resolve(base::Request{.URL = "fake://h/a.bin"});
    if (c.want_error.empty()) {
      ASSERT_TRUE(rr) << i << ": " << rr.error().message;
      EXPECT_NE(rr->ID, "") << i;
      EXPECT_EQ(rr->Res.Files.at(0).Name, "a.bin") << i;
    } else {
      ASSERT_FALSE(rr) << i;
      EXPECT_EQ(rr.error().message, c.want_error) << i;
    }
    EXPECT_NE(Log().find(c.want_log), std::string::npos) << i << "\n" << Log();
    // Left installed, this script would match the next case's resolve as well and mix its outcome
    // into that one.
    ASSERT_TRUE(d->DeleteExtension(id));
  }
}

// The stored settings set how long one script run may take; an endless
// chain of promise jobs in a handler is ended at that limit and the resolve
// goes on without the hook.
TEST_F(HooksTest, TheSettingsTimeLimitEndsAHandlerThatNeverReturns) {
  base::DownloaderStoreConfig sc = d->GetConfig();
  // Counted in seconds, so 1 gives the 1000 ms the log names below, in place of the fixture's five
  // seconds. Settings are read anew for each script run, so storing this before the resolve is
  // enough.
  sc.Extra[kScriptTimeLimitKey] = 1;
  ASSERT_TRUE(d->PutConfig(sc));
  Install("spin", {{"onResolve", {kAnyUrl}, {}, R"(
    kestrel.events.onResolve(async () => { for (;;) await null; });)"}});
  auto rr = d->Resolve(base::Request{.URL = "fake://h/a.bin"});
  ASSERT_TRUE(rr) << rr.error().message;
  EXPECT_EQ(rr->Res.Files.at(0).Name, "a.bin");
  EXPECT_NE(Log().find("time limit of 1000 ms"), std::string::npos) << Log();
}

TEST_F(HooksTest, StartScriptsChangeTheRequestTheTaskDownloads) {
  fm->AddFile("fake://h/b.bin", "b.bin", 10);
  // The handler edits the request and then rejects. The context is read back whether or not the
  // call failed, so the edits stay, and outside a resolve even a MessageError is only logged.
  Install("start", {{"onStart", {"fake://h/a.bin"}, {}, R"(
    kestrel.events.onStart(ctx => {
      ctx.task.meta.req.url = 'fake://h/b.bin';
      ctx.task.meta.req.extra = {header: {Authorization: 'k ' + kestrel.settings.n}};
      return Promise.reject(new MessageError('only logged'));
    });)"}});
  const std::string id = Create("fake://h/a.bin");
  ASSERT_TRUE(events->WaitCount("start", id, 1));
  // The task was created for a.bin, so a fetcher for b.bin shows that the edited request was the
  // one used.
  EXPECT_EQ(Fetcher("fake://h/b.bin")->url(), "fake://h/b.bin");
  const auto req = d->GetTask(id)->Meta->Req;
  // 'k ' joined with the setting's 3.
  EXPECT_EQ(json::Encode(req.Extra)["header"]["Authorization"], "k 3");
  EXPECT_NE(Log().find("[t@start] call function failed: onStart"), std::string::npos);

  // An empty address is logged and left as the script set it.
  Install("blank", {{"onStart", {"fake://h/c.bin"}, {}, R"(
    kestrel.events.onStart(ctx => { ctx.task.meta.req.url = ''; });)"}});
  fm->AddFile("fake://h/c.bin", "c.bin", 10);
  // The "start" extension is still installed but matches a.bin only, so "blank" alone runs for
  // this task.
  const std::string blank = Create("fake://h/c.bin");
  ASSERT_TRUE(events->WaitCount("start", blank, 1));
  EXPECT_NE(Log().find("[t@blank] request invalid"), std::string::npos) << Log();
  EXPECT_EQ(d->GetTask(blank)->Meta->Req.URL, "");
}

TEST_F(HooksTest, StartScriptThatPausesItsOwnTaskLeavesItPaused) {
  Install("pauser", {{"onStart", {kAnyUrl}, {}, R"(
    kestrel.events.onStart(ctx => { ctx.task.pause(); });)"}});
  const std::string id = Create("fake://h/a.bin");
  ASSERT_TRUE(events->WaitCount("pause", id, 1));
  EXPECT_EQ(StatusOf(id), "pause");
  // The pause takes effect inside the task's own start work, so no start event is raised for it.
  EXPECT_EQ(events->Count("start", id), 0);
}

TEST_F(HooksTest, ErrorScriptThatContinuesKeepsTheTaskGoingToItsEnd) {
  // Each run has a fresh interpreter, so the count of tries has to live in storage. The first
  // failure makes it 1 and continues the task; a second would make it 2 and return early, which
  // keeps a broken test from retrying forever.
  Install("retry", {{"onError", {kAnyUrl}, {}, R"(
    kestrel.events.onError(async ctx => {
      const n = Number(kestrel.storage.get('tries') || 0) + 1;
      kestrel.storage.set('tries', n);
      kestrel.storage.set('error', ctx.error.message);
      if (n > 1) return;
      ctx.task.continue();
      // Still busy when the continued task starts: the old watcher is in here.
      await new Promise(r => setTimeout(r, 300));
    });)"}});
  const std::string id = Create("fake://h/a.bin");
  ASSERT_TRUE(events->WaitCount("start", id, 1));
  // This failure is what sends the task into the onError hook.
  Fetcher("fake://h/a.bin")->Finish(Fail("connection reset"));
  // Continued from the hook: started again, no error or finally raised,
  // and a watcher sees it through to the end.
  ASSERT_TRUE(events->WaitCount("start", id, 2));
  Fetcher("fake://h/a.bin")->Finish();
  ASSERT_TRUE(events->WaitCount("done", id, 1));
  EXPECT_EQ(StatusOf(id), "done");
  ASSERT_TRUE(d->Close());  // the hook has returned once its watcher has
  d.reset();
  // Compared as a whole list after Close, so a late event from the first run's watcher would show
  // up here as an extra entry.
  EXPECT_EQ(events->Keys(id), (std::vector<std::string>{"start", "start", "done", "finally"}));
}

TEST_F(HooksTest, StorageLoggerAndDoneSurviveARestart) {
  Install("keeper", {{"onDone", {kAnyUrl}, {}, R"(
    kestrel.events.onDone(ctx => {
      kestrel.storage.set('a', 5);
      kestrel.storage.set('name', ctx.task.name());
      kestrel.storage.set('gone', 'x');
      kestrel.storage.remove('gone');
      kestrel.logger.debug('dev', {n: 1});
      kestrel.logger.info('done', ctx.task.id, ctx.error);
    });)"}});
  // Installed without dev, which keeps its debug line out of the log while its warning still gets
  // in; "keeper" is a dev install and logs both levels.
  Install("quiet", {{"onDone", {kAnyUrl}, {}, R"(
    kestrel.events.onDone(() => { kestrel.logger.debug('hidden'); kestrel.logger.warn('w'); });)"}},
          /*dev=*/false);
  const std::string id = Create("fake://h/a.bin");
  ASSERT_TRUE(events->WaitCount("start", id, 1));
  Fetcher("fake://h/a.bin")->Finish();
  ASSERT_TRUE(events->WaitCount("done", id, 1));
  Restart();  // waits for the done hooks of the closed engine

  const std::string log = Log();
  EXPECT_NE(log.find("DBG [t@keeper] dev {\"n\":1}"), std::string::npos) << log;
  // ctx.error is null here because an onDone run carries no failure.
  EXPECT_NE(log.find("INF [t@keeper] done " + id + " null"), std::string::npos) << log;
  EXPECT_NE(log.find("WRN [t@quiet] w"), std::string::npos) << log;
  EXPECT_EQ(log.find("hidden"), std::string::npos) << log;

  // Another script of the same extension, in a later engine, reads it back.
  Install("keeper", {{"onResolve", {kAnyUrl}, {}, R"(
    kestrel.events.onResolve(ctx => {
      const keys = kestrel.storage.keys().sort().join(',');
      const a = kestrel.storage.get('a');
      kestrel.storage.clear();
      throw new MessageError([keys, a, typeof a, kestrel.storage.keys().length,
                              kestrel.storage.get('a')].join('|'));
    });)"}});
  // The script reports what it found through a MessageError, since that text reaches the caller of
  // Resolve unchanged.
  auto rr = d->Resolve(base::Request{.URL = "fake://h/a.bin"});
  ASSERT_FALSE(rr);
  // Read in order: the keys left after "gone" was removed, the stored 5, its type (the number
  // comes back as a string), no keys after clear, and a missing value, which join writes as
  // nothing.
  EXPECT_EQ(rr.error().message, "a,name|5|string|0|");
}

}  // namespace
}  // namespace norvane::download
