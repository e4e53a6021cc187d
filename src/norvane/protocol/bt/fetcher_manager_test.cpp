/*
 * Tests the manager's name parsing, filters and defaults, the reading of torrent sources, and
 * where a running fetcher puts its files. Torrent assembles the input byte by byte, which allows
 * names and paths that an ordinary tool would not produce. The fixture tunes the shared client
 * before a test body runs and closes it afterwards, so the last test can take a real BtFetcher
 * through Setup, Resolve, Create, Start and Close on the local machine.
 */
#include "norvane/protocol/bt/fetcher_manager.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "norvane/protocol/bt/client.h"
#include "norvane/protocol/bt/fetcher.h"
#include "norvane/protocol/bt/torrent_source.h"
#include "support/temp_dir.h"

namespace norvane::protocol::bt {
namespace {

using corvel::testing::TempDir;
namespace fs = std::filesystem;

// Bencodes a string as its byte length, a colon and the bytes: "abc" becomes "3:abc".
std::string Str(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

// A torrent file written by hand, so its names can be anything at all.
std::string Torrent(const std::string& name,
                    const std::vector<std::pair<std::vector<std::string>, std::int64_t>>& files,
                    const std::string& tail = "") {
  std::int64_t total = 0;
  std::string list = "l";
  for (const auto& [path, len] : files) {
    // Each file is a dictionary with its length and its path, the path being a list with one
    // string per component. The "ee" below closes that list and then the dictionary.
    list += "d6:lengthi" + std::to_string(len) + "e4:pathl";
    for (const auto& e : path) list += Str(e);
    list += "ee";
    total += len;
  }
  list += "e";
  const std::int64_t piece = 16384;
  // Rounds up to whole pieces: 5 bytes give (5 + 16383) / 16384 = 1. A total of 0 would give 0, so
  // at least one piece is kept.
  const std::int64_t pieces = std::max<std::int64_t>(1, (total + piece - 1) / piece);
  // Bencoded dictionary keys must be sorted, hence files, name, piece length, pieces. Every piece
  // needs a 20-byte SHA-1 hash; filler has the right length and is enough here because no piece
  // data is ever checked against it. The tail lands after the outer dictionary has ended.
  return "d4:infod5:files" + list + "4:name" + Str(name) + "12:piece lengthi" +
         std::to_string(piece) + "e6:pieces" + Str(std::string(20 * pieces, 'x')) + "ee" + tail;
}

TEST(BtFetcherManagerTest, NamesFiltersAndDefaults) {
  BtFetcherManager m;
  EXPECT_EQ(m.Name(), "bt");
  EXPECT_FALSE(m.AutoRename());
  // The rows cover both blank encodings, the fallback to xt when dn is missing or empty, a link
  // with neither, and a broken escape.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"magnet:?xt=urn:btih:abcdef&dn=My+Film%201", "My Film 1"},
      {"magnet:?xt=urn:btih:ABCDEF0123", "ABCDEF0123"},
      {"magnet:?dn=&xt=urn:btih:ff", "ff"},
      {"magnet:?tr=http://t/announce", ""},
      {"magnet:?dn=%zz", ""},
  };
  for (const auto& [url, want] : names) EXPECT_EQ(m.ParseName(url), want) << url;
  // Adds up matches over all URL and filter pairs, so 4 is what one matching filter per URL gives.
  // The mixed letter case shows that matching ignores it.
  int matched = 0;
  for (const std::string url : {"MAGNET:?xt=urn:btih:aa", "/home/u/A.TORRENT", "C:\\x\\a.torrent",
                                "data:application/x-bittorrent;base64,ZA=="}) {
    for (const auto& f : m.Filters()) matched += f.Match(url) ? 1 : 0;
  }
  EXPECT_EQ(matched, 4);
  const auto cfg = m.DefaultConfig();
  EXPECT_EQ(cfg["seedRatio"].get<double>(), 1.0);
  EXPECT_EQ(cfg["seedTime"].get<std::int64_t>(), 7200);
  EXPECT_FALSE(cfg["seedKeep"].get<bool>());
  // The expected values drop the dots and pad with zeros to four characters; "1.10.20" already has
  // five digits and keeps them.
  EXPECT_EQ(ParseBep20("dev"), "dev0");
  EXPECT_EQ(ParseBep20("1.5.6"), "1560");
  EXPECT_EQ(ParseBep20("1.10.20"), "11020");
}

TEST(BtFetcherManagerTest, TorrentSourcesAreReadOrRefusedClearly) {
  TempDir d;
  const std::string good = Torrent("t", {{{"a"}, 10}});
  corvel::testing::WriteFile(d / "with space.torrent", good + "trailing junk");
  // Bytes after the torrent's dictionary do not matter; a file: URL names
  // an absolute path with escapes decoded.
  auto from_url = ParseTorrentSource("file://" + d.path() + "/with%20space.torrent");
  ASSERT_TRUE(from_url) << from_url.error().message;
  EXPECT_EQ(from_url->ti->num_files(), 1);
  EXPECT_TRUE(ParseTorrentSource(d / "with space.torrent"));
  // The escaped "#" must come out as part of the file name, not start a fragment.
  EXPECT_EQ(*FileUrlPath("file:///home/u/a%23b.torrent"), "/home/u/a#b.torrent");
  EXPECT_EQ(*FileUrlPath("file://localhost/x.torrent"), "/x.torrent");
  EXPECT_FALSE(FileUrlPath("file://elsewhere/x.torrent"));

  std::vector<std::pair<std::vector<std::string>, std::int64_t>> many;
  // The "<=" makes one file more than kMaxFiles. Only the first has a length, so the total stays
  // at 10 bytes and one piece, and the file count is the only limit being tested.
  for (int i = 0; i <= kMaxFiles; ++i) many.push_back({{"f" + std::to_string(i)}, i == 0 ? 10 : 0});
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"not a torrent", "data:application/x-bittorrent;base64,bm90IGEgdG9ycmVudA=="},
      {"missing file", d / "absent.torrent"},
      {"magnet without xt", "magnet:?dn=x"},
  };
  for (const auto& [what, url] : bad) {
    auto r = ParseTorrentSource(url);
    // Must stop the test on success, since the next line reads an error that would not exist.
    ASSERT_FALSE(r) << what;
    EXPECT_FALSE(r.error().message.empty()) << what;
  }
  corvel::testing::WriteFile(d / "many.torrent", Torrent("many", many));
  auto refused = ParseTorrentSource(d / "many.torrent");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("files, at most 100000"), std::string::npos)
      << refused.error().message;
}

