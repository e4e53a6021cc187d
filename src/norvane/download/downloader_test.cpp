/*
 * Drives a Downloader over a real BoltStorage file in a temporary folder, with a fake protocol in
 * place of the network. The tests move transfers by hand: they look up the fake worker of a URL,
 * add bytes to it or finish it, then read the engine's answer through task views. Much of the
 * engine's work happens in the background, so a test waits on the event recorder before it looks
 * at anything that work produces. A restart is Stop followed by Open: the folder and its store
 * stay, while the fake protocol and the recorder are replaced, so event counts begin again at
 * zero.
 */
#include "norvane/download/downloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <thread>

#include "norvane/storage/bolt_storage.h"
#include "norvane/util/protector.h"
#include "norvane/util/rate_limiter.h"
#include "support/event_recorder.h"
#include "support/fake_protocol.h"
#include "support/http_fixture.h"
#include "support/raw_store.h"
#include "support/temp_dir.h"

namespace norvane::download {
namespace {

using corvel::testing::FakeFetcher;
using corvel::testing::FakeManager;
using corvel::testing::ReadFile;
using corvel::testing::Recorder;
using corvel::testing::TempDir;
using corvel::testing::WriteFile;

// Drops the value and keeps the outcome, so that calls returning different value types fit the
// single Status field of a case table.
template <class T>
Status Only(const Result<T>& r) {
  if (r) return Ok();
  return std::unexpected(r.error());
}

// The task store of a process that is killed the moment a file appears:
// writes made after that never reach the file. Thread-safe as the store it
// wraps; it holds no state of its own beyond the watched path.
class DiesWhenFileAppears : public storage::Storage {
 public:
  // Shares ownership of the wrapped store and expects a path that does not exist yet; if the file
  // is already there, the store is dead from its first call.
  DiesWhenFileAppears(std::shared_ptr<storage::Storage> inner, std::string path)
      : inner_(std::move(inner)), path_(std::move(path)) {}
  Status Setup(const std::vector<std::string>& b) override { return inner_->Setup(b); }
  // A dropped write still answers Ok, so the engine carries on as if it had been saved, and the
  // loss shows only when the next engine reads the file.
  Status Put(std::string_view b, std::string_view k, const json::Json& v) override {
    return Dead() ? Ok() : inner_->Put(b, k, v);
  }
  Result<std::optional<json::Json>> Get(std::string_view b, std::string_view k) override {
    return inner_->Get(b, k);
  }
  using Storage::Visit;
  Status Visit(std::string_view b, const Visitor& v, const Unreadable& u) override {
    return inner_->Visit(b, v, u);
  }
  // Once dead, a Pop turns into a Get: the caller receives the value, but the entry stays stored,
  // as it would if the process had died before the removal.
  Result<std::optional<json::Json>> Pop(std::string_view b, std::string_view k) override {
    return Dead() ? inner_->Get(b, k) : inner_->Pop(b, k);
  }
  Status Delete(std::string_view b, std::string_view k) override {
    return Dead() ? Ok() : inner_->Delete(b, k);
  }
  Status Close() override { return inner_->Close(); }
  Status Clear() override { return inner_->Clear(); }

 private:
  // Asked anew at each call rather than remembered, so the switch comes between two store calls at
  // whatever moment the worker makes the file.
  bool Dead() const { return std::filesystem::exists(path_); }
  std::shared_ptr<storage::Storage> inner_;
  const std::string path_;
};

// Owns one engine and all it stands on. A test that needs another key, store wrapper or limit sets
// it and opens the engine again, since those are read in Open.
class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  // The engine is missing when a test ends, or fails, between Stop and the next Open; a present
  // one must still close without an error.
  void TearDown() override {
    if (d) {
      EXPECT_TRUE(d->Close());
    }
  }

  // A fresh engine over the store file in dir (what a restart sees).
  void Open(int max_running = 0,
            std::chrono::steady_clock::duration resolve_expiry = kDefaultResolveExpiry) {
    // With key unset the protector is null and entries can be read back by a store opened without
    // one, which the test of unreadable entries does.
    auto store = storage::BoltStorage::Open(dir.path(), {.protector = key});
    ASSERT_TRUE(store) << store.error().message;
    DownloaderConfig cfg;
    cfg.FetchManagers = {fm};
    // Progress events, saves and the expiry of resolves follow the refresh, so this interval
    // decides how long many of the waits below take.
    cfg.RefreshInterval = 10;
    cfg.ResolveExpiry = resolve_expiry;
    cfg.Storage = std::shared_ptr<storage::Storage>(std::move(*store));
    // Read only here, so a change to dies_when needs a new Open to take effect.
    if (!dies_when.empty())
      cfg.Storage = std::make_shared<DiesWhenFileAppears>(cfg.Storage, dies_when);
    cfg.StorageDir = dir.path();
    d = std::make_unique<Downloader>(std::move(cfg));
    ASSERT_TRUE(d->Setup());
    // Zero leaves the setting as stored. A limit given here is itself stored by PutConfig, so
    // after Restart(2) a plain Restart() still runs two at a time.
    if (max_running > 0) {
      auto sc = d->GetConfig();
      sc.MaxRunning = max_running;
      ASSERT_TRUE(d->PutConfig(sc));
    }
    // A new recorder per engine: after a restart, Started(id) means a start in this run and is not
    // satisfied by one from before.
    events = std::make_shared<Recorder>();
    // The listener holds its own reference to the recorder, so replacing events does not pull it
    // away from an engine that still reports to it. It is set after Setup, so nothing raised
    // earlier is recorded.
    d->SetListener([ev = events](const Event& e) { (*ev)(e); });
  }
  void Restart(int max_running = 0,
               std::chrono::steady_clock::duration resolve_expiry = kDefaultResolveExpiry) {
    Stop();
    Open(max_running, resolve_expiry);
  }
  // Closes the engine and gives the next one a fresh protocol.
  void Stop() {
    // Close comes first so that its result can be checked; the destructor could not report a
    // failure. Afterwards the store file is free for a test to open or alter.
    ASSERT_TRUE(d->Close());
    d.reset();
    // Workers of the closed engine are no longer found through Fetcher(). A test that wants to
    // inspect one after this point has to keep its pointer beforehand.
    fm = std::make_shared<FakeManager>();
    fm->AddFile("fake://h/a.bin", "a.bin", 1000);
    fm->AddFile("fake://h/c.bin", "c.bin", 10);
  }
  std::string storeFile() const { return dir / "norvane.db"; }

