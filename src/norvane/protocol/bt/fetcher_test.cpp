// The BitTorrent fetcher against real peers on loopback: an opentracker and
// aria2c seeders and leechers (see peer_rig_test_util.h).
#include "norvane/protocol/bt/fetcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

#include <filesystem>

#include "norvane/protocol/bt/client.h"
#include "norvane/protocol/bt/fetcher_manager.h"
#include "norvane/protocol/bt/peer_rig_test_util.h"
#include "norvane/util/rate_limiter.h"
#include "support/sha256.h"

namespace norvane::protocol::bt {
namespace {

using corvel::testing::ReadFile;
using corvel::testing::Sha256File;
using testing::Aria2;
using testing::Eventually;
using testing::TempDir;
using testing::Tracker;
namespace fs = std::filesystem;

std::string Base64(const std::string& in) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

class BtFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClientTuning([dir = work_.path()](ClientSettings& s) {
      s.local_peers = true;
      s.listen_address = "127.0.0.1";
      s.completion_dir = dir;
    });
  }
  void TearDown() override {
    CloseClient();
    SetClientTuning(nullptr);
  }

  static std::shared_ptr<controller::Controller> Ctl(const Config& cfg = {}) {
    auto c = std::make_shared<controller::Controller>();
    c->ConfigSource = [j = json::Encode(cfg)] { return std::optional<json::Json>(j); };
    return c;
  }

  // A seeded torrent of `source` (below seed_), announced to the tracker.
  struct Seeded {
    std::string torrent_path, bytes, hash;
  };
  Seeded MakeSeeded(const std::string& source, int piece_exp = 15) {
    Seeded s;
    s.torrent_path = work_ / "t.torrent";
    const std::string probe =
        testing::MakeTorrent(seed_ / source, s.torrent_path, "http://x/announce", piece_exp);
    s.hash = testing::InfoHashHex(probe);
    tracker_ = std::make_unique<Tracker>(std::vector<std::string>{s.hash});
    fs::remove(s.torrent_path);
    s.bytes = testing::MakeTorrent(seed_ / source, s.torrent_path, tracker_->announce(), piece_exp);
    seeder_ = std::make_unique<Aria2>(Aria2::Role::kSeeder, s.torrent_path, seed_.path());
    return s;
  }

  std::shared_ptr<BtFetcher> Fetch(const std::string& url, const std::string& folder,
                                   std::vector<int> select = {}, const Config& cfg = {},
                                   const std::string& name = "") {
    auto f = std::make_shared<BtFetcher>();
    f->Setup(Ctl(cfg));
    base::Request req;
    req.URL = url;
    if (auto st = f->Resolve(req); !st) {
      ADD_FAILURE() << st.error().message;
      return nullptr;
    }
    base::Options opts;
    opts.Path = folder;
    opts.Name = name;
    opts.SelectFiles = json::List<int>(select.begin(), select.end());
    opts.SelectFiles.set_nil(false);
    EXPECT_TRUE(f->Create(opts));
    if (auto st = f->Start(); !st) ADD_FAILURE() << st.error().message;
    return f;
  }

  TempDir work_, seed_, down_;
  std::unique_ptr<Tracker> tracker_;
  std::unique_ptr<Aria2> seeder_;
};

TEST_F(BtFetcherTest, ATorrentFileFromAPeerLandsWholeInTheTaskFolder) {
  testing::WriteRandom(seed_ / "Album/cd1/01.flac", 300000, 1);
  testing::WriteRandom(seed_ / "Album/cover.jpg", 70001, 2);
  corvel::testing::WriteFile(seed_ / "Album/empty.txt", "");
  const Seeded s = MakeSeeded("Album");
  ASSERT_TRUE(tracker_->ok());

  auto f = Fetch(s.torrent_path, down_.path());
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Wait());
  const auto& res = *f->Meta()->Res;
  EXPECT_EQ(res.Name, "Album");
  EXPECT_EQ(res.Hash, s.hash);
  EXPECT_EQ(res.Size, 370001);
  std::set<std::string> listed;
  for (const auto& file : res.Files) listed.insert(file.Path + "|" + file.Name);
  EXPECT_EQ(listed, (std::set<std::string>{"cd1|01.flac", "|cover.jpg", "|empty.txt"}));
  for (const std::string p : {"Album/cd1/01.flac", "Album/cover.jpg", "Album/empty.txt"}) {
    EXPECT_EQ(Sha256File(down_ / p), Sha256File(seed_ / p)) << p;
  }
  const auto progress = f->GetProgress();
  EXPECT_EQ(fetcher::TotalDownloaded(progress), 370001);
  EXPECT_EQ(progress.size(), 3u);
  EXPECT_TRUE(fs::exists(work_ / std::string(kPieceCompletionFile)));
  ASSERT_TRUE(f->Close());
}

