/*
 * Keeps tables in an SQLite file: Open connects and switches to WAL, AutoMigrate creates missing
 * tables and columns, and FirstKV and SaveKV read and write rows of kvs, which must exist by then.
 * The methods that run after Open hold mu_ from a statement to the reading of its error text or
 * new row id, because both belong to the connection and another thread's call could replace them.
 */
#include "corvel/store/database.h"

#include <algorithm>

#include <sqlite3.h>

namespace corvel::store {
namespace {

using norvane::ErrorKind;
using norvane::Fail;

// Doubles a backtick inside the name so that it cannot end the quoted identifier: a`b becomes
// `a``b`.
std::string Quote(std::string_view ident) {
  std::string out = "`";
  for (char c : ident) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

// Reads the connection's latest error, so it has to be called straight after the failing call,
// with mu_ still held.
norvane::Error SqlError(sqlite3* db, std::string_view what) {
  return norvane::Error{ErrorKind::kIo, std::string(what) + ": " + sqlite3_errmsg(db)};
}

// Prepared statement that finalises itself.
class Stmt {
 public:
  Stmt(sqlite3* db, const std::string& sql) {
    rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr);
  }
  // Finalising null does nothing, so a failed prepare needs no special case.
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_ = nullptr;
  int rc_;
};

std::string ColumnText(sqlite3_stmt* s, int i) {
  // An SQL NULL becomes an empty string. The byte count is asked for after the text, so it fits
  // the UTF-8 form, and text with zero bytes inside keeps its full length.
  const unsigned char* t = sqlite3_column_text(s, i);
  return t ? std::string(reinterpret_cast<const char*>(t),
                         static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
           : std::string();
}

std::string CreateSql(const Table& t) {
  std::string sql = "CREATE TABLE " + Quote(t.name) + " (";
  std::vector<std::string> pk;
  bool inline_pk = false;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    const Column& c = t.columns[i];
    if (i) sql += ",";
    sql += Quote(c.name) + " " + c.type;
    // SQLite accepts AUTOINCREMENT only within the column's own PRIMARY KEY clause, and a table
    // can have just one primary key, so the clause at the end is then left out. For kvs the id
    // column becomes `id` integer PRIMARY KEY AUTOINCREMENT.
    if (c.auto_increment) {
      sql += " PRIMARY KEY AUTOINCREMENT";
      inline_pk = true;
    } else if (c.primary_key) {
      pk.push_back(Quote(c.name));
    }
  }
  if (!inline_pk && !pk.empty()) {
    sql += ",PRIMARY KEY (";
    for (std::size_t i = 0; i < pk.size(); ++i) sql += (i ? "," : "") + pk[i];
    sql += ")";
  }
  return sql + ")";
}

}  // namespace

// Built on the first call and shared afterwards. A column added here reaches existing files
// through AutoMigrate; a changed type or a removed column does not.
const std::vector<Table>& SettingsTables() {
  static const std::vector<Table> tables = {
      {"kvs", {{"id", "integer", true, true}, {"key", "text"}, {"value", "text"}}},
      {"records",
       {{"id", "text", true, false},
        {"file_name", "text"},
        {"file_size", "real"},
        {"progress", "real"},
        {"status", "text"},
        {"update_at", "datetime"}}},
  };
  return tables;
}

norvane::Result<std::unique_ptr<Database>> Database::Open(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails. It holds the error text and still
    // has to be closed, so the message is copied first; with a null handle only the code can be
    // described.
    std::string msg = "unable to open database file " + path + ": " +
                      (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return Fail(std::move(msg), ErrorKind::kIo);
  }
  // A statement that meets a lock retries for up to 5 s before it fails as busy.
  sqlite3_busy_timeout(db, 5000);
  // From here the object owns the handle, so the early returns below close it. ExecLocked may run
  // without mu_ because no other thread can reach the object yet.
  std::unique_ptr<Database> out(new Database(db));
  // Reading the schema is what reveals a file that is not a database.
  if (auto st = out->ExecLocked("SELECT count(*) FROM sqlite_master"); !st) {
    return Fail(path + ": " + st.error().message, ErrorKind::kIo);
  }
  if (auto st = out->ExecLocked("PRAGMA journal_mode=WAL"); !st) {
    return Fail(path + ": " + st.error().message, ErrorKind::kIo);
  }
  return out;
}

Database::Database(sqlite3* db) : db_(db) {}

Database::~Database() { sqlite3_close_v2(db_); }

// Takes no lock itself: the caller holds mu_ or, like Open, is the only user of the connection.
norvane::Status Database::ExecLocked(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return Fail(std::move(msg), ErrorKind::kIo);
  }
  return norvane::Ok();
}

