// BitTorrent tasks inside the engine core (download::Downloader) against real
// peers on loopback (see peer_rig_test_util.h): metadata waits that a
// time-out, a pause or a close ends without leaving anything behind; seeding
// limits across a restart; a hard kill in the middle of a download; a
// magnet's metadata kept with its task.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "norvane/download/downloader.h"
#include "norvane/protocol/bt/client.h"
#include "norvane/protocol/bt/disk_io.h"
#include "norvane/protocol/bt/fetcher_manager.h"
#include "norvane/protocol/bt/peer_rig_test_util.h"
#include "norvane/protocol/bt/piece_completion.h"
#include "norvane/protocol/bt/records.h"
#include "norvane/storage/bolt_storage.h"
#include "support/sha256.h"

namespace norvane::protocol::bt {
namespace {

using corvel::testing::Process;
using corvel::testing::ReadFile;
using corvel::testing::Sha256File;
using corvel::testing::Sha256Hex;
using testing::Aria2;
using testing::Eventually;
using testing::TempDir;
using testing::Tracker;
using Duration = std::chrono::steady_clock::duration;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How the kill test tells its child (this program run again) what to do.
constexpr const char* kChildDir = "NORVANE_BT_CHILD_DIR";
constexpr const char* kChildTorrent = "NORVANE_BT_CHILD_TORRENT";

// The engine's events by key and task, to wait on.
class Events {
 public:
  void operator()(const download::Event& e) {
    std::lock_guard lk(mu_);
    ++counts_[e.Key + "/" + e.Task->ID];
    cv_.notify_all();
  }
  bool Wait(std::string_view key, const std::string& id, int n = 1,
            std::chrono::seconds limit = 60s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return counts_[std::string(key) + "/" + id] >= n; });
  }
  int Count(std::string_view key, const std::string& id) {
    std::lock_guard lk(mu_);
    return counts_[std::string(key) + "/" + id];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, int> counts_;  // guarded by mu_
};

void TuneClient(const std::string& completion_dir, std::atomic<int>* created) {
  SetClientTuning([completion_dir, created](ClientSettings& s) {
    s.local_peers = true;
    s.listen_address = "127.0.0.1";
    s.completion_dir = completion_dir;
    if (created) ++*created;
  });
}

// An engine over the store in dir/store (the same folder is what a restart
// sees) with the BitTorrent protocol alone, configured with `bt`.
std::unique_ptr<download::Downloader> OpenEngine(const std::string& dir, const Config& bt,
                                                 Duration metadata_timeout,
                                                 const std::shared_ptr<Events>& events,
                                                 Duration resolve_expiry) {
  auto store = storage::BoltStorage::Open(dir + "/store", {});
  if (!store) {
    ADD_FAILURE() << store.error().message;
    return nullptr;
  }
  download::DownloaderConfig cfg;
  cfg.FetchManagers = {NewBtFetcherManager(metadata_timeout)};
  cfg.RefreshInterval = 50;
  cfg.ResolveExpiry = resolve_expiry;
  cfg.Storage = std::shared_ptr<storage::Storage>(std::move(*store));
  cfg.StorageDir = dir + "/store";
  auto d = std::make_unique<download::Downloader>(std::move(cfg));
  d->SetListener([events](const download::Event& e) { (*events)(e); });
  if (auto st = d->Setup(); !st) {
    ADD_FAILURE() << st.error().message;
    return nullptr;
  }
  // Stored, so the next engine over this store resumes seeding with it.
  if (auto st = d->PutConfig([&] {
        auto c = d->GetConfig();
        c.ProtocolConfig["bt"] = json::Encode(bt);
        return c;
      }());
      !st) {
    ADD_FAILURE() << st.error().message;
  }
  return d;
}

download::TaskFilter Only(const std::string& id) { return download::TaskFilter{.IDs = {id}}; }

class BtEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { TuneClient(work_.path(), &clients_); }
  void TearDown() override {
    if (d_) {
      EXPECT_TRUE(d_->Close());
    }
    d_.reset();
    CloseClient();
    SetClientTuning(nullptr);
  }

  void Open(const Config& bt = {}, Duration metadata_timeout = 60s,
            Duration resolve_expiry = download::kDefaultResolveExpiry) {
    events_ = std::make_shared<Events>();
    d_ = OpenEngine(work_.path(), bt, metadata_timeout, events_, resolve_expiry);
    ASSERT_TRUE(d_);
  }
  void Restart(const Config& bt = {}, Duration metadata_timeout = 60s) {
    ASSERT_TRUE(d_->Close());
    d_.reset();
    Open(bt, metadata_timeout);
  }