  std::string Url(const std::string& name) { return "fake://h/" + name; }
  // Resolves and creates a task for a file, the way the application does.
  // key names the URL when two tasks download files of the same name.
  std::string Add(const std::string& name, std::int64_t size = 10, const std::string& key = "") {
    const std::string url = Url(key.empty() ? name : key);
    fm->AddFile(url, name, size);
    auto rr = d->Resolve(base::Request{.URL = url});
    EXPECT_TRUE(rr) << rr.error().message;
    base::Options opts;
    opts.Path = folder();
    auto id = d->Create(rr->ID, opts);
    EXPECT_TRUE(id) << id.error().message;
    return *id;
  }
  std::string folder() const { return dir / "dl"; }
  // The id must belong to an existing task, as the result of GetTask is dereferenced unchecked.
  std::string StatusOf(const std::string& id) { return Downloader::View(*d->GetTask(id)).Status; }
  // Reads the tasks one after another, not as one snapshot, so the result is only meaningful once
  // the events that change these states have arrived.
  std::vector<std::string> Statuses(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const auto& id : ids) out.push_back(StatusOf(id));
    return out;
  }
  // Looks up by the last part of the URL, which is the key and not the file name when Add was
  // given one.
  std::shared_ptr<FakeFetcher> Fetcher(const std::string& name) { return fm->Latest(Url(name)); }
  // Waits until the current recorder has counted n starts of the task. A task that gave way or was
  // paused and then ran again within the same engine needs n = 2.
  bool Started(const std::string& id, int n = 1) { return events->WaitCount("start", id, n); }

  // Declared first and therefore destroyed last, so the folder outlives the engine and the store
  // that work in it.
  TempDir dir;
  std::shared_ptr<util::Protector> key;  // seals stored tasks when set
  std::string dies_when;                 // Open: the store takes no writes once this file exists
  std::shared_ptr<FakeManager> fm = std::make_shared<FakeManager>();
  std::unique_ptr<Downloader> d;
  std::shared_ptr<Recorder> events;
};

// With the default limit of five, f0 to f4 run and f5 to f7 wait. After f5 is paused, the room of
// f0 goes to f6 and that of f1 to f7.
TEST_F(DownloaderTest, RunsFiveQueuesTheRestAndStartsTheNextOnCompletion) {
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(Add("f" + std::to_string(i)));
  EXPECT_EQ(Statuses(ids), (std::vector<std::string>{"running", "running", "running", "running",
                                                     "running", "wait", "wait", "wait"}));
  // A task already reads "running" when its creation returns, while its worker starts later; the
  // workers must be up before the test finishes them.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Started(ids[i]));

  // A waiting task that is paused stays paused; the one behind it runs.
  ASSERT_TRUE(d->Pause(TaskFilter{.IDs = {ids[5]}}));
  ASSERT_TRUE(events->WaitCount("pause", ids[5], 1));
  Fetcher("f0")->Finish();
  ASSERT_TRUE(Started(ids[6]));
  Fetcher("f1")->Finish();
  ASSERT_TRUE(Started(ids[7]));
  // The start of f7 shows that the room was handed on, not that the completion of f1 has been
  // reported, so that is awaited separately.
  ASSERT_TRUE(events->WaitCount("done", ids[1], 1));
  EXPECT_EQ(Statuses(ids), (std::vector<std::string>{"done", "done", "running", "running",
                                                     "running", "pause", "running", "running"}));
  EXPECT_EQ(events->Count("start", ids[5]), 0);
}

// Continuing names its tasks explicitly, so they take precedence over running ones: f5 and f6 need
// two of the five rooms, and f0 and f1 go back to waiting.
TEST_F(DownloaderTest, ContinueMakesRoomByQueueingTheOldestRunningTasks) {
  std::vector<std::string> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(Add("f" + std::to_string(i)));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Started(ids[i]));
  ASSERT_TRUE(d->Pause(TaskFilter{.IDs = {ids[5], ids[6]}}));

  ASSERT_TRUE(d->Continue(TaskFilter{.IDs = {ids[5], ids[6]}}));
  ASSERT_TRUE(Started(ids[5]) && Started(ids[6]));
  EXPECT_EQ(Statuses(ids), (std::vector<std::string>{"wait", "wait", "running", "running",
                                                     "running", "running", "running"}));
  // A displaced task reads "wait" but raises "pause", as its worker does stop. The event has to
  // arrive before the worker can be expected to be idle.
  ASSERT_TRUE(events->WaitCount("pause", ids[0], 1));
  EXPECT_FALSE(Fetcher("f0")->running());

  // Completion hands the room back in queue order.
  Fetcher("f2")->Finish();
  // The second start of f0: it ran once before it gave way. One finished task frees one room, so
  // f1, next in line, goes on waiting.
  ASSERT_TRUE(Started(ids[0], 2));
  EXPECT_EQ(StatusOf(ids[1]), "wait");
}

