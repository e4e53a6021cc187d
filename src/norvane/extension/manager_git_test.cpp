// The catalogue against a real Git server on loopback: install from a
// repository or a folder of it, upgrade check and upgrade, and the failures
// of fetching.
#include <gtest/gtest.h>

#include <thread>

#include "norvane/extension/git.h"
#include "norvane/extension/manager.h"
#include "norvane/storage/mem_storage.h"
#include "support/git_http_server.h"
#include "support/temp_dir.h"

namespace norvane::extension {
namespace {

namespace fs = std::filesystem;
using corvel::testing::GitHttpServer;
using corvel::testing::ReadFile;
using corvel::testing::TempDir;
using corvel::testing::WriteFile;
using json::Json;
using namespace std::chrono_literals;

// Runs one git command in cwd and fails the test when git cannot be run or exits non-zero. The
// assertions return from this helper only, so the calling test records the failure but goes on.
void Git(const std::vector<std::string>& args, const std::string& cwd) {
  auto run = RunGit(args, cwd, 30s);
  ASSERT_TRUE(run) << run.error().message;
  ASSERT_EQ(run->ExitCode, 0) << run->Err;
}

// Each test gets its own served repository and data folder and an emptied store. SetUp commits
// version 1.0, so the first fetch already finds an extension in ext/sub.
class ManagerGitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store->Clear());
    ASSERT_TRUE(store->Setup({"extension", "extension_storage"}));
    // The served repository "pack": an extension in ext/sub whose manifest
    // names the repository it comes from, and no manifest at the root.
    repo = server.root() + "/pack.git";
    Git({"init", "-q", repo}, "");
    WriteVersion("1.0", "first");
  }

  // Overwrites the manifest and the script in the same places and commits them, so the next clone
  // sees the new version. Each call must change some file: git commit exits non-zero when there is
  // nothing to commit, and Git would report that as a failure.
  void WriteVersion(const std::string& version, const std::string& script) {
    fs::create_directories(repo + "/ext/sub");
    // The url ends in a slash and the directory starts with one on purpose: the test below expects
    // buildInstallUrl to join them as "/pack#ext/sub".
    const Json manifest = {
        {"name", "pack"},
        {"author", "ann"},
        {"title", "Pack"},
        {"version", version},
        {"repository", {{"url", server.url() + "/pack/"}, {"directory", "/ext/sub"}}},
        {"settings", {{{"name", "token"}, {"type", "string"}, {"value", ""}}}},
        {"scripts", {{{"event", "onStart"}, {"entry", "main.js"}}}}};
    WriteFile(repo + "/ext/sub/manifest.json", manifest.dump());
    WriteFile(repo + "/ext/sub/main.js", script);
    WriteFile(repo + "/README", "not an extension");
    Git({"add", "-A"}, repo);
    // The name and email are passed with the command, so the commit works on a machine where no
    // git user is configured.
    Git({"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", version},
        repo);
  }

  // Builds the manager on first use and returns the same one afterwards. It is not loaded from the
  // store, which matches because SetUp has just cleared it. The check takes no lock, so the first
  // call must not come from several threads at once.
  Manager& m() {
    if (!manager_) {
      manager_ = std::make_unique<Manager>(
          ManagerConfig{.Storage = store, .StorageDir = data(), .GitTimeout = 60s});
    }
    return *manager_;
  }
  std::string data() const { return dir / "data"; }
  std::string installed() const { return data() + "/extensions/ann@pack"; }

  GitHttpServer server;
  std::string repo;
  TempDir dir;
  std::shared_ptr<storage::MemStorage> store = std::make_shared<storage::MemStorage>();
  // Declared last, so it is destroyed first, while the store, the data folder and the server still
  // exist.
  std::unique_ptr<Manager> manager_;
};

