// The engine's handling of expired links: which failures are renewed through
// the application's refresher, the once-a-minute rule (on a stepped clock),
// the failures the page tells apart, and a renewal the user asks for.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "norvane/download/downloader.h"
#include "support/event_recorder.h"
#include "support/fake_protocol.h"
#include "support/temp_dir.h"

namespace norvane::download {
namespace {

using corvel::testing::FakeFetcher;
using corvel::testing::FakeManager;
using corvel::testing::Recorder;
using corvel::testing::TempDir;
using Clock = std::chrono::steady_clock;

Error Expired() { return Error{ErrorKind::kLinkExpired, "the link expired: http 403"}; }

class LinkRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DownloaderConfig cfg;
    cfg.FetchManagers = {fm};
    cfg.RefreshInterval = 10;
    cfg.StorageDir = dir.path();
    cfg.Clock = [this] {
      std::lock_guard lock(mu);
      return now;
    };
    cfg.Refresher = [this](const LinkRefreshAsk& ask) -> Result<base::Request> {
      std::lock_guard lock(mu);
      asks.push_back(ask);
      if (!answer) return std::unexpected(answer.error());
      base::Request fresh = ask.Req;
      fresh.URL = *answer;
      return fresh;
    };
    d = std::make_unique<Downloader>(std::move(cfg));
    ASSERT_TRUE(d->Setup());
    d->SetListener([ev = events](const Event& e) { (*ev)(e); });
  }
  void TearDown() override { EXPECT_TRUE(d->Close()); }

  // A running task of 1000 bytes with a drive's label.
  std::string Add(const std::string& name) {
    const std::string url = "fake://h/" + name;
    fm->AddFile(url, name, 1000);
    auto rr = d->Resolve(base::Request{.URL = url, .Labels = {{"drive", "quark"}}});
    EXPECT_TRUE(rr);
    base::Options opts;
    opts.Path = dir / "dl";
    auto id = d->Create(rr->ID, opts);
    EXPECT_TRUE(id);
    EXPECT_TRUE(events->WaitCount("start", *id, 1));
    return *id;
  }
  // The task's worker, while its link is the one it was created with.
  std::shared_ptr<FakeFetcher> Fetcher(const std::string& id) {
    return fm->Latest(d->GetTask(id)->Meta->Req.URL);
  }
  Downloader::TaskView View(const std::string& id) { return Downloader::View(*d->GetTask(id)); }
  // Polls (the engine's threads bring it about) for at most ten seconds.
  static bool Eventually(const std::function<bool()>& pred) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!pred()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  bool WaitStatus(const std::string& id, const std::string& want) {
    return Eventually([&] { return View(id).Status == want; });
  }
  bool WaitStarts(const std::shared_ptr<FakeFetcher>& f, int n) {
    return Eventually([&] { return f->starts() >= n; });
  }
  void Step(Clock::duration by) {
    std::lock_guard lock(mu);
    now += by;
  }
  void Answer(Result<std::string> a) {
    std::lock_guard lock(mu);
    answer = std::move(a);
  }
  std::size_t Asks() {
    std::lock_guard lock(mu);
    return asks.size();
  }

  TempDir dir;
  std::shared_ptr<FakeManager> fm = std::make_shared<FakeManager>();
  std::shared_ptr<Recorder> events = std::make_shared<Recorder>();
  std::unique_ptr<Downloader> d;

  std::mutex mu;  // guards the members below, shared with the engine's threads
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  Result<std::string> answer = std::string("fake://h/fresh");
  std::vector<LinkRefreshAsk> asks;
};

TEST_F(LinkRefreshTest, AnExpiredLinkAfterProgressIsRenewedOnceAMinute) {
  const std::string id = Add("a.bin");
  auto f = Fetcher(id);
  ASSERT_TRUE(f);
  f->Add(300);
  f->Finish(std::unexpected(Expired()));

  // Asked with the task's request, then started again with the fresh link
  // (checked first) and the labels it had.
  ASSERT_TRUE(WaitStarts(f, 2));
  ASSERT_EQ(Asks(), 1u);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(asks[0].TaskID, id);
    EXPECT_EQ(asks[0].Req.URL, "fake://h/a.bin");
    EXPECT_EQ(asks[0].Req.Labels.at("drive"), "quark");
    EXPECT_EQ(asks[0].Size, 1000);
  }
  EXPECT_EQ(f->checked(), std::vector<std::string>{"fake://h/fresh"});
  EXPECT_EQ(f->url(), "fake://h/fresh");
  EXPECT_EQ(d->GetTask(id)->Meta->Req.Labels.at("drive"), "quark");
  EXPECT_EQ(View(id).Status, "running");

  // A minute later it may expire and be renewed again.
  Step(std::chrono::seconds(61));
  Answer(std::string("fake://h/fresher"));
  f->Finish(std::unexpected(Expired()));
  ASSERT_TRUE(WaitStarts(f, 3));
  EXPECT_EQ(f->url(), "fake://h/fresher");

  // Within the minute after that renewal: the task fails, nothing asked.
  Step(std::chrono::seconds(59));
  f->Finish(std::unexpected(Expired()));
  ASSERT_TRUE(WaitStatus(id, "error"));
  EXPECT_EQ(Asks(), 2u);
  EXPECT_EQ(View(id).FailureCode, kFailureExpiredAgain);
  EXPECT_EQ(f->starts(), 3);
}