// Going from five to two keeps f0 and f1 and puts f2, f3 and f4 before f5 and f6 in the queue. The
// order of creation thus survives both the lowering and the raising of the limit.
TEST_F(DownloaderTest, ANewMaxRunningTakesEffectOnTheRunningEngine) {
  std::vector<std::string> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(Add("f" + std::to_string(i)));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Started(ids[i]));

  // Lowered: the newest running tasks stop and wait ahead of the queue.
  auto sc = d->GetConfig();
  sc.MaxRunning = 2;
  ASSERT_TRUE(d->PutConfig(sc));
  EXPECT_EQ(Statuses(ids), (std::vector<std::string>{"running", "running", "wait", "wait", "wait",
                                                     "wait", "wait"}));
  // The statuses change before PutConfig returns; the worker's stop is awaited through its event.
  ASSERT_TRUE(events->WaitCount("pause", ids[4], 1));
  EXPECT_FALSE(Fetcher("f4")->running());
  EXPECT_TRUE(Fetcher("f0")->running());

  // A freed room goes to the oldest of the tasks that gave way.
  Fetcher("f0")->Finish();
  ASSERT_TRUE(Started(ids[2], 2));
  EXPECT_EQ(Statuses(ids), (std::vector<std::string>{"done", "running", "running", "wait", "wait",
                                                     "wait", "wait"}));

  // Raised: every room is filled at once, in queue order.
  sc.MaxRunning = 5;
  ASSERT_TRUE(d->PutConfig(sc));
  // f1 and f2 hold two of the five rooms, which leaves three: f3 and f4 start for the second time,
  // f5 for the first, and f6 is left waiting.
  for (int i : {3, 4}) ASSERT_TRUE(Started(ids[i], 2));
  ASSERT_TRUE(Started(ids[5]));
  EXPECT_EQ(Statuses(ids), (std::vector<std::string>{"done", "running", "running", "running",
                                                     "running", "running", "wait"}));
}

// Two separate limits: one travels in the task's own entry, the other sits in the settings and is
// applied to a limiter shared by the whole process.
TEST_F(DownloaderTest, ATaskLimitIsStoredWithTheTaskAndTheEngineLimitWithTheSettings) {
  const std::string id = Add("f");
  ASSERT_TRUE(d->SetTaskLimit(id, 65536));
  EXPECT_EQ(Downloader::View(*d->GetTask(id)).Limit, 65536);
  // An unknown task and a negative rate are told apart by error kind; neither changes the limit of
  // 65536 checked again after the restart.
  EXPECT_EQ(d->SetTaskLimit("nope", 1).error().kind, ErrorKind::kNotFound);
  EXPECT_EQ(d->SetTaskLimit(id, -1).error().kind, ErrorKind::kInvalidArgument);

  auto sc = d->GetConfig();
  sc.Extra["downloadLimit"] = 1048576;
  ASSERT_TRUE(d->PutConfig(sc));
  EXPECT_EQ(util::GlobalDownloadLimiter().Rate(), 1048576);
  Restart();
  EXPECT_EQ(Downloader::View(*d->GetTask(id)).Limit, 65536);
  EXPECT_EQ(util::GlobalDownloadLimiter().Rate(), 1048576);
  sc = d->GetConfig();
  // Taking the key out, rather than setting it to zero, must also lift the limit. It leaves the
  // shared limiter at 0 for tests that run later in the same process.
  sc.Extra.erase("downloadLimit");
  ASSERT_TRUE(d->PutConfig(sc));
  EXPECT_EQ(util::GlobalDownloadLimiter().Rate(), 0);
}

// Pausing or continuing a task that is in the wrong state gives the same answer as an unknown id,
// while deleting an unknown id succeeds.
TEST_F(DownloaderTest, AnswersForBadIdsAndStates) {
  const std::string running = Add("r");
  const std::string done = Add("d");
  ASSERT_TRUE(Started(running) && Started(done));
  Fetcher("d")->Finish();
  ASSERT_TRUE(events->WaitCount("done", done, 1));
  const std::string paused = Add("p");
  ASSERT_TRUE(Started(paused));
  ASSERT_TRUE(d->Pause(TaskFilter{.IDs = {paused}}));

  struct Case {
    const char* what;
    Status st;
    const char* want;  // "" for success
  };
  // A second task for the same URL. Its creation uses up the resolve, which sets up the "create
  // twice" case below.
  auto rr = d->Resolve(base::Request{.URL = Url("r")});
  ASSERT_TRUE(rr);
  base::Options opts;
  opts.Path = folder();
  ASSERT_TRUE(d->Create(rr->ID, opts));
  // The calls run while this array is being filled, from top to bottom, so every case has had its
  // effect before the first result is checked.
  const Case cases[] = {
      {"pause paused", d->Pause(TaskFilter{.IDs = {paused}}), "task not found"},
      {"pause done", d->Pause(TaskFilter{.IDs = {done}}), "task not found"},
      {"pause unknown", d->Pause(TaskFilter{.IDs = {"nope"}}), "task not found"},
      {"continue running", d->Continue(TaskFilter{.IDs = {running}}), "task not found"},
      {"continue done", d->Continue(TaskFilter{.IDs = {done}}), "task not found"},
      {"delete unknown", d->Delete(TaskFilter{.IDs = {"nope"}}, true), ""},
      {"create unknown rid", Only(d->Create("nope", std::nullopt)), "invalid resource id"},
      {"create twice", Only(d->Create(rr->ID, std::nullopt)), "invalid resource id"},
      {"unknown scheme", Only(d->CreateDirect(base::Request{.URL = "gopher://x/y"}, std::nullopt)),
       "unsupported protocol"},
      {"stats unknown", Only(d->Stats("nope")), "task not found"},
  };
  for (const auto& c : cases) {
    if (*c.want == '\0') {
      EXPECT_TRUE(c.st) << c.what << ": " << c.st.error().message;
    } else {
      ASSERT_FALSE(c.st) << c.what;
      EXPECT_EQ(c.st.error().message, c.want) << c.what;
    }
  }
  // The three added tasks and the second one for "r": the refused creations left nothing behind
  // and the deletion removed nothing.
  EXPECT_EQ(d->GetTasks().size(), 4u);
}