// A table that does not exist gives an empty list and no error, which AutoMigrate takes as the
// sign to create it.
norvane::Result<std::vector<std::string>> Database::ColumnsOf(std::string_view table) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "SELECT name FROM pragma_table_info(?)");
  if (!s.ok()) return std::unexpected(SqlError(db_, "table info"));
  sqlite3_bind_text(s.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  std::vector<std::string> names;
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) names.push_back(ColumnText(s.get(), 0));
  if (rc != SQLITE_DONE) return std::unexpected(SqlError(db_, "table info"));
  return names;
}

// Each statement stands on its own, so a failure midway keeps the changes made before it; a later
// run skips those and goes on with the rest.
norvane::Status Database::AutoMigrate(const std::vector<Table>& tables) {
  for (const Table& t : tables) {
    auto existing = ColumnsOf(t.name);
    if (!existing) return std::unexpected(existing.error());
    // ColumnsOf locks mu_ itself, so the lock is taken only after it returned and is released
    // before the next table.
    std::lock_guard lock(mu_);
    if (existing->empty()) {
      if (auto st = ExecLocked(CreateSql(t)); !st) return st;
      continue;
    }
    for (const Column& c : t.columns) {
      if (std::find(existing->begin(), existing->end(), c.name) != existing->end()) continue;
      // Only the name and type are added, not the key flags. Existing rows hold NULL in the new
      // column, which ColumnText reads as an empty string.
      const std::string sql =
          "ALTER TABLE " + Quote(t.name) + " ADD COLUMN " + Quote(c.name) + " " + c.type;
      if (auto st = ExecLocked(sql); !st) return st;
    }
  }
  return norvane::Ok();
}

norvane::Result<model::KV> Database::FirstKV(std::string_view key) {
  std::lock_guard lock(mu_);
  // The table has no unique constraint on key, so duplicates are possible; the order makes the
  // lowest id win.
  Stmt s(db_, "SELECT `id`, `key`, `value` FROM `kvs` WHERE `key` = ? ORDER BY `id` LIMIT 1");
  if (!s.ok()) return std::unexpected(SqlError(db_, "read setting"));
  sqlite3_bind_text(s.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(s.get());
  // A missing key has its own error kind, so callers can tell it from a failed read.
  if (rc == SQLITE_DONE) return Fail(std::string(kRecordNotFound), ErrorKind::kNotFound);
  if (rc != SQLITE_ROW) return std::unexpected(SqlError(db_, "read setting"));
  return model::KV{sqlite3_column_int64(s.get(), 0), ColumnText(s.get(), 1),
                   ColumnText(s.get(), 2)};
}

norvane::Status Database::SaveKV(model::KV& kv) {
  std::lock_guard lock(mu_);
  // ID 0 marks a setting not stored yet, as automatic ids start at 1. An update whose id matches
  // no row changes nothing and still returns Ok.
  const bool insert = kv.ID == 0;
  Stmt s(db_, insert ? "INSERT INTO `kvs` (`key`,`value`) VALUES (?,?)"
                     : "UPDATE `kvs` SET `key`=?,`value`=? WHERE `id` = ?");
  if (!s.ok()) return std::unexpected(SqlError(db_, "save setting"));
  sqlite3_bind_text(s.get(), 1, kv.Key.data(), static_cast<int>(kv.Key.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(s.get(), 2, kv.Value.data(), static_cast<int>(kv.Value.size()),
                    SQLITE_TRANSIENT);
  if (!insert) sqlite3_bind_int64(s.get(), 3, kv.ID);
  if (sqlite3_step(s.get()) != SQLITE_DONE) return std::unexpected(SqlError(db_, "save setting"));
  // Read under the same lock as the insert, so it is this row's id; saving the same kv again then
  // updates the row.
  if (insert) kv.ID = sqlite3_last_insert_rowid(db_);
  return norvane::Ok();
}

}  // namespace corvel::store