  struct Seeded {
    std::string torrent_path, bytes, hash;
    std::string magnet;
  };
  // A torrent of `source` (below seed_) that the tracker knows, and an
  // aria2c seeding it unless `seed` is false.
  Seeded MakeSeeded(const std::string& source, bool seed = true,
                    const std::vector<std::string>& seeder_args = {}) {
    Seeded s;
    s.torrent_path = work_ / "t.torrent";
    const std::string probe =
        testing::MakeTorrent(seed_ / source, s.torrent_path, "http://x/announce");
    s.hash = testing::InfoHashHex(probe);
    tracker_ = std::make_unique<Tracker>(std::vector<std::string>{s.hash});
    fs::remove(s.torrent_path);
    s.bytes = testing::MakeTorrent(seed_ / source, s.torrent_path, tracker_->announce());
    s.magnet = "magnet:?xt=urn:btih:" + s.hash + "&tr=" + tracker_->announce();
    seeder_args_ = seeder_args;
    if (seed) StartSeeder(s);
    return s;
  }
  void StartSeeder(const Seeded& s) {
    seeder_ =
        std::make_unique<Aria2>(Aria2::Role::kSeeder, s.torrent_path, seed_.path(), seeder_args_);
  }

  // Resolves and creates a task the way the application does.
  std::string Add(const std::string& url) {
    auto rr = d_->Resolve(base::Request{.URL = url});
    EXPECT_TRUE(rr) << rr.error().message;
    if (!rr) return "";
    auto id = d_->Create(rr->ID, base::Options{.Path = down_.path()});
    EXPECT_TRUE(id) << id.error().message;
    return id ? *id : "";
  }
  bool Uploading(const std::string& id) {
    auto t = d_->GetTask(id);
    std::lock_guard lk(t->rt->statusLock);
    return t->Uploading;
  }
  std::string StatusOf(const std::string& id) {
    return download::Downloader::View(*d_->GetTask(id)).Status;
  }
  double SeedRatio(const std::string& id) {
    auto stats = d_->Stats(id);
    return stats ? (*stats)["seedRatio"].get<double>() : -1;
  }
  // Runs an aria2c leecher to its end; true when it got the whole file.
  bool Leech(const Seeded& s, const std::string& file) {
    TempDir into;
    Aria2 leecher(Aria2::Role::kLeecher, s.torrent_path, into.path());
    return leecher.process().Wait() == 0 && Sha256File(into / file) == Sha256File(seed_ / file);
  }

  std::atomic<int> clients_{0};  // BitTorrent clients created
  TempDir work_, seed_, down_;
  std::unique_ptr<Tracker> tracker_;
  std::vector<std::string> seeder_args_;
  std::unique_ptr<Aria2> seeder_;
  std::shared_ptr<Events> events_;
  std::unique_ptr<download::Downloader> d_;
};

