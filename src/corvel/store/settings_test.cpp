/*
 * Runs Settings over a real Database and Protector in a temporary folder, and looks at the same
 * file through a second SQLite connection. What Settings returns is thus compared with what is
 * actually stored: sealed or plain, which row, how many rows. Tests call Open themselves, after
 * preparing any earlier file. A second Settings with a different Protector on the same Database
 * plays the part of a changed or unusable key file.
 */
#include "corvel/store/settings.h"

#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace corvel::store {
namespace {

// Runs SQL directly on the file, as another program (or an earlier version)
// would, and returns the rows as "a|b" lines.
std::string Sql(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  std::string out;
  char* err = nullptr;
  // The callback runs once per row and gets a null pointer for an SQL NULL, which is written as
  // "NULL". Returning 0 lets the query go on; any other value would abort it.
  sqlite3_exec(
      db, sql.c_str(),
      [](void* o, int n, char** v, char**) {
        auto* s = static_cast<std::string*>(o);
        for (int i = 0; i < n; ++i) *s += std::string(i ? "|" : "") + (v[i] ? v[i] : "NULL");
        *s += "\n";
        return 0;
      },
      &out, &err);
  if (err) {
    // The error goes into the returned text, so a comparison fails with SQLite's own message in
    // view. SQLite allocated that message, so sqlite3_free must release it.
    out += std::string("ERROR ") + err;
    sqlite3_free(err);
  }
  sqlite3_close(db);
  return out;
}

class SettingsTest : public ::testing::Test {
 protected:
  // Not a SetUp, so that a test can first write an earlier file for AutoMigrate to find. It
  // returns void because the ASSERT macros require that.
  void Open() {
    auto db = Database::Open(dir_ / "kk.db");
    ASSERT_TRUE(db.has_value()) << db.error().message;
    db_ = std::move(*db);
    ASSERT_TRUE(db_->AutoMigrate(SettingsTables()).has_value());
    protector_ = std::make_unique<Protector>(dir_ / "config/corvel/master.key");
    settings_ = std::make_unique<Settings>(*db_, *protector_);
  }

  // The order matters: members are destroyed from last to first, so settings_ goes before the
  // database and protector it refers to, and the folder goes last.
  testing::TempDir dir_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<Protector> protector_;
  std::unique_ptr<Settings> settings_;
};

TEST_F(SettingsTest, FreshFileGetsBothTablesWithTheirColumns) {
  Open();
  // pk is the column's place in the primary key, counted from 1, and 0 for a column outside it.
  EXPECT_EQ(Sql(dir_ / "kk.db", "SELECT name, lower(type), pk FROM pragma_table_info('kvs')"),
            "id|integer|1\nkey|text|0\nvalue|text|0\n");
  EXPECT_EQ(Sql(dir_ / "kk.db", "SELECT name, lower(type), pk FROM pragma_table_info('records')"),
            "id|text|1\nfile_name|text|0\nfile_size|real|0\nprogress|real|0\nstatus|text|0\n"
            "update_at|datetime|0\n");
}

TEST_F(SettingsTest, EarlierFileIsReadUnchangedAndMissingPartsAreAdded) {
  // An earlier file: "kvs" with rows (one key twice), "records" lacking a column.
  Sql(dir_ / "kk.db",
      "CREATE TABLE kvs (id integer PRIMARY KEY AUTOINCREMENT, key text, value text);"
      "INSERT INTO kvs (id, key, value) VALUES (5, 'download_path', '/second');"
      "INSERT INTO kvs (id, key, value) VALUES (2, 'download_path', '/first');"
      "INSERT INTO kvs (id, key, value) VALUES (3, 'token', 'legacy-plain-token');"
      "CREATE TABLE records (id text, file_name text, PRIMARY KEY (id));"
      "INSERT INTO records VALUES ('r1', 'a.bin');");
  // Opened only now, so the migration meets tables that already hold rows.
  Open();
  auto row = settings_->Read(kDownloadPath);
  ASSERT_TRUE(row.has_value());
  // Row 5 was inserted before row 2, so insertion order would have given "/second".
  EXPECT_EQ(row->ID, 2);
  EXPECT_EQ(row->Value, "/first");  // lowest id wins
  auto token = settings_->Read(kToken);
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->Value, "legacy-plain-token");  // legacy plaintext read unchanged
  // The added file_size column is NULL in the old row, whose other values are kept.
  EXPECT_EQ(Sql(dir_ / "kk.db", "SELECT id, file_name, file_size FROM records"), "r1|a.bin|NULL\n");
  EXPECT_EQ(Sql(dir_ / "kk.db", "SELECT count(*) FROM kvs"), "3\n");