TEST_F(BtFetcherTest, TheTaskLimitAndTheEngineLimitHoldTheTorrentBack) {
  struct Case {
    const char* what;
    std::int64_t task, engine;  // bytes per second, 0: none
  };
  const Case cases[] = {
      {"task limit", 128 * 1024, 0},
      // No HTTP connection takes from the engine's limit: the torrent's
      // share is all of it.
      {"engine limit", 0, 128 * 1024},
  };
  testing::WriteRandom(seed_ / "slow.bin", 655360, 9);
  const Seeded s = MakeSeeded("slow.bin");
  ASSERT_TRUE(tracker_->ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir into;
    util::GlobalDownloadLimiter().SetRate(c.engine);
    auto f = std::make_shared<BtFetcher>();
    f->Setup(Ctl({}));
    base::Request req;
    req.URL = s.torrent_path;
    ASSERT_TRUE(f->Resolve(req));
    f->SetLimit(c.task);  // 5 s for the file either way
    base::Options opts;
    opts.Path = into.path();
    ASSERT_TRUE(f->Create(opts));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(f->Start());
    ASSERT_TRUE(f->Wait());
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    util::GlobalDownloadLimiter().SetRate(0);
    EXPECT_EQ(Sha256File(into / "slow.bin"), Sha256File(seed_ / "slow.bin"));
    // The library lets a little through at once, and the engine's share
    // is set a few times a second; a busy machine only adds.
    EXPECT_GE(took, 3.0) << took;
    ASSERT_TRUE(f->Close());
  }
}

TEST(LimitShareTest, TheEngineLimitIsSplitByConnections) {
  struct Case {
    std::int64_t rate, weight, weights, others, share;
  };
  const Case cases[] = {
      {0, 3, 3, 5, 0},               // no limit
      {1000000, 4, 4, 0, 1000000},   // torrents alone take all of it
      {1000000, 1, 4, 4, 125000},    // one peer of eight connections
      {1000000, 3, 4, 12, 187500},   // HTTP connections weigh the same
      {10000, 1, 1, 127, 1024},      // never below 1 KiB/s
      {1000000, 2, 2, -3, 1000000},  // a transient negative count is none
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShareOf(c.rate, c.weight, c.weights, c.others), c.share)
        << c.rate << " " << c.weight << "/" << c.weights << " + " << c.others;
  }
}

TEST_F(BtFetcherTest, MagnetDataUriAndFileUrlAllFetchTheSameTorrent) {
  testing::WriteRandom(seed_ / "file.iso", 200000, 3);
  const Seeded s = MakeSeeded("file.iso");
  ASSERT_TRUE(tracker_->ok());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"magnet", "magnet:?xt=urn:btih:" + s.hash + "&dn=file.iso&tr=" + tracker_->announce()},
      {"data", "data:application/x-bittorrent;base64," + Base64(s.bytes)},
      {"file url", "file://" + s.torrent_path},
  };
  for (const auto& [what, url] : cases) {
    TempDir into;
    auto f = Fetch(url, into.path());
    ASSERT_TRUE(f) << what;
    ASSERT_TRUE(f->Wait()) << what;
    EXPECT_EQ(f->Meta()->Res->Name, "") << what;  // one file: no folder of its own
    EXPECT_EQ(Sha256File(into / "file.iso"), Sha256File(seed_ / "file.iso")) << what;
    ASSERT_TRUE(f->Close());
  }
}

