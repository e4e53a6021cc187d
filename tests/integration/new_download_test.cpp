// A new download from a link, through the real executable in headless mode
// the way the downloads page makes one: ResolveLink, then CreateDownload,
// then the task in RecordList and its bytes on disk. An HTTP link against
// the fixture program's file host; a torrent sent as a data URI (how the
// page sends a local .torrent file) against a real aria2c seeder and
// opentracker on loopback.
#include <openssl/evp.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "norvane/protocol/bt/peer_rig_test_util.h"
#include "support/app_test.h"
#include "support/sha256.h"

namespace corvel {
namespace {

using nlohmann::json;
namespace rig = norvane::protocol::bt::testing;
namespace fs = std::filesystem;

std::string Base64(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

class NewDownloadTest : public testing::AppTest {
 protected:
  // The executable with the user's download folder dir/dl.
  void Start(const json& scenario = json::object()) {
    Prepare(scenario);
    fs::create_directories(dir_ / "dl");
    ChooseDownloadFolder();
    StartApp({});
  }
  // The record of task id once it is done or failed (polled like the page).
  json Finished(const std::string& id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    json found;
    while (std::chrono::steady_clock::now() < deadline) {
      const json list = Call("RecordList");
      for (const auto& r : list["data"]) {
        if (r["id"] == id) found = r;
      }
      if (found.is_object() && (found["status"] == "done" || found["status"] == "error")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return found;
  }
};

TEST_F(NewDownloadTest, AnHttpLinkIsResolvedCreatedListedAndDownloaded) {
  Start({{"files", {{"generated", {{{"name", "movie.bin"}, {"size", 3000017}, {"seed", 7}}}}}}});
  const std::string link = fixture_.url() + "/files/movie.bin";

  EXPECT_EQ(Call("ResolveLink", {"ftp://127.0.0.1/movie.bin"}).dump(),
            R"({"code":7,"data":null,"msg":"不支持的链接"})");
  const json resolved = Call("ResolveLink", {link});
  ASSERT_EQ(resolved["code"], 0) << resolved.dump();
  const json& data = resolved["data"];
  EXPECT_EQ(data["name"], "movie.bin");
  EXPECT_EQ(data["size"], 3000017);
  ASSERT_EQ(data["files"].size(), 1u);
  EXPECT_EQ(data["files"][0]["name"], "movie.bin");

  const json made = Call("CreateDownload", {data["id"], "", 4, json::array()});
  ASSERT_EQ(made["code"], 0) << made.dump();
  ASSERT_TRUE(made["data"].is_string());
  const std::string id = made["data"];
  // The resolve is used up.
  EXPECT_EQ(Call("CreateDownload", {data["id"], "", 4, json::array()})["msg"],
            "解析结果不存在或已使用，请重新解析链接");

  const json record = Finished(id);
  ASSERT_EQ(record["status"], "done") << record.dump();
  EXPECT_EQ(record["file_name"], "movie.bin");
  EXPECT_EQ(record["file_size"], 3000017);
  EXPECT_EQ(record["progress"], 100);
  EXPECT_EQ(record["seeding"], false);
  EXPECT_EQ(testing::Sha256File(dir_ / "dl/movie.bin"), ExpectedSha("movie.bin"));
  // Fetched over the connections asked for: several ranged GETs.
  EXPECT_GT(fixture_.Requests("/files/movie.bin").size(), 1u);
}

TEST_F(NewDownloadTest, ATorrentDataUriWithASelectionFetchesOnlyThoseFiles) {
  testing::TempDir seed, work;
  rig::WriteRandom(seed / "Album/a.bin", 300000, 1);
  rig::WriteRandom(seed / "Album/b.bin", 70001, 2);
  rig::WriteRandom(seed / "Album/c/d.bin", 50000, 3);
  // The tracker answers only for hashes it was told: make the torrent once
  // to learn its hash, then again with the tracker's address.
  const std::string hash = rig::InfoHashHex(
      rig::MakeTorrent(seed / "Album", work / "probe.torrent", "http://x/announce"));
  ASSERT_FALSE(hash.empty());
  rig::Tracker tracker({hash});
  ASSERT_TRUE(tracker.ok());
  const std::string torrent =
      rig::MakeTorrent(seed / "Album", work / "album.torrent", tracker.announce());
  ASSERT_EQ(rig::InfoHashHex(torrent), hash);
  auto seeder =
      std::make_unique<rig::Aria2>(rig::Aria2::Role::kSeeder, work / "album.torrent", seed.path());
  ASSERT_TRUE(rig::Eventually([&] { return seeder->Listening(); }));

  Start();
  EXPECT_EQ(
      Call("ResolveLink", {"data:application/x-bittorrent;base64,bm90IGEgdG9ycmVudA=="})["code"],
      7);
  // Resolved twice, as when the dialog is closed and opened again: the
  // answer nobody creates from holds nothing up.
  const std::string uri = "data:application/x-bittorrent;base64," + Base64(torrent);
  ASSERT_EQ(Call("ResolveLink", {uri})["code"], 0);
  const json resolved = Call("ResolveLink", {uri});
  ASSERT_EQ(resolved["code"], 0) << resolved.dump();
  const json& data = resolved["data"];
  EXPECT_EQ(data["name"], "Album");
  EXPECT_EQ(data["size"], 420001);
  std::map<std::string, int> index;
  for (std::size_t i = 0; i < data["files"].size(); ++i) {
    const json& f = data["files"][i];
    index[f["path"].get<std::string>() + "/" + f["name"].get<std::string>()] = static_cast<int>(i);
  }
  ASSERT_EQ(index.size(), 3u) << data.dump();
  ASSERT_TRUE(index.contains("/a.bin") && index.contains("/b.bin") && index.contains("c/d.bin"))
      << data.dump();

  const json made =
      Call("CreateDownload", {data["id"], "", 0, {index["/a.bin"], index["c/d.bin"]}});
  ASSERT_EQ(made["code"], 0) << made.dump();
  const std::string id = made["data"];
  const json record = Finished(id);
  ASSERT_EQ(record["status"], "done") << record.dump();
  EXPECT_EQ(record["file_name"], "Album");
  EXPECT_EQ(record["file_size"], 350000);  // the selection's size
  EXPECT_EQ(record["progress"], 100);
  // Done, and now shares what it has with the swarm: with the seeder gone,
  // a leecher can only get its pieces from us, and the row counts them.
  EXPECT_EQ(record["seeding"], true);
  EXPECT_EQ(record["uploaded"], 0);
  seeder.reset();
  testing::TempDir leech;
  rig::Aria2 leecher(rig::Aria2::Role::kLeecher, work / "album.torrent", leech.path());
  json sent;
  ASSERT_TRUE(rig::Eventually([&] {
    const json list = Call("RecordList");
    for (const auto& r : list["data"]) {
      if (r["id"] == id) sent = r;
    }
    return sent.is_object() && sent["uploaded"].get<std::int64_t>() > 0;
  })) << sent.dump();
  EXPECT_EQ(sent["seeding"], true);

  for (const std::string f : {"Album/a.bin", "Album/c/d.bin"}) {
    EXPECT_EQ(testing::Sha256File(dir_ / ("dl/" + f)), testing::Sha256File(seed / f)) << f;
  }
  // The unselected file gets at most the pieces it shares with its
  // neighbours: its middle piece was never fetched.
  const std::string b = dir_ / "dl/Album/b.bin";
  EXPECT_TRUE(!fs::exists(b) ||
              testing::Sha256File(b) != testing::Sha256File(seed / "Album/b.bin"));

  // Paused and deleted with its files like any other task.
  EXPECT_EQ(Call("DeleteTask", {id, "true"})["code"], 0);
  EXPECT_FALSE(fs::exists(dir_ / "dl/Album/a.bin"));
}

// A process that is told to stop tells the tracker that it leaves: a tracker
// not told keeps handing out the dead address, and a peer on the same
// address (every peer on loopback) may then be tried in its place only.
TEST_F(NewDownloadTest, StoppingTheExecutableTellsTheTrackerItLeft) {
  testing::TempDir seed, work;
  rig::WriteRandom(seed / "one.bin", 100000, 4);
  const std::string hash = rig::InfoHashHex(
      rig::MakeTorrent(seed / "one.bin", work / "probe.torrent", "http://x/announce"));
  rig::Tracker tracker({hash});
  ASSERT_TRUE(tracker.ok());
  const std::string torrent =
      rig::MakeTorrent(seed / "one.bin", work / "one.torrent", tracker.announce());
  rig::Aria2 seeder(rig::Aria2::Role::kSeeder, work / "one.torrent", seed.path());
  ASSERT_TRUE(rig::Eventually([&] { return seeder.Listening() && tracker.Peers(hash) == 1; }));

  Start();
  const json resolved =
      Call("ResolveLink", {"data:application/x-bittorrent;base64," + Base64(torrent)});
  ASSERT_EQ(resolved["code"], 0) << resolved.dump();
  const json made = Call("CreateDownload", {resolved["data"]["id"], "", 0, json::array()});
  ASSERT_EQ(made["code"], 0) << made.dump();
  // Stopped as soon as it is done (RecordList asked back to back), as a
  // user quits once the download is there.
  const std::string id = made["data"];
  std::string status;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       status != "done" && status != "error" && std::chrono::steady_clock::now() < deadline;) {
    const json list = Call("RecordList");
    for (const auto& r : list["data"]) {
      if (r["id"] == id) status = r["status"];
    }
  }
  ASSERT_EQ(status, "done");
  app_->proc().Signal(SIGTERM);
  EXPECT_EQ(app_->proc().Wait(), 0);
  EXPECT_TRUE(rig::Eventually([&] { return tracker.Peers(hash) == 1; }, std::chrono::seconds(10)))
      << tracker.Peers(hash) << " peers listed after the process ended";
}

}  // namespace
}  // namespace corvel