  // Writing updates the lowest-id row and leaves the other one alone.
  ASSERT_TRUE(settings_->Write(kDownloadPath, "/chosen").has_value());
  EXPECT_EQ(Sql(dir_ / "kk.db", "SELECT id, value FROM kvs WHERE key='download_path' ORDER BY id"),
            "2|/chosen\n5|/second\n");
  // The legacy credential is sealed at its next write.
  ASSERT_TRUE(settings_->Write(kToken, "new-token").has_value());
  // Looks up id 3, the legacy row's own id, so this also shows that the write updated that row and
  // did not insert another.
  const std::string stored = Sql(dir_ / "kk.db", "SELECT value FROM kvs WHERE id=3");
  EXPECT_TRUE(stored.starts_with("enc:v1:")) << stored;
  EXPECT_EQ(settings_->Read(kToken)->Value, "new-token");
}

TEST_F(SettingsTest, NotFoundIsToldApartAndWriteInsertsOnce) {
  Open();
  auto missing = settings_->Read(kDownloadPath);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(norvane::ErrorKind::kNotFound));
  EXPECT_EQ(missing.error().message, "record not found");

  ASSERT_TRUE(settings_->Write(kDownloadPath, "/a").has_value());
  ASSERT_TRUE(settings_->Write(kDownloadPath, "/b").has_value());
  // The first write inserts row 1; the second finds it and updates it, so a single row with "/b"
  // remains.
  EXPECT_EQ(Sql(dir_ / "kk.db", "SELECT id, key, value FROM kvs"), "1|download_path|/b\n");
}