TEST_F(BtFetcherTest, OnlySelectedFilesAreFetchedAndTheRestIsRemoved) {
  // Pieces of 32 KiB cross every border between these files.
  testing::WriteRandom(seed_ / "set/a.bin", 50000, 4);
  testing::WriteRandom(seed_ / "set/b.bin", 40000, 5);
  testing::WriteRandom(seed_ / "set/c.bin", 60000, 6);
  testing::WriteRandom(seed_ / "set/d.bin", 30000, 7);
  const Seeded s = MakeSeeded("set");
  ASSERT_TRUE(tracker_->ok());
  auto f = Fetch(s.torrent_path, down_.path(), {1, 3});
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Wait());
  const auto& files = f->Meta()->Res->Files;
  ASSERT_EQ(files.size(), 4u);
  const auto progress = f->GetProgress();
  ASSERT_EQ(progress.size(), 2u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = down_ / ("set/" + files[i].Name);
    if (i == 1 || i == 3) {
      EXPECT_EQ(Sha256File(path), Sha256File(seed_ / ("set/" + files[i].Name))) << path;
      EXPECT_EQ(progress[i == 1 ? 0 : 1], files[i].Size);
    } else {
      EXPECT_FALSE(fs::exists(path)) << path;
    }
  }
  ASSERT_TRUE(f->Close());
}