TEST_F(BtEngineTest, MetadataWaitsEndOnTimeOutPauseAndCloseLeavingNoClient) {
  testing::WriteRandom(seed_ / "m.bin", 100000, 1);
  const Seeded s = MakeSeeded("m.bin", /*seed=*/false);  // the tracker knows it, nobody has it
  ASSERT_TRUE(tracker_->ok());

  Open({}, 1s);
  const auto rr = d_->Resolve(base::Request{.URL = s.magnet});
  ASSERT_FALSE(rr);
  EXPECT_NE(rr.error().message.find("metadata within 1 s"), std::string::npos)
      << rr.error().message;
  EXPECT_EQ(CurrentClient(), nullptr);

  // A task made from the magnet link waits at its start: a pause ends the
  // wait (the pause work follows the start work) and is no failure.
  Restart({}, 1h);
  const auto id =
      d_->CreateDirect(base::Request{.URL = s.magnet}, base::Options{.Path = down_.path()});
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(Eventually([] { return CurrentClient() != nullptr; }));
  ASSERT_TRUE(d_->Pause(Only(*id)));
  ASSERT_TRUE(events_->Wait(download::kEventKeyPause, *id));
  EXPECT_EQ(StatusOf(*id), "pause");
  EXPECT_EQ(events_->Count(download::kEventKeyError, *id), 0);
  EXPECT_TRUE(Eventually([] { return CurrentClient() == nullptr; }));

  // Waiting again, the engine's close ends it.
  ASSERT_TRUE(d_->Continue(Only(*id)));
  ASSERT_TRUE(Eventually([] { return CurrentClient() != nullptr; }));
  auto closing = std::async(std::launch::async, [&] { return d_->Close(); });
  ASSERT_EQ(closing.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(closing.get());
  d_.reset();
  EXPECT_EQ(CurrentClient(), nullptr);
}

TEST_F(BtEngineTest, AResolvedTorrentNobodyCreatesIsReleasedWhenItExpires) {
  testing::WriteRandom(seed_ / "r.bin", 50000, 2);
  const Seeded s = MakeSeeded("r.bin");
  ASSERT_TRUE(tracker_->ok());
  Open({}, 60s, std::chrono::nanoseconds(1));
  ASSERT_TRUE(d_->Resolve(base::Request{.URL = s.torrent_path}));
  // The torrent held the client open; expired, it goes and the client with it.
  EXPECT_TRUE(Eventually([] { return CurrentClient() == nullptr; }));
}

TEST_F(BtEngineTest, SeedingStopsAtTheShareRatioAndStaysStoppedAfterARestart) {
  testing::WriteRandom(seed_ / "share.bin", 300000, 3);
  const Seeded s = MakeSeeded("share.bin");
  ASSERT_TRUE(tracker_->ok());
  Open();  // the defaults: ratio 1.0
  const std::string id = Add(s.torrent_path);
  ASSERT_TRUE(events_->Wait(download::kEventKeyDone, id));
  EXPECT_EQ(Sha256File(down_ / "share.bin"), Sha256File(seed_ / "share.bin"));
  ASSERT_TRUE(Uploading(id));

  seeder_.reset();  // from now on the task is the only seed
  EXPECT_TRUE(Leech(s, "share.bin"));
  ASSERT_TRUE(Eventually([&] { return !Uploading(id); }, 60s));
  EXPECT_GE(SeedRatio(id), 1.0);

  const int created = clients_.load();
  Restart();
  EXPECT_EQ(StatusOf(id), "done");
  EXPECT_FALSE(Uploading(id));
  EXPECT_GE(SeedRatio(id), 1.0);  // the figure seeding stopped with was kept
  ASSERT_TRUE(d_->Close());
  d_.reset();
  EXPECT_EQ(clients_.load(), created);  // nothing was added to a client again
}

TEST_F(BtEngineTest, SeedKeepSeedsPastTheRatioAndResumesAfterARestart) {
  testing::WriteRandom(seed_ / "keep.bin", 200000, 4);
  const Seeded s = MakeSeeded("keep.bin");
  ASSERT_TRUE(tracker_->ok());
  Config bt;
  bt.SeedKeep = true;
  Open(bt);
  const std::string id = Add(s.magnet);
  ASSERT_TRUE(events_->Wait(download::kEventKeyDone, id));
  EXPECT_EQ(Sha256File(down_ / "keep.bin"), Sha256File(seed_ / "keep.bin"));

  seeder_.reset();
  EXPECT_TRUE(Leech(s, "keep.bin"));
  EXPECT_TRUE(Leech(s, "keep.bin"));
  EXPECT_TRUE(Eventually([&] { return SeedRatio(id) >= 2.0; }));
  EXPECT_TRUE(Uploading(id));

  // Seeding resumes at the engine's start: a new leecher gets everything
  // from the task alone.
  Restart(bt);
  EXPECT_TRUE(Uploading(id));
  EXPECT_TRUE(Leech(s, "keep.bin"));
  EXPECT_TRUE(Uploading(id));
}

TEST_F(BtEngineTest, ARestoredMagnetTaskStartsWithoutAnyPeerToSendItsMetadata) {
  testing::WriteRandom(seed_ / "slow.bin", 2 << 20, 5);
  // Slow enough that the pause comes long before the end.
  const Seeded s = MakeSeeded("slow.bin", true, {"--max-overall-upload-limit=256K"});
  ASSERT_TRUE(tracker_->ok());
  Open();
  const std::string id = Add(s.magnet);
  ASSERT_TRUE(events_->Wait(download::kEventKeyStart, id));
  ASSERT_TRUE(d_->Pause(Only(id)));
  ASSERT_TRUE(events_->Wait(download::kEventKeyPause, id));

  // No peer anywhere: only the task's own stored state can give the torrent
  // its files, and without them the start would wait.
  seeder_.reset();
  Restart();
  ASSERT_TRUE(d_->Continue(Only(id)));
  ASSERT_TRUE(events_->Wait(download::kEventKeyStart, id));
  EXPECT_EQ(events_->Count(download::kEventKeyDone, id), 0);

  StartSeeder(s);
  ASSERT_TRUE(events_->Wait(download::kEventKeyDone, id, 1, 120s));
  EXPECT_EQ(Sha256File(down_ / "slow.bin"), Sha256File(seed_ / "slow.bin"));
}

// Run by the kill test as a program of its own: downloads the torrent it is
// given into the folder it is given and reports the bytes done on every
// change, until it is killed.
TEST(BtEngineChild, DownloadsUntilKilled) {
  const char* dir = std::getenv(kChildDir);
  const char* torrent = std::getenv(kChildTorrent);
  if (!dir || !torrent) GTEST_SKIP() << "started only by the kill test";
  TuneClient(dir, nullptr);
  auto events = std::make_shared<Events>();
  auto d = OpenEngine(dir, Config{}, 60s, events, download::kDefaultResolveExpiry);
  ASSERT_TRUE(d);
  const auto id = d->CreateDirect(base::Request{.URL = torrent},
                                  base::Options{.Path = std::string(dir) + "/down"});
  ASSERT_TRUE(id) << id.error().message;
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  for (std::int64_t last = -1; std::chrono::steady_clock::now() < deadline;) {
    const auto v = download::Downloader::View(*d->GetTask(*id));
    if (v.Downloaded != last) {
      last = v.Downloaded;
      std::printf("downloaded %lld\n", static_cast<long long>(last));
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(20ms);  // a sampling period, not a wait for readiness
  }
}

TEST_F(BtEngineTest, AHardKillMidDownloadResumesFromTheStoreWithoutFetchingCompletePiecesAgain) {
  constexpr std::size_t kPiece = 1 << 15;  // mktorrent -l 15
  constexpr std::size_t kSize = 4 << 20;
  constexpr int kPieces = static_cast<int>(kSize / kPiece);
  testing::WriteRandom(seed_ / "big.bin", kSize, 6);
  const Seeded s = MakeSeeded("big.bin", true, {"--max-overall-upload-limit=1M"});
  ASSERT_TRUE(tracker_->ok());

  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  {
    Process child(self, {"--gtest_filter=BtEngineChild.*"},
                  {std::string(kChildDir) + "=" + work_.path(),
                   std::string(kChildTorrent) + "=" + s.torrent_path});
    ASSERT_TRUE(child.started());
    for (;;) {
      const std::string line = child.WaitForLine("downloaded ", 60s);
      ASSERT_FALSE(line.empty()) << child.err();
      if (std::stoll(line.substr(11)) >= static_cast<long long>(kSize / 4)) break;
    }
    child.Signal(SIGKILL);
    EXPECT_EQ(child.Wait(), 128 + SIGKILL);
  }

  // What the killed run recorded as complete.
  std::vector<bool> had;
  {
    auto store = LmdbPieceCompletion::Open(work_ / std::string(kPieceCompletionFile));
    ASSERT_TRUE(store) << store.error().message;
    lt::error_code ec;
    const lt::torrent_info ti(s.bytes.data(), static_cast<int>(s.bytes.size()), ec);
    ASSERT_FALSE(ec);
    auto loaded = (*store)->Load(ToInfoHash(ti.info_hashes().v1), kPieces);
    ASSERT_TRUE(loaded);
    had = *loaded;
    ASSERT_TRUE((*store)->Close());
  }
  const auto complete = std::count(had.begin(), had.end(), true);
  ASSERT_GT(complete, 0);
  ASSERT_LT(complete, kPieces);

  // One byte changed on disk in every piece recorded complete: a piece
  // fetched again would have it put back.
  const std::string file = work_ / "down/big.bin";
  std::string expected = ReadFile(seed_ / "big.bin");
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f);
    for (int p = 0; p < kPieces; ++p) {
      if (!had[static_cast<std::size_t>(p)]) continue;
      const std::size_t at = static_cast<std::size_t>(p) * kPiece + 100;
      expected[at] = static_cast<char>(expected[at] ^ 0x5a);
      f.seekp(static_cast<std::streamoff>(at));
      f.write(&expected[at], 1);
    }
  }

  Open();
  const auto tasks = d_->GetTasks();
  ASSERT_EQ(tasks.size(), 1u);
  const std::string id = tasks[0]->ID;
  ASSERT_TRUE(d_->Continue(Only(id)));
  ASSERT_TRUE(events_->Wait(download::kEventKeyDone, id, 1, 120s));
  EXPECT_EQ(Sha256File(file), Sha256Hex(expected));
}

}  // namespace
}  // namespace norvane::protocol::bt