TEST_F(SettingsTest, CredentialsAreSealedOnDiskAndOthersAreNot) {
  Open();
  const std::pair<std::string_view, bool> keys[] = {{kToken, true},
                                                    {kQuarkCookie, true},
                                                    {kUcCookie, true},
                                                    {kOneTwoThreeToken, true},
                                                    {kDownloadPath, false}};
  for (const auto& [key, sealed] : keys) {
    // The "=" and the non-ASCII character check that a value comes back byte for byte.
    const std::string plain = "secret-" + std::string(key) + "=值";
    ASSERT_TRUE(settings_->Write(key, plain).has_value());
    const std::string raw =
        Sql(dir_ / "kk.db", "SELECT value FROM kvs WHERE key='" + std::string(key) + "'");
    // Not finding the plain text must match the flag in both directions: a credential must be
    // hidden, while the download path must be readable in the raw row.
    EXPECT_EQ(raw.find(plain) == std::string::npos, sealed) << key << ": " << raw;
    EXPECT_EQ(settings_->Read(key)->Value, plain) << key;
  }
  struct stat st {};
  // The test never creates the key file; it exists by now because sealing the credentials needed a
  // key. The mask drops the file type bits and leaves the permissions, here read and write for the
  // owner only.
  ASSERT_EQ(::stat((dir_ / "config/corvel/master.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

TEST_F(SettingsTest, CredentialsSealedUnderAnotherKeyReadAsAbsentUntilWrittenAgain) {
  Open();
  const std::string_view credentials[] = {kToken, kQuarkCookie, kUcCookie, kOneTwoThreeToken};
  for (const auto key : credentials)
    ASSERT_TRUE(settings_->Write(key, "old-" + std::string(key)).has_value());
  ASSERT_TRUE(settings_->Write(kDownloadPath, "/dl").has_value());
  // Takes ids and keys but not values, so the same text can be compared again after the values
  // have been replaced.
  const std::string rows_before = Sql(dir_ / "kk.db", "SELECT id, key FROM kvs ORDER BY id");

  // The same database read under another user's key (another home folder,
  // a lost or replaced key file).
  testing::CapturedLog log;
  Protector other(dir_ / "other/master.key");
  Settings foreign(*db_, other);
  // The second round reads the same stored values again, which is what would show up as repeated
  // log records.
  for (int round = 0; round < 2; ++round) {
    for (const auto key : credentials) {
      auto r = foreign.Read(key);
      ASSERT_FALSE(r.has_value()) << key;
      EXPECT_TRUE(r.error().Is(norvane::ErrorKind::kNotFound)) << key << ": " << r.error().message;
    }
  }
  // The download path is not a credential, so it never reaches the Protector and any key will do.
  EXPECT_EQ(foreign.Read(kDownloadPath)->Value, "/dl");
  // Logged once per credential however often it is read, naming the key
  // but never the value; nothing in the file changed.
  const auto records = log.Records();
  // Four credentials read twice make 8 failed reads but only 4 records, because the stored value
  // reported for each key has not changed.
  ASSERT_EQ(records.size(), 4u) << log.Text();
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].level, log::Level::kWarn);
    // The first attribute is the key's name. The records follow the order of the array, since all
    // of them come from the first round.
    EXPECT_EQ(records[i].attrs.at(0).second, std::string(credentials[i]));
  }
  EXPECT_EQ(log.Text().find("old-"), std::string::npos) << log.Text();
  EXPECT_EQ(Sql(dir_ / "kk.db", "SELECT id, key FROM kvs ORDER BY id"), rows_before);

  // Logging in again replaces the row in place: one row, the new value.
  for (const auto key : credentials) {
    // Write looks the row up in the database without opening its old value, so an unreadable
    // credential does not stop it from being replaced.
    ASSERT_TRUE(foreign.Write(key, "new-" + std::string(key)).has_value());
    EXPECT_EQ(foreign.Read(key)->Value, "new-" + std::string(key));
  }
  EXPECT_EQ(Sql(dir_ / "kk.db", "SELECT id, key FROM kvs ORDER BY id"), rows_before);
}

TEST_F(SettingsTest, AKeyFileThatCannotBeMadeStaysAnError) {
  Open();
  // The row has to exist: without it Read would answer kNotFound from the database and never reach
  // the Protector.
  ASSERT_TRUE(settings_->Write(kToken, "t").has_value());
  // A plain file in the place of a parent folder blocks creation even for root, whom permission
  // bits would not stop.
  testing::WriteFile(dir_ / "blocked", "a file where the key folder should be");
  Protector broken(dir_ / "blocked/corvel/master.key");
  auto r = Settings(*db_, broken).Read(kToken);
  ASSERT_FALSE(r.has_value());
  // kIo must come through as it is; only a seal that does not open is turned into "not found".
  EXPECT_TRUE(r.error().Is(norvane::ErrorKind::kIo)) << r.error().message;
}

TEST_F(SettingsTest, ConcurrentReadersAndWritersAgree) {
  Open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // The writers store "c0" to "c7", so whichever value a reader meets has 2 characters. A
        // mixed or still sealed text would differ in length. Which thread's value is read is left
        // open, because Write's lookup and save are separate steps.
        EXPECT_TRUE(settings_->Write(kQuarkCookie, "c" + std::to_string(t)).has_value());
        auto r = settings_->Read(kQuarkCookie);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->Value.size(), 2u);
      }
    });
  }
  for (auto& th : threads) th.join();
}

TEST(DatabaseTest, FileThatIsNotADatabaseFailsToOpen) {
  testing::TempDir dir;
  // SQLite checks a file's header when it first reads it, so Open must read from the file to
  // notice that these bytes are no database.
  testing::WriteFile(dir / "kk.db", std::string(4096, 'x'));
  auto db = Database::Open(dir / "kk.db");
  ASSERT_FALSE(db.has_value());
  EXPECT_NE(db.error().message.find("not a database"), std::string::npos) << db.error().message;

  // SQLite creates a missing file but not a missing folder.
  auto none = Database::Open(dir / "missing/kk.db");
  EXPECT_FALSE(none.has_value());
}

}  // namespace
}  // namespace corvel::store