TEST_F(DownloaderTest, CompletionAndFailureRaiseTheirEventsInOrder) {
  const std::string ok = Add("ok.bin", 0);  // size unknown until the end
  const std::string bad = Add("bad.bin");
  ASSERT_TRUE(Started(ok) && Started(bad));
  Fetcher("ok.bin")->Add(300);
  // Waiting for a refresh to see the bytes before finishing gives the engine a chance to report
  // progress, which is checked further down.
  ASSERT_TRUE(events->WaitFor([&] { return Downloader::View(*d->GetTask(ok)).Downloaded == 300; }));
  Fetcher("ok.bin")->Finish();
  Fetcher("bad.bin")->Finish(Fail("connection reset"));
  // "finally" closes a task's sequence, so once it is in, the key lists compared below are
  // complete. Those lists leave progress events out; they are counted separately.
  ASSERT_TRUE(events->WaitCount("finally", ok, 1) && events->WaitCount("finally", bad, 1));

  EXPECT_EQ(events->Keys(ok), (std::vector<std::string>{"start", "done", "finally"}));
  EXPECT_EQ(events->Keys(bad), (std::vector<std::string>{"start", "error:connection reset",
                                                         "finally:connection reset"}));
  EXPECT_GT(events->Progress(ok), 0);
  const auto v = Downloader::View(*d->GetTask(ok));
  EXPECT_EQ(v.Status, "done");
  EXPECT_EQ(v.Size, 300);  // from the bytes received
  EXPECT_EQ(v.Downloaded, 300);
  EXPECT_EQ(v.Speed, 300);  // took less than a second
  EXPECT_EQ(StatusOf(bad), "error");

  // A failed task can be continued; it restarts its worker.
  ASSERT_TRUE(d->Continue(TaskFilter{.IDs = {bad}}));
  ASSERT_TRUE(Started(bad, 2));
}

// What the new-download dialog relies on between its two calls.
TEST_F(DownloaderTest, AResolveIsKeptUntilOneCreationUsesIt) {
  EXPECT_TRUE(d->Supports(Url("x")));
  EXPECT_FALSE(d->Supports("gopher://h/x"));
  fm->AddFile(Url("k.bin"), "k.bin", 42);
  auto rr = d->Resolve(base::Request{.URL = Url("k.bin")});
  ASSERT_TRUE(rr);
  // Looking at a resolve does not use it up: the Create further down succeeds with the same id.
  auto kept = d->Resolved(rr->ID);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->Files.size(), 1u);
  EXPECT_EQ(kept->Files[0].Name, "k.bin");
  EXPECT_EQ(kept->Size, 42);
  EXPECT_FALSE(d->Resolved("nope"));

  base::Options opts;
  opts.Path = folder();
  ASSERT_TRUE(d->Create(rr->ID, opts));
  // Creation takes the resolve with it, so the id is unknown from here on and a second Create with
  // the same options finds nothing.
  EXPECT_FALSE(d->Resolved(rr->ID));
  auto again = d->Create(rr->ID, opts);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrorKind::kNotFound));
}

// Both tasks would write same.bin. The free name is chosen when a task first starts, not when it
// is created, so the queued one sees the file the first has made and becomes "same (1).bin".
TEST_F(DownloaderTest, FirstStartPicksAFreeNameAlsoAfterQueueing) {
  Restart(1);
  const std::string first = Add("same.bin", 10, "one");
  const std::string second = Add("same.bin", 10, "two");
  ASSERT_TRUE(Started(first));
  EXPECT_EQ(StatusOf(second), "wait");
  EXPECT_TRUE(std::filesystem::exists(dir / "dl/same.bin"));

  Fetcher("one")->Finish();
  ASSERT_TRUE(Started(second));
  EXPECT_EQ(Downloader::View(*d->GetTask(second)).Name, "same (1).bin");
  EXPECT_TRUE(std::filesystem::exists(dir / "dl/same (1).bin"));

  // A later start of the same task keeps its name.
  ASSERT_TRUE(d->Pause(TaskFilter{.IDs = {second}}));
  ASSERT_TRUE(events->WaitCount("pause", second, 1));
  ASSERT_TRUE(d->Continue(TaskFilter{.IDs = {second}}));
  ASSERT_TRUE(Started(second, 2));
  EXPECT_EQ(Downloader::View(*d->GetTask(second)).Name, "same (1).bin");
}

// Covers three tasks at once: one running when the engine closes, one done, and one that never
// started. The first comes back paused, and only the last still has its name to choose.
TEST_F(DownloaderTest, RestartRestoresTasksPausedWithTheirLastSavedProgress) {
  Restart(2);
  const std::string a = Add("a.bin", 1000);
  const std::string b = Add("b.bin");
  const std::string c = Add("c.bin");  // queued, then paused before it ever ran
  ASSERT_TRUE(Started(a) && Started(b));
  // Paused before b finishes; otherwise the freed room would start c and fix its name too early.
  ASSERT_TRUE(d->Pause(TaskFilter{.IDs = {c}}));
  ASSERT_TRUE(events->WaitCount("pause", c, 1));
  Fetcher("b.bin")->Finish();
  ASSERT_TRUE(events->WaitCount("done", b, 1));
  Fetcher("a.bin")->Add(400);
  // The save follows the refresh that saw the bytes; the next refresh's
  // event comes after it.
  ASSERT_TRUE(events->WaitFor([&] { return Downloader::View(*d->GetTask(a)).Downloaded == 400; }));
  const int seen = events->Progress(a);
  // The first event after seen may still belong to the refresh that saw the 400 bytes. With seen =
  // 4 the test waits for the sixth, which comes from a later refresh, after the save.
  ASSERT_TRUE(events->WaitCount("progress", a, seen + 2));

  // A file of c's name appears while the engine is down.
  WriteFile(dir / "dl/c.bin", "other");
  Restart();
  ASSERT_EQ(d->GetTasks().size(), 3u);
  EXPECT_EQ(d->GetTasks()[0]->ID, a);  // creation order
  EXPECT_EQ(Statuses({a, b, c}), (std::vector<std::string>{"pause", "done", "pause"}));
  EXPECT_EQ(Downloader::View(*d->GetTask(a)).Downloaded, 400);

  ASSERT_TRUE(d->Continue(TaskFilter{.IDs = {a}}));
  ASSERT_TRUE(Started(a));
  // The worker resumes from its own saved state, which is kept apart from the figure shown in the
  // task view; both must say 400.
  EXPECT_EQ(Fetcher("a.bin")->restored_from(), 400);
  EXPECT_EQ(Downloader::View(*d->GetTask(a)).Name, "a.bin");  // not its first start

  ASSERT_TRUE(d->Continue(TaskFilter{.IDs = {c}}));
  ASSERT_TRUE(Started(c));
  // The task never ran, so this is its first start, and the file that appeared meanwhile must be
  // neither reused nor overwritten.
  EXPECT_EQ(Downloader::View(*d->GetTask(c)).Name, "c (1).bin");
  EXPECT_EQ(ReadFile(dir / "dl/c.bin"), "other");
}

