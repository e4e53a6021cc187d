/*
 * Runs one set of checks through the Storage interface against the file store and the memory
 * store, then tests what is particular to each. The file store is checked for order and reopening,
 * use by a second process, bad paths, growth and sealed values. The memory store is checked for
 * its shared table. That table outlives a single test, so the tests that use it clear it before
 * they set up buckets.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "norvane/storage/bolt_storage.h"
#include "norvane/storage/mem_storage.h"
#include "support/temp_dir.h"

namespace norvane::storage {
namespace {

using json::Json;

// JsonFields ties the JSON names to the members. Raw JSON in these tests has to use the lower-case
// names, as the "bad" entry below does.
struct Rec {
  std::string Name;
  std::int64_t Size = 0;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("name", &Rec::Name), json::Field("size", &Rec::Size)};
  }
};

const std::vector<std::string> kBuckets = {"task", "save", "config", "extension",
                                           "extension_storage"};

// The same contract, checked on both stores.
class StorageContractTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "bolt") {
      auto s = BoltStorage::Open(dir_.path(), {});
      ASSERT_TRUE(s.has_value()) << s.error().message;
      store_ = std::move(*s);
    } else {
      store_ = std::make_unique<MemStorage>();
      // Entries from an earlier test in this process would still be in the table, so they are
      // dropped before Setup creates the buckets anew.
      ASSERT_TRUE(store_->Clear());
    }
    ASSERT_TRUE(store_->Setup(kBuckets));
  }
  // Declared before store_ and therefore destroyed after it: the store is gone before its folder
  // object is.
  corvel::testing::TempDir dir_;
  std::unique_ptr<Storage> store_;
};

TEST_P(StorageContractTest, EntriesLiveAndDieAsTold) {
  Storage& s = *store_;
  // The filled-in values are markers: a lookup that reset the record on a miss would lose "keep".
  Rec r{.Name = "keep", .Size = 7};
  auto found = s.GetRecord("task", "missing", r);
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(*found);
  ASSERT_TRUE(s.PopRecord("save", "missing", r));
  EXPECT_EQ(r.Name, "keep");  // untouched

  std::vector<Rec> list{Rec{.Name = "already"}};
  ASSERT_TRUE(s.ListRecords("extension", list));
  EXPECT_EQ(list.size(), 1u);  // empty bucket appends nothing

  // Two puts under "b" must leave one entry. Together with "a" the list below then has 2 records,
  // not 3.
  ASSERT_TRUE(s.PutRecord("task", "b", Rec{"first", 1}));
  ASSERT_TRUE(s.PutRecord("task", "b", Rec{"second", 2}));
  ASSERT_TRUE(s.PutRecord("task", "a", Rec{"other", 3}));
  Rec got;
  ASSERT_TRUE(*s.GetRecord("task", "b", got));
  EXPECT_EQ(got.Name, "second");
  std::vector<Rec> all;
  ASSERT_TRUE(s.ListRecords("task", all));
  ASSERT_EQ(all.size(), 2u);

  ASSERT_TRUE(s.PutRecord("save", "b", Rec{"state", 9}));
  Rec popped;
  ASSERT_TRUE(s.PopRecord("save", "b", popped));
  EXPECT_EQ(popped.Size, 9);
  // The second pop succeeds without finding anything, so the marker "x" stays. That also proves
  // that the first pop removed the entry.
  Rec again{.Name = "x"};
  ASSERT_TRUE(s.PopRecord("save", "b", again));
  EXPECT_EQ(again.Name, "x");

  ASSERT_TRUE(s.Delete("task", "a"));
  ASSERT_TRUE(s.Delete("task", "a"));  // missing is fine
  EXPECT_FALSE(*s.GetRecord("task", "a", got));

  // A value that does not decode: an error, and the list is left as it was.
  ASSERT_TRUE(s.Put("task", "bad", Json::parse(R"({"size":"big"})")));
  // The bucket now holds "b" and "bad", visited in that order. "b" decodes and "bad" fails, yet
  // keep stays at 1 record because ListRecords gathers into a vector of its own first.
  std::vector<Rec> keep{Rec{}};
  EXPECT_FALSE(s.ListRecords("task", keep).has_value());
  EXPECT_EQ(keep.size(), 1u);
  EXPECT_FALSE(s.GetRecord("task", "bad", got).has_value());

  ASSERT_TRUE(s.Clear());
}

// Each string is what GetParam() returns in one run. SetUp compares it with "bolt" only, so any
// other value would select the memory store.
INSTANTIATE_TEST_SUITE_P(Stores, StorageContractTest, ::testing::Values("bolt", "mem"));

TEST(BoltStorageTest, FileKeepsEntriesInKeyOrderAcrossReopen) {
  corvel::testing::TempDir dir;
  const std::string folder = dir / "store/nested";
  {
    // The block ends the first store's life before the same folder is opened again below.
    auto s = BoltStorage::Open(folder, {});
    ASSERT_TRUE(s.has_value());
    ASSERT_TRUE((*s)->Setup(kBuckets));
    // Each record is named after its key, so the order of the walk can be read from the names.
    // Upper-case "B" (0x42) sorts before "a" (0x61) when bytes are compared.
    for (const char* k : {"b", "a", "c", "B"}) ASSERT_TRUE((*s)->PutRecord("task", k, Rec{k, 0}));
  }
  struct stat st {};
  ASSERT_EQ(::stat((folder + "/norvane.db").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the data file is for its owner
  // alone, while the folder may be read by others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  auto s = BoltStorage::Open(folder, {});
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE((*s)->Get("task", "a").has_value());  // not set up in this run yet
  ASSERT_TRUE((*s)->Setup(kBuckets));
  std::vector<Rec> all;
  ASSERT_TRUE((*s)->ListRecords("task", all));
  std::string order;
  for (const auto& r : all) order += r.Name;
  EXPECT_EQ(order, "Babc");  // byte order

  ASSERT_TRUE((*s)->Clear());
  EXPECT_NE(::stat((folder + "/norvane.db").c_str(), &st), 0);
}

TEST(BoltStorageTest, SecondProcessIsRefusedAtOnce) {
  corvel::testing::TempDir dir;
  auto s = BoltStorage::Open(dir.path(), {});
  ASSERT_TRUE(s.has_value());
  const pid_t pid = ::fork();
  // The child reports through its exit code, since a failed expectation in it would not reach the
  // parent. _exit skips destructors and exit handlers, so the child does not tear down its copies
  // of the parent's store and temporary folder.
  if (pid == 0) {
    auto other = BoltStorage::Open(dir.path(), {});
    const bool refused =
        !other && other.error().message.find("in use by another process") != std::string::npos;
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  // If Open waited for the first store instead of refusing, parent and child would wait for each
  // other here. WIFEXITED also rules out a child that was killed by a signal.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(BoltStorageTest, BadFilesAndFoldersFailClearly) {
  corvel::testing::TempDir dir;
  corvel::testing::WriteFile(dir / "norvane.db", std::string(16384, 'x'));
  auto s = BoltStorage::Open(dir.path(), {});
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().message.find("norvane.db"), std::string::npos) << s.error().message;

  // A regular file stands where a parent folder is needed, so the folder for the store cannot be
  // created.
  corvel::testing::WriteFile(dir / "file", "x");
  EXPECT_FALSE(BoltStorage::Open(dir / "file/sub", {}).has_value());
}

TEST(BoltStorageTest, GrowsInsteadOfFillingUp) {
  corvel::testing::TempDir dir;
  auto s = BoltStorage::Open(dir.path(), {.initial_map_size = 64 * 1024});
  ASSERT_TRUE(s.has_value());
  ASSERT_TRUE((*s)->Setup(kBuckets));
  // 500 records with 4000 characters each make 2,000,000 bytes of names alone, about 30 times the
  // initial 65,536, so the puts succeed only if the map grows on the way.
  const std::string big(4000, 'z');
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE((*s)->PutRecord("save", "k" + std::to_string(i), Rec{big, i})) << i;
  }
  std::vector<Rec> all;
  ASSERT_TRUE((*s)->ListRecords("save", all));
  EXPECT_EQ(all.size(), 500u);
}

TEST(BoltStorageTest, TaskAndConfigValuesAreSealedAndLegacyOnesStillRead) {
  corvel::testing::TempDir dir;
  auto key = std::make_shared<util::Protector>(dir / "key/master.key");
  {  // An earlier version wrote plain JSON.
    auto old = BoltStorage::Open(dir / "db", {});
    ASSERT_TRUE((*old)->Setup(kBuckets));
    ASSERT_TRUE((*old)->PutRecord("task", "old", Rec{"Cookie: plain-legacy", 1}));
    ASSERT_TRUE((*old)->PutRecord("config", "config", Rec{"plain-settings", 1}));
  }
  // The same folder is opened again, now with a protector, so plain and sealed values lie side by
  // side in the task bucket.
  auto s = BoltStorage::Open(dir / "db", {.protector = key});
  ASSERT_TRUE(s.has_value());
  ASSERT_TRUE((*s)->Setup(kBuckets));
  ASSERT_TRUE((*s)->PutRecord("task", "new", Rec{"Cookie: secret-session", 2}));
  ASSERT_TRUE((*s)->PutRecord("save", "new", Rec{"state", 3}));
  Rec r;
  ASSERT_TRUE(*(*s)->GetRecord("config", "config", r));
  EXPECT_EQ(r.Name, "plain-settings");
  // Replaces the plain entry that was just read, so the next read has to go through the sealed
  // form.
  ASSERT_TRUE((*s)->PutRecord("config", "config", Rec{"proxy-password", 4}));
  ASSERT_TRUE(*(*s)->GetRecord("config", "config", r));
  EXPECT_EQ(r.Name, "proxy-password");
  ASSERT_TRUE(*(*s)->GetRecord("task", "old", r));
  EXPECT_EQ(r.Name, "Cookie: plain-legacy");
  ASSERT_TRUE(*(*s)->GetRecord("task", "new", r));
  EXPECT_EQ(r.Name, "Cookie: secret-session");
  std::vector<Rec> all;
  ASSERT_TRUE((*s)->ListRecords("task", all));
  EXPECT_EQ(all.size(), 2u);
  ASSERT_TRUE((*s)->Close());
  const std::string raw = corvel::testing::ReadFile(dir / "db/norvane.db");
  // Only values written with the protector are searched for. Finding "state" in the same bytes
  // shows that plain text would have been found.
  EXPECT_EQ(raw.find("secret-session"), std::string::npos);
  EXPECT_EQ(raw.find("proxy-password"), std::string::npos);
  EXPECT_NE(raw.find("\"state\""), std::string::npos);  // other buckets stay plain JSON
}

TEST(MemStorageTest, SharedByEveryInstanceAndClearDropsBuckets) {
  MemStorage a, b;
  ASSERT_TRUE(a.Clear());
  ASSERT_TRUE(a.Setup({"task"}));
  ASSERT_TRUE(a.PutRecord("task", "k", Rec{"v", 1}));
  // The put reports success although nothing is stored, so only the lookup through b can show that
  // the entry was dropped.
  ASSERT_TRUE(a.PutRecord("nobucket", "k", Rec{"v", 1}));  // ignored
  Rec r;
  EXPECT_TRUE(*b.GetRecord("task", "k", r));
  EXPECT_FALSE(*b.GetRecord("nobucket", "k", r));
  ASSERT_TRUE(b.Clear());
  ASSERT_TRUE(a.PutRecord("task", "k", Rec{"v", 1}));  // bucket gone: ignored
  EXPECT_FALSE(*a.GetRecord("task", "k", r));
}

}  // namespace
}  // namespace norvane::storage