TEST_F(BtFetcherTest, ARestartTrustsTheCompletionStoreAndRefetchesOnlyALostFile) {
  // Files in name order, pieces of 32 KiB: a.bin shares no piece with c.bin.
  testing::WriteRandom(seed_ / "r/a.bin", 100000, 8);
  testing::WriteRandom(seed_ / "r/b.bin", 100000, 9);
  testing::WriteRandom(seed_ / "r/c.bin", 100000, 10);
  const Seeded s = MakeSeeded("r");
  ASSERT_TRUE(tracker_->ok());
  {
    auto f = Fetch(s.torrent_path, down_.path());
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Wait());
    ASSERT_TRUE(f->Close());
  }
  CloseClient();

  // No peer at all, and a byte changed behind our back: the restart still
  // finishes, so the pieces came from the store, not from reading (a hash
  // of the changed piece would fail, and no peer could mend it).
  seeder_.reset();
  const std::string one = ReadFile(down_ / "r/a.bin");
  std::string changed = one;
  changed[10] = static_cast<char>(changed[10] ^ 0x5a);
  corvel::testing::WriteFile(down_ / "r/a.bin", changed);
  {
    auto f = Fetch(s.torrent_path, down_.path());
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Wait());
    EXPECT_EQ(fetcher::TotalDownloaded(f->GetProgress()), 300000);
    ASSERT_TRUE(f->Close());
  }
  CloseClient();
  corvel::testing::WriteFile(down_ / "r/a.bin", one);
  struct stat before {};
  ASSERT_EQ(::stat((down_ / "r/a.bin").c_str(), &before), 0);

  // A lost file comes back from the peer; a file that shares no piece with
  // it is not written again.
  fs::remove(down_ / "r/c.bin");
  seeder_ = std::make_unique<Aria2>(Aria2::Role::kSeeder, s.torrent_path, seed_.path());
  {
    auto f = Fetch(s.torrent_path, down_.path());
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Wait());
    ASSERT_TRUE(f->Close());
  }
  for (const std::string p : {"r/a.bin", "r/b.bin", "r/c.bin"}) {
    EXPECT_EQ(Sha256File(down_ / p), Sha256File(seed_ / p)) << p;
  }
  struct stat after {};
  ASSERT_EQ(::stat((down_ / "r/a.bin").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(BtFetcherTest, TheOptionsNameNamesTheTaskFolderOrItsOneFile) {
  struct Case {
    std::string source;  // below seed_
    std::vector<std::string> files;
    std::string name;
    std::vector<std::string> want;  // below the task folder, in files' order
  };
  const std::vector<Case> cases = {
      {"Album",
       {"Album/cd1/01.flac", "Album/cover.jpg"},
       "Renamed",
       {"Renamed/cd1/01.flac", "Renamed/cover.jpg"}},
      {"file.iso", {"file.iso"}, "other.iso", {"other.iso"}},
  };
  unsigned seed = 20;
  for (const auto& c : cases) {
    for (const auto& f : c.files) testing::WriteRandom(seed_ / f, 70000, ++seed);
    fs::remove(work_ / "t.torrent");
    const Seeded s = MakeSeeded(c.source);
    ASSERT_TRUE(tracker_->ok());
    TempDir into;
    auto f = Fetch(s.torrent_path, into.path(), {}, {}, c.name);
    ASSERT_TRUE(f) << c.name;
    ASSERT_TRUE(f->Wait()) << c.name;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(Sha256File(into / c.want[i]), Sha256File(seed_ / c.files[i])) << c.want[i];
    }
    EXPECT_FALSE(fs::exists(into / c.source)) << c.source;
    ASSERT_TRUE(f->Close());
  }
}

// The storage side of pad files (never created, read as zeros) is in
// torrent_files_test; here: the task neither lists nor selects them. (aria2c
// knows nothing of pad files, so no peer of the rig can serve this torrent.)
TEST_F(BtFetcherTest, PadFilesAreNeitherListedNorSelected) {
  testing::WriteRandom(seed_ / "padded/a.bin", 50000, 11);
  testing::WriteRandom(seed_ / "padded/b.bin", 40000, 12);
  // A v1 torrent whose files start on piece borders, with pad files between.
  lt::file_storage files;
  lt::add_files(files, seed_ / "padded");
  lt::create_torrent ct(files, 32768,
                        lt::create_torrent::v1_only | lt::create_torrent::canonical_files);
  lt::set_piece_hashes(ct, seed_.path());
  std::string torrent;
  lt::bencode(std::back_inserter(torrent), ct.generate());
  lt::error_code ec;
  const lt::torrent_info ti(torrent.data(), static_cast<int>(torrent.size()), ec);
  ASSERT_FALSE(ec);
  ASSERT_GT(ti.num_files(), 2);  // pad files among them

  auto f = Fetch("data:application/x-bittorrent;base64," + Base64(torrent), down_.path(), {1});
  ASSERT_TRUE(f);
  const auto& res = *f->Meta()->Res;
  std::vector<std::string> listed;
  for (const auto& file : res.Files) listed.push_back(file.Name);
  EXPECT_EQ(listed, (std::vector<std::string>{"a.bin", "b.bin"}));
  EXPECT_EQ(res.Size, 90000);
  // Selection 1 is b.bin, whatever pad file lies before it in the torrent.
  EXPECT_EQ(f->GetProgress().size(), 1u);
  EXPECT_FALSE(fs::exists(down_ / "padded/.pad"));
  ASSERT_TRUE(f->Close());
}

TEST_F(BtFetcherTest, SeedingStopsAtTheShareRatioOnceALeecherHasEverything) {
  testing::WriteRandom(seed_ / "share.bin", 150000, 10);
  const Seeded s = MakeSeeded("share.bin");
  ASSERT_TRUE(tracker_->ok());
  auto f = Fetch(s.torrent_path, down_.path());
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Wait());
  seeder_.reset();  // from now on we are the only seed

  TempDir leech;
  Aria2 leecher(Aria2::Role::kLeecher, s.torrent_path, leech.path());
  ASSERT_TRUE(f->WaitUpload());  // ends only when the ratio is reached
  EXPECT_GE(f->UploadedBytes(), 150000);
  const auto stats = f->Stats();
  EXPECT_GE(stats["seedRatio"].get<double>(), 1.0);
  EXPECT_EQ(leecher.process().Wait(), 0);
  EXPECT_EQ(Sha256File(leech / "share.bin"), Sha256File(seed_ / "share.bin"));
  ASSERT_TRUE(f->Close());
}

}  // namespace
}  // namespace norvane::protocol::bt