TEST_F(ManagerGitTest, InstallsAFolderOfTheRepositoryAndUpgradesIt) {
  auto rec = m().InstallExtensionByGit(server.url() + "/pack#ext/sub");
  ASSERT_TRUE(rec) << rec.error().message;
  EXPECT_EQ(rec->Identity, "ann@pack");
  EXPECT_EQ(ReadFile(installed() + "/main.js"), "first");
  EXPECT_FALSE(fs::exists(installed() + "/.git"));
  EXPECT_FALSE(fs::exists(data() + "/.extensions/pack"));  // the clone is gone
  EXPECT_EQ(rec->buildInstallUrl(), server.url() + "/pack#ext/sub");

  auto same = m().UpgradeCheckExtension("ann@pack");
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(*same, "");

  // A different version is news even when it is lower.
  WriteVersion("0.9", "second");
  // Set between the two versions, so the upgrade has to carry "abc" over the empty default in the
  // new manifest.
  ASSERT_TRUE(m().UpdateExtensionSettings("ann@pack", {{"token", "abc"}}));
  auto newer = m().UpgradeCheckExtension("ann@pack");
  ASSERT_TRUE(newer) << newer.error().message;
  EXPECT_EQ(*newer, "0.9");
  EXPECT_EQ(m().GetExtension("ann@pack")->Version, "1.0");  // a check changes nothing

  auto st = m().UpgradeExtension("ann@pack");
  ASSERT_TRUE(st) << st.error().message;
  auto up = m().GetExtension("ann@pack");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->Version, "0.9");
  EXPECT_EQ(up->Settings.at(0).Value, "abc");
  EXPECT_EQ(up->CreatedAt, rec->CreatedAt);
  EXPECT_EQ(ReadFile(installed() + "/main.js"), "second");
  EXPECT_EQ(m().GetExtensions().size(), 1u);
  // The first dereference opens the Result, the second the optional record inside it.
  EXPECT_EQ(**store->Get("extension", "ann@pack"), json::Encode(*up));
}

TEST_F(ManagerGitTest, InstallsOfOneRepositoryAtOnceDoNotShareAClone) {
  // Both use the clone folder ".extensions/pack"; unserialised, one would
  // wipe the other's clone.
  std::vector<Result<Extension>> got(4, Result<Extension>(std::unexpected(Error{})));
  // Taken once before the threads start, because m() creates the manager without a lock.
  Manager& mgr = m();
  std::vector<std::thread> threads;
  for (auto& r : got) {
    // r is captured by reference to the vector's element, not to the loop variable, so each thread
    // writes its own slot and stays valid after the loop moves on.
    threads.emplace_back([&] { r = mgr.InstallExtensionByGit(server.url() + "/pack#ext/sub"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : got) EXPECT_TRUE(r) << r.error().message;
  // All four installs succeed but share one identity, so they end as a single record.
  ASSERT_EQ(m().GetExtensions().size(), 1u);
  EXPECT_EQ(ReadFile(installed() + "/main.js"), "first");
}

TEST_F(ManagerGitTest, FailedFetchesChangeNothing) {
  ASSERT_TRUE(m().InstallExtensionByGit(server.url() + "/pack.git#/ext/sub/"));
  // Lists the records, the stored values and the paths below the data folder, so a clone left
  // behind would show as extra lines. File contents are not included, which is why main.js is read
  // separately at the end.
  const auto state = [&] {
    std::string s;
    for (const auto& e : m().GetExtensions()) s += json::ToText(e);
    const auto stored = store->List("extension");
    for (const auto& v : stored.value()) s += json::Dump(v);
    for (const auto& f : fs::recursive_directory_iterator(data())) s += f.path().string() + "\n";
    return s;
  };
  const std::string before = state();
  struct Case {
    std::string address, want;
  };
  const Case cases[] = {
      {server.url() + "/nope", "git clone failed: fatal: repository"},
      {server.url() + "/pack#ext/missing", "folder \"ext/missing\" not found in the repository"},
      {server.url() + "/pack#ext/../../x", "repository folder leaves the repository: ext/../../x"},
      {server.url() + "/pack", "manifest.json not found"},
      {server.url() + "/", "git address has no repository name"},
  };
  for (const auto& c : cases) {
    auto rec = m().InstallExtensionByGit(c.address);
    ASSERT_FALSE(rec) << c.address;
    EXPECT_TRUE(rec.error().message.starts_with(c.want))
        << c.address << ": " << rec.error().message;
    EXPECT_EQ(state(), before) << c.address;
  }
  // A server that never answers: the clone is stopped at the time limit.
  Manager impatient({.Storage = store, .StorageDir = data(), .GitTimeout = 500ms});
  // A second manager starts with an empty list. Loading the one stored record is what makes the
  // count of 1 below meaningful after the failed clone.
  ASSERT_TRUE(impatient.Load(nullptr));
  auto stalled = impatient.InstallExtensionByGit(server.url() + "/stall/pack#ext/sub");
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().message, "git clone failed: git timed out after 500 ms");
  EXPECT_EQ(impatient.GetExtensions().size(), 1u);
  EXPECT_EQ(state(), before);
  EXPECT_EQ(ReadFile(installed() + "/main.js"), "first");
}

}  // namespace
}  // namespace norvane::extension