// Gives each test a client bound to the loopback address, with its completion data in a temporary
// folder.
class HostileTorrentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tuning has to be in place before a fetcher first brings up the client. The folder's path
    // is copied into the callback.
    SetClientTuning([dir = work_.path()](ClientSettings& s) {
      s.local_peers = true;
      s.listen_address = "127.0.0.1";
      s.completion_dir = dir;
    });
  }
  void TearDown() override {
    // Closes the client while work_ still exists, as its completion folder lies there; the
    // fixture's members are destroyed only after TearDown.
    CloseClient();
    SetClientTuning(nullptr);
  }
  TempDir work_;
};

TEST_F(HostileTorrentTest, NamesAndPathsNeverLeaveTheTaskFolder) {
  // Each of these names, used unchanged as a folder name, would point at the parent, the download
  // folder itself or the file system's root.
  for (const std::string name : {"..", ".", "/"}) {
    // Declared before the fetcher, so even when an assertion leaves the loop early the fetcher is
    // destroyed before its folder is removed.
    TempDir root;
    const std::string folder = root / "downloads";
    fs::create_directories(folder);
    corvel::testing::WriteFile(root / "keep.txt", "mine");
    // Three empty files carry the awkward paths: parent steps, a leading slash, and empty or "."
    // components. Only data.bin has content, 5 bytes that no peer supplies.
    const std::string bytes = Torrent(name, {{{"..", "..", "escape.txt"}, 0},
                                             {{"/etc", "passwd"}, 0},
                                             {{"ok", "", ".", "x"}, 0},
                                             {{"data.bin"}, 5}});
    BtFetcher f;
    f.Setup(std::make_shared<controller::Controller>());
    base::Request req;
    req.URL = root / "t.torrent";
    corvel::testing::WriteFile(req.URL, bytes);
    ASSERT_TRUE(f.Resolve(req)) << name;
    const auto& res = *f.Meta()->Res;
    EXPECT_FALSE(res.Name.empty()) << name;
    EXPECT_NE(res.Name, ".");
    EXPECT_NE(res.Name, "..");
    EXPECT_EQ(res.Name.find('/'), std::string::npos);
    base::Options opts;
    opts.Path = folder;
    ASSERT_TRUE(f.Create(opts));
    ASSERT_TRUE(f.Start()) << name;
    // The core's own view of the task folder is below the download folder.
    EXPECT_TRUE(f.Meta()->FolderPath().starts_with(folder + "/")) << f.Meta()->FolderPath();
    // Every file that exists now is inside the download folder.
    int inside = 0;
    // Walks root rather than the download folder, so a file that climbed one level out is seen
    // too. The two files the test wrote there itself are skipped.
    for (const auto& e : fs::recursive_directory_iterator(root.path())) {
      if (!e.is_regular_file()) continue;
      const std::string p = e.path().string();
      if (p == root / "keep.txt" || p == root / "t.torrent") continue;
      EXPECT_TRUE(p.starts_with(folder + "/")) << p;
      ++inside;
    }
    EXPECT_EQ(inside, 3) << name;  // the three empty files, created at once
    ASSERT_TRUE(f.Close());
  }
}

}  // namespace
}  // namespace norvane::protocol::bt