TEST_F(DownloaderTest, DeleteClosesTheWorkerAndRemovesFilesOnlyWhenForced) {
  const std::string kept = Add("kept.bin");
  const std::string gone = Add("gone.bin");
  ASSERT_TRUE(Started(kept) && Started(gone));
  // Fetched before the deletion and held by shared pointers, so both workers can still be asked
  // whether they were closed.
  auto kept_f = Fetcher("kept.bin");
  auto gone_f = Fetcher("gone.bin");

  ASSERT_TRUE(d->Delete(TaskFilter{.IDs = {kept}}, false));
  ASSERT_TRUE(d->Delete(TaskFilter{.IDs = {gone}}, true));
  // No wait here: when Delete returns, the workers are closed and the forced file removal is
  // finished.
  EXPECT_TRUE(kept_f->closed() && gone_f->closed());
  EXPECT_TRUE(std::filesystem::exists(dir / "dl/kept.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir / "dl/gone.bin"));
  EXPECT_TRUE(d->GetTasks().empty());
  // A deletion raises neither "pause" nor "finally", although the worker was running.
  EXPECT_EQ(events->Keys(gone), (std::vector<std::string>{"start", "delete"}));
  Restart();
  EXPECT_TRUE(d->GetTasks().empty());
}

// A refresh that saves a task just after its deletion would write the entry back, and the task
// would return at the next start. Twenty busy tasks make that overlap likely; the restart shows
// whether an entry came back.
TEST_F(DownloaderTest, DeletingWhileTheRefreshSavesLeavesNoTaskBehind) {
  Restart(20);
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(Add("s" + std::to_string(i)));
  for (const auto& id : ids) ASSERT_TRUE(Started(id));
  std::atomic<bool> stop{false};
  // Keeps adding bytes to all workers, so that refreshes have new progress to report and save
  // while tasks are being deleted.
  std::thread feeder([&] {
    while (!stop) {
      for (int i = 0; i < 20; ++i) Fetcher("s" + std::to_string(i))->Add(1);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 20; i += 2) {
    // Waits until the task is well into its refresh cycle, so that its deletion falls among
    // ongoing saves.
    ASSERT_TRUE(events->WaitCount("progress", ids[i], 3));
    ASSERT_TRUE(d->Delete(TaskFilter{.IDs = {ids[i]}}, false));
  }
  stop = true;
  // The thread reaches the workers through fm, which Restart replaces, so it must have ended
  // before that.
  feeder.join();
  Restart();
  std::vector<std::string> left;
  for (const auto& t : d->GetTasks()) left.push_back(t->ID);
  std::vector<std::string> want;
  // The tasks with odd numbers remain, and the comparison also demands that they come back in
  // creation order.
  for (int i = 1; i < 20; i += 2) want.push_back(ids[i]);
  EXPECT_EQ(left, want);
}

// A resolve holds a prepared worker (a BitTorrent one holds its torrent in
// the shared client): one nobody creates a task from is closed when it
// expires or when the engine closes, never kept for good.
TEST_F(DownloaderTest, ResolvesNobodyCreatedAreClosedOnExpiryAndAtClose) {
  // At one nanosecond a resolve has run out by the time a refresh looks at it, so no real waiting
  // is needed.
  Restart(0, std::chrono::nanoseconds(1));
  fm->AddFile(Url("old.bin"), "old.bin", 10);
  auto old = d->Resolve(base::Request{.URL = Url("old.bin")});
  ASSERT_TRUE(old);
  // The refresh loop drops it without any further call.
  ASSERT_TRUE(events->WaitFor([&] { return Fetcher("old.bin")->closed(); }));
  const auto late = d->Create(old->ID, base::Options{.Path = folder()});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "invalid resource id");

  // Back to the default expiry, so that the unused resolve below is closed by the engine's
  // shutdown and not by running out.
  Restart();
  fm->AddFile(Url("kept.bin"), "kept.bin", 10);
  fm->AddFile(Url("used.bin"), "used.bin", 10);
  auto kept = d->Resolve(base::Request{.URL = Url("kept.bin")});
  auto used = d->Resolve(base::Request{.URL = Url("used.bin")});
  ASSERT_TRUE(kept && used);
  auto id = d->Create(used->ID, base::Options{.Path = folder()});
  ASSERT_TRUE(id) << id.error().message;
  // Kept here because Stop swaps fm, after which Fetcher() could not find this worker.
  auto keptFetcher = Fetcher("kept.bin");
  EXPECT_FALSE(keptFetcher->closed());
  EXPECT_FALSE(Fetcher("used.bin")->closed());
  Stop();
  EXPECT_TRUE(keptFetcher->closed());
  Open();
}

// Creation returns without having resolved anything; name and size are filled in by the first
// start, so they are read after the start event.
TEST_F(DownloaderTest, DirectCreationResolvesAtFirstStart) {
  fm->AddFile(Url("direct.bin"), "direct.bin", 7);
  base::Options opts;
  opts.Path = folder();
  auto ids = d->CreateDirectBatch({base::Request{.URL = Url("direct.bin")}}, opts);
  ASSERT_TRUE(ids) << ids.error().message;
  ASSERT_TRUE(Started(ids->front()));
  const auto v = Downloader::View(*d->GetTask(ids->front()));
  EXPECT_EQ(v.Name, "direct.bin");
  EXPECT_EQ(v.Size, 7);

  // A URL that no longer resolves fails the task, not the creation.
  auto broken = d->CreateDirect(base::Request{.URL = Url("missing.bin")}, opts);
  ASSERT_TRUE(broken);
  // missing.bin was not registered with the fake protocol, so the resolve inside the first start
  // fails and the error ends up on the task.
  ASSERT_TRUE(events->WaitCount("error", *broken, 1));
  EXPECT_EQ(StatusOf(*broken), "error");
}

// A new store yields FirstLoad, five running tasks and the default settings of the protocol. After
// one PutConfig and a restart, the stored values win over those defaults and FirstLoad is gone.
TEST_F(DownloaderTest, SettingsGetProtocolDefaultsAndSurviveARestart) {
  auto sc = d->GetConfig();
  EXPECT_TRUE(sc.FirstLoad);
  EXPECT_EQ(sc.MaxRunning, 5);
  EXPECT_EQ(sc.ProtocolConfig["fake"], (json::Json{{"level", 1}}));
  sc.MaxRunning = 3;
  sc.ProtocolConfig["fake"] = json::Json{{"level", 2}};
  ASSERT_TRUE(d->PutConfig(sc));
  Restart();
  sc = d->GetConfig();
  EXPECT_FALSE(sc.FirstLoad);
  EXPECT_EQ(sc.MaxRunning, 3);
  EXPECT_EQ(sc.ProtocolConfig["fake"], (json::Json{{"level", 2}}));
}

TEST_F(DownloaderTest, NewestTwentyComeNewestFirst) {
  std::vector<std::string> ids;
  for (int i = 0; i < 25; ++i) ids.push_back(Add("n" + std::to_string(i)));
  const auto newest = d->GetTaskOrderByTime();
  ASSERT_EQ(newest.size(), 20u);
  // Of 25 tasks, position 0 holds n24 and position 19 holds n5; n0 to n4 are left out.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(newest[i]->ID, ids[24 - i]) << i;
}

// For comparisons where only membership counts, because the creation order of tasks written by
// hand or kept under another key is not what the test is about.
std::vector<std::string> SortedIds(Downloader& d) {
  std::vector<std::string> ids;
  for (const auto& t : d.GetTasks()) ids.push_back(t->ID);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Plants one damaged entry of each sort and checks three things: the engine starts with whatever
// can be read, damaged entries stay stored, and a later change by the user may replace one.
TEST_F(DownloaderTest, StartUpSkipsEntriesThatCannotBeReadAndLeavesThemStored) {
  const std::string kept = Add("kept.bin");
  const std::string lost = Add("lost.bin", 1000);
  for (const auto& id : {kept, lost}) ASSERT_TRUE(Started(id));
  Fetcher("lost.bin")->Add(300);
  ASSERT_TRUE(d->Pause(TaskFilter{.IDs = {lost}}));
  auto sc = d->GetConfig();
  sc.MaxRunning = 3;
  ASSERT_TRUE(d->PutConfig(sc));
  Stop();
  // A task stored as failed (as a crash right after a failure leaves it).
  const std::string failed = "d-failed";
  {
    auto store = storage::BoltStorage::Open(dir.path(), {});
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->Setup({"task"}));
    auto v = (*store)->Get("task", kept);
    ASSERT_TRUE(v && *v);
    // A copy of a task the engine stored itself, with another id and status, so every other field
    // has the form the engine expects.
    json::Json t = **v;
    t["id"] = failed;
    t["status"] = "error";
    ASSERT_TRUE((*store)->Put("task", failed, t));
    // The store must be closed again before the raw entries are written and the engine opens the
    // same file.
    ASSERT_TRUE((*store)->Close());
  }

  struct Damage {
    const char* bucket;
    std::string key;
    std::string bytes;
  };
  // In order: cut-off JSON; JSON whose meta is a string instead of an object; a sound task whose
  // protocol has no manager; worker state, settings and an extension that do not parse.
  const Damage damage[] = {
      {"task", "a-not-json", "{\"id\":"},
      {"task", "b-not-a-task", R"({"id":"b-not-a-task","meta":"x"})"},
      {"task", "c-gone-protocol",
       R"({"id":"c-gone-protocol","protocol":"gopher","meta":{"req":{"url":"gopher://h/x"},)"
       R"("opts":{"path":"/tmp"}},"status":"running","createdAt":"2026-01-01T00:00:00Z"})"},
      {"save", lost, "\x01\x02"},
      {"config", "config", "[1,"},
      {"extension", "broken", "nope"},
  };
  for (const auto& dmg : damage) {
    // Goes past the store's JSON interface, which could not write such bytes.
    ASSERT_TRUE(corvel::testing::PutRawEntry(storeFile(), dmg.bucket, dmg.key, dmg.bytes))
        << dmg.key;
  }
  Open();

  // The first two damaged tasks are left out. The one with the unknown protocol is kept, and
  // although stored as "running" it comes back paused; only continuing it fails.
  std::vector<std::string> want = {kept, failed, lost, "c-gone-protocol"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(SortedIds(*d), want);
  EXPECT_EQ(Statuses({kept, failed, lost, "c-gone-protocol"}),
            (std::vector<std::string>{"pause", "error", "pause", "pause"}));
  auto cont = d->Continue(TaskFilter{.IDs = {"c-gone-protocol"}});
  ASSERT_FALSE(cont);
  EXPECT_EQ(cont.error().message, "unsupported protocol");
  // Unreadable settings run as defaults, and a start does not write them.
  EXPECT_EQ(d->GetConfig().MaxRunning, 5);
  EXPECT_FALSE(d->GetConfig().FirstLoad);
  // Unreadable worker state: the transfer starts afresh, under its own name,
  // and the figures follow the worker.
  EXPECT_EQ(Downloader::View(*d->GetTask(lost)).Downloaded, 300);
  ASSERT_TRUE(d->Continue(TaskFilter{.IDs = {lost}}));
  ASSERT_TRUE(Started(lost));
  EXPECT_EQ(Fetcher("lost.bin")->restored_from(), 0);
  EXPECT_EQ(Downloader::View(*d->GetTask(lost)).Name, "lost.bin");
  EXPECT_EQ(Downloader::View(*d->GetTask(lost)).Downloaded, 0);
  // The task had started before, so it keeps its name even though its file exists and its worker
  // begins again.
  EXPECT_FALSE(std::filesystem::exists(dir / "dl/lost (1).bin"));
  Stop();

  {  // What could not be read is still there, byte for byte unreadable.
    auto store = storage::BoltStorage::Open(dir.path(), {});
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->Setup({"task", "config", "extension"}));
    for (const auto& [bucket, k] : {std::pair{"task", "a-not-json"}, std::pair{"config", "config"},
                                    std::pair{"extension", "broken"}}) {
      auto v = (*store)->Get(bucket, k);
      // An absent entry would be a success with an empty optional. Failing with kCorrupt proves
      // that the entry is there and that neither the start nor the close has replaced it.
      ASSERT_FALSE(v) << k;
      EXPECT_TRUE(v.error().Is(ErrorKind::kCorrupt)) << k;
    }
  }
  // A setting the user changes replaces the unreadable entry.
  Open();
  sc = d->GetConfig();
  sc.MaxRunning = 4;
  ASSERT_TRUE(d->PutConfig(sc));
  Restart();
  EXPECT_EQ(d->GetConfig().MaxRunning, 4);
}

TEST_F(DownloaderTest, TasksSealedUnderAnotherKeyWaitForTheirKey) {
  key = std::make_shared<util::Protector>(dir / "key-a");
  // SetUp has already opened an engine without a key, so the new key needs a restart before tasks
  // are sealed with it.
  Restart();
  const std::string a1 = Add("a1.bin");
  const std::string a2 = Add("a2.bin");
  ASSERT_TRUE(Started(a1) && Started(a2));
  Stop();

  // Another key (a restored home folder, a lost key file): the engine starts
  // with what it can read and works as usual.
  key = std::make_shared<util::Protector>(dir / "key-b");
  Open();
  // The sealed tasks are passed over, not removed: the same file hands them back at the end of the
  // test.
  EXPECT_TRUE(d->GetTasks().empty());
  const std::string b = Add("b.bin");
  ASSERT_TRUE(Started(b));
  Stop();

  key = std::make_shared<util::Protector>(dir / "key-a");
  Open();
  // The task created under key-b is now the unreadable one and is missing from the list, while
  // both older tasks have survived that engine's writes.
  std::vector<std::string> want = {a1, a2};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(SortedIds(*d), want);
}

TEST_F(DownloaderTest, AStartThatFailsAfterARestartKeepsNameAndProgress) {
  const std::string id = Add("a.bin", 1000);
  ASSERT_TRUE(Started(id));
  Fetcher("a.bin")->Add(400);
  ASSERT_TRUE(d->Pause(TaskFilter{.IDs = {id}}));
  Stop();

  // The target cannot be opened this time.
  fm->FailStarts(true);
  Open();
  ASSERT_TRUE(d->Continue(TaskFilter{.IDs = {id}}));
  ASSERT_TRUE(events->WaitCount("error", id, 1));
  EXPECT_EQ(StatusOf(id), "error");
  // Brings a new fake protocol whose starts succeed; what the failed start left in the store is
  // all that carries over.
  Stop();

  Open();
  ASSERT_TRUE(d->Continue(TaskFilter{.IDs = {id}}));
  ASSERT_TRUE(Started(id));
  // The failed start in between must not have overwritten the saved state with that of a worker
  // that never ran.
  EXPECT_EQ(Fetcher("a.bin")->restored_from(), 400);
  const auto v = Downloader::View(*d->GetTask(id));
  EXPECT_EQ(v.Name, "a.bin");
  EXPECT_EQ(v.Downloaded, 400);
  EXPECT_FALSE(std::filesystem::exists(dir / "dl/a (1).bin"));
}

TEST_F(DownloaderTest, AProcessKilledAsItsFirstStartMadeTheFileKeepsThatNameAfterARestart) {
  // Killed between the worker making the target and the start's save.
  dies_when = dir / "dl/a.bin";
  // Restarted so that Open wraps the store. The file does not exist yet, so the task's creation
  // still reaches the disk; writes stop when its worker makes a.bin.
  Restart();
  const std::string id = Add("a.bin", 1000);
  ASSERT_TRUE(Started(id));
  ASSERT_TRUE(std::filesystem::exists(dir / "dl/a.bin"));
  Stop();
  // Cleared before the next Open, as a.bin now exists and would make the new store dead from the
  // beginning.
  dies_when.clear();

  Open();
  ASSERT_TRUE(d->Continue(TaskFilter{.IDs = {id}}));
  ASSERT_TRUE(Started(id));
  // This holds only if the chosen name was stored before the file was made. Otherwise the next
  // start would count as the first, find a.bin taken and choose "a (1).bin".
  EXPECT_EQ(Downloader::View(*d->GetTask(id)).Name, "a.bin");
  EXPECT_FALSE(std::filesystem::exists(dir / "dl/a (1).bin"));
}

TEST_F(DownloaderTest, AFailedStartMarksErrorAndHandsTheRoomToTheNextQueuedTask) {
  Restart(1);
  const std::string first = Add("first.bin");
  ASSERT_TRUE(Started(first));
  fm->FailStarts(true);
  // Its worker is prepared during Add, while starts are set to fail, and keeps that fate: it is
  // refused later, although the setting is off again by then.
  const std::string doomed = Add("doomed.bin");
  fm->FailStarts(false);
  const std::string next = Add("next.bin");
  EXPECT_EQ(Statuses({doomed, next}), (std::vector<std::string>{"wait", "wait"}));

  Fetcher("first.bin")->Finish();
  // One completion has to move the queue twice: doomed gets the room, fails, and must pass it on
  // to next without any further call.
  ASSERT_TRUE(events->WaitCount("error", doomed, 1));
  ASSERT_TRUE(Started(next));
  // A refused start raises no "start" event, only the error and the closing event.
  EXPECT_EQ(events->Keys(doomed),
            (std::vector<std::string>{"error:start refused", "finally:start refused"}));
  EXPECT_EQ(Statuses({first, doomed, next}),
            (std::vector<std::string>{"done", "error", "running"}));
}

TEST_F(DownloaderTest, StartPauseStartBeforeTheWorkRunsNamesTheTaskOnce) {
  // The first start's work waits in a slow resolve while the user pauses
  // and starts again.
  fm->AddFile(Url("x.bin"), "x.bin", 10);
  // Keeps the first start inside its resolve until released, so that the pause and the second
  // start are certain to come before its work is done.
  fm->HoldResolves(true);
  base::Options opts;
  opts.Path = folder();
  auto id = d->CreateDirect(base::Request{.URL = Url("x.bin")}, opts);
  ASSERT_TRUE(id);
  // Without this the pause could come before the first start had reached its resolve, and the
  // overlap would not be tested.
  ASSERT_TRUE(fm->WaitHeld(1));
  ASSERT_TRUE(d->Pause(TaskFilter{.IDs = {*id}}));
  ASSERT_TRUE(d->Continue(TaskFilter{.IDs = {*id}}));
  fm->HoldResolves(false);

  // Both starts run, in order; only the first names the task.
  ASSERT_TRUE(Started(*id, 2));
  EXPECT_EQ(Downloader::View(*d->GetTask(*id)).Name, "x.bin");
  EXPECT_TRUE(std::filesystem::exists(dir / "dl/x.bin"));
  // Had the second start chosen a name as well, it would have met the x.bin of the first and moved
  // on to "x (1).bin".
  EXPECT_FALSE(std::filesystem::exists(dir / "dl/x (1).bin"));
}

TEST_F(DownloaderTest, FiguresFollowAWorkerThatStartedOverAndSpeedIsNeverNegative) {
  const std::string id = Add("a.bin", 1000);
  ASSERT_TRUE(Started(id));
  Fetcher("a.bin")->Add(500);
  ASSERT_TRUE(d->Pause(TaskFilter{.IDs = {id}}));
  Restart();
  ASSERT_TRUE(d->Continue(TaskFilter{.IDs = {id}}));
  ASSERT_TRUE(Started(id));
  EXPECT_EQ(Downloader::View(*d->GetTask(id)).Downloaded, 500);
  // The worker then loses its bytes (its file went away) and starts over;
  // no sample of this run has seen them arrive.
  Fetcher("a.bin")->Lose();
  const int seen = events->Progress(id);
  // Several more refreshes are awaited so that samples are taken after the loss. The count falls
  // from 500 to 0, and a plain difference would give a negative speed.
  ASSERT_TRUE(events->WaitCount("progress", id, seen + 3));
  const auto v = Downloader::View(*d->GetTask(id));
  EXPECT_EQ(v.Downloaded, 0);
  EXPECT_GE(v.Speed, 0);
}

TEST_F(DownloaderTest, APausedTaskShowsAndStoresWhereItsWorkerStopped) {
  const std::string id = Add("p.bin", 1000);
  ASSERT_TRUE(Started(id));
  Fetcher("p.bin")->Add(200);
  ASSERT_TRUE(events->WaitFor([&] { return Downloader::View(*d->GetTask(id)).Downloaded == 200; }));
  // Bytes that arrive after the last refresh and before the pause count.
  Fetcher("p.bin")->Add(77);
  ASSERT_TRUE(d->Pause(TaskFilter{.IDs = {id}}));
  // The answer comes after the pause work: nothing to wait for.
  const auto shown = Downloader::View(*d->GetTask(id));
  EXPECT_EQ(shown.Status, "pause");
  // 200 seen by a refresh and 77 that may not have been: the pause asks the worker itself instead
  // of relying on the last sample, and stores the same figure.
  EXPECT_EQ(shown.Downloaded, 277);
  Restart();
  EXPECT_EQ(Downloader::View(*d->GetTask(id)).Downloaded, 277);
}

// The first half reinstalls nothing after the restart and still finds the extension, its identity
// made of author and name. The second half uses a local server as proxy to see what a clone asks
// for.
TEST_F(DownloaderTest, ExtensionsComeBackAfterARestartAndCloneThroughTheEngineProxy) {
  const std::string src = dir / "src";
  std::filesystem::create_directories(src);
  WriteFile(src + "/manifest.json", R"({"name":"ext","author":"me","title":"T","version":"1"})");
  auto rec = d->InstallExtensionByFolder(src, false);
  ASSERT_TRUE(rec) << rec.error().message;
  Restart();
  const auto list = d->GetExtensions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Identity, "me@ext");
  EXPECT_EQ(d->ExtensionPath(list[0]), dir / "extensions/me@ext");
  EXPECT_TRUE(std::filesystem::exists(dir / "extensions/me@ext/manifest.json"));

  // The clone asks the engine's proxy, with its credentials.
  std::mutex mu;
  std::string seen;
  corvel::testing::HttpFixture proxy;
  proxy.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    // The first request without credentials is answered with a challenge and not recorded, so a
    // filled seen proves that the configured user and password were sent.
    if (!req.has_header("Proxy-Authorization")) {
      res.status = 407;
      res.set_header("Proxy-Authenticate", "Basic realm=\"p\"");
      return;
    }
    std::lock_guard lock(mu);
    seen = req.target;
    // Ends the clone once the address has been noted; the installation is meant to fail here.
    res.status = 502;
  });
  proxy.Start();
  auto sc = d->GetConfig();
  sc.Proxy = base::DownloaderProxyConfig{.Enable = true,
                                         .Scheme = "http",
                                         .Host = "127.0.0.1:" + std::to_string(proxy.port()),
                                         .Usr = "u",
                                         .Pwd = "p"};
  ASSERT_TRUE(d->PutConfig(sc));
  // Names under .invalid do not resolve, so this request can reach a server only by way of the
  // proxy.
  auto st = d->InstallExtensionByGit("http://repo.invalid/team/tool");
  ASSERT_FALSE(st);
  std::lock_guard lock(mu);
  // A proxied request carries the full URL as its target, and ".git" has been added to the address
  // given.
  EXPECT_EQ(seen, "http://repo.invalid/team/tool.git/info/refs?service=git-upload-pack");
  EXPECT_EQ(d->GetExtensions().size(), 1u);
}

}  // namespace
}  // namespace norvane::download