TEST_F(LinkRefreshTest, FailuresThatAreNotRenewed) {
  struct Case {
    const char* what;
    std::int64_t progress;
    Result<std::string> answer;  // the refresher's
    Status check;                // the fresh link's check
    Error failure;               // what the fetcher ended with
    std::size_t asks;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"before any progress", 0, std::string("fake://h/fresh"), Ok(), Expired(), 0, "",
       "the link expired: http 403"},
      {"not an expired link", 300, std::string("fake://h/fresh"), Ok(),
       Error{ErrorKind::kIo, "disk full"}, 0, "", "disk full"},
      {"a drive whose links cost: the user renews", 300,
       std::unexpected(Error{ErrorKind::kLinkExpired, "链接已过期"}), Ok(), Expired(), 1,
       std::string(kFailureLinkExpired), "链接已过期"},
      {"the drive lists another file", 300,
       std::unexpected(Error{ErrorKind::kFileChanged, "文件已变化"}), Ok(), Expired(), 1,
       std::string(kFailureFileChanged), "文件已变化"},
      {"the fresh link serves another size", 300, std::string("fake://h/fresh"),
       std::unexpected(Error{ErrorKind::kFileChanged, "another size"}), Expired(), 1,
       std::string(kFailureFileChanged), "another size"},
      {"the server now holds another file", 300, std::string("fake://h/fresh"), Ok(),
       Error{ErrorKind::kFileChanged, "the file changed on the server"}, 0,
       std::string(kFailureFileChanged), "the file changed on the server"},
      {"the drive refuses", 300, std::unexpected(Error{ErrorKind::kGeneric, "cookie不对"}), Ok(),
       Expired(), 1, "", "cookie不对"},
      {"no drive made the task", 300, std::unexpected(Error{ErrorKind::kNotFound, "no drive"}),
       Ok(), Expired(), 1, "", "the link expired: http 403"},
  };
  const std::string other = Add("other.bin");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = Asks();
    Answer(c.answer);
    const std::string id = Add("t" + std::to_string(n++) + ".bin");
    auto f = Fetcher(id);
    ASSERT_TRUE(f);
    f->SetLinkCheck(c.check);
    f->Add(c.progress);
    f->Finish(std::unexpected(c.failure));
    ASSERT_TRUE(WaitStatus(id, "error"));
    EXPECT_EQ(Asks() - before, c.asks);
    EXPECT_EQ(View(id).FailureCode, c.code);
    EXPECT_EQ(View(id).Failure, c.message);
    EXPECT_EQ(f->starts(), 1);
    EXPECT_EQ(f->url(), "fake://h/t" + std::to_string(n - 1) + ".bin") << "the link is kept";
    // Other tasks go on.
    EXPECT_EQ(View(other).Status, "running");
  }
}

TEST_F(LinkRefreshTest, TheUserRenewsALinkThatWaitsForThem) {
  Answer(std::unexpected(Error{ErrorKind::kLinkExpired, "链接已过期"}));
  const std::string id = Add("a.bin");
  auto f = Fetcher(id);
  f->Add(300);
  // Only a task whose link expired takes a new one.
  const auto early = d->Relink(id, base::Request{.URL = "fake://h/user"});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(d->Relink("nosuch", base::Request{.URL = "fake://h/user"}).error().kind,
            ErrorKind::kNotFound);

  f->Finish(std::unexpected(Expired()));
  ASSERT_TRUE(WaitStatus(id, "error"));
  ASSERT_EQ(View(id).FailureCode, kFailureLinkExpired);

  // Another file behind the user's link: the task fails so, keeps its link.
  f->SetLinkCheck(std::unexpected(Error{ErrorKind::kFileChanged, "another size"}));
  auto changed = d->Relink(id, base::Request{.URL = "fake://h/other"});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind, ErrorKind::kFileChanged);
  EXPECT_EQ(View(id).FailureCode, kFailureFileChanged);
  EXPECT_EQ(d->GetTask(id)->Meta->Req.URL, "fake://h/a.bin");
  EXPECT_FALSE(d->Relink(id, base::Request{.URL = "fake://h/user"}));

  // The same file: it goes on with the user's link, from where it stopped.
  const std::string id2 = Add("b.bin");
  auto f2 = Fetcher(id2);
  f2->Add(500);
  f2->Finish(std::unexpected(Expired()));
  ASSERT_TRUE(WaitStatus(id2, "error"));
  ASSERT_TRUE(d->Relink(id2, base::Request{.URL = "fake://h/user"}));
  ASSERT_TRUE(WaitStarts(f2, 2));
  EXPECT_EQ(f2->url(), "fake://h/user");
  EXPECT_EQ(f2->downloaded(), 500);
  EXPECT_EQ(View(id2).FailureCode, "");
  f2->Finish();
  EXPECT_TRUE(WaitStatus(id2, "done"));
}

}  // namespace
}  // namespace norvane::download
