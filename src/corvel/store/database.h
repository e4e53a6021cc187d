// Database: the settings database "kk.db" over SQLite.
//
// A small mapper of our own: it creates or extends the two tables the
// application declares ("kvs" and "records"), reads the first settings row of
// a key in id order and saves a row (insert when it has no id yet, otherwise
// update). One connection, serialised by mu_, shared by every thread; WAL
// journal and a busy timeout keep a second reader from failing.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "corvel/model/kv.h"
#include "norvane/base/error.h"

struct sqlite3;

namespace corvel::store {

// The text of the not-found error; callers tell it apart by ErrorKind.
inline constexpr std::string_view kRecordNotFound = "record not found";

struct Column {
  std::string name;
  std::string type;  // SQLite declared type: "integer", "text", "real", "datetime"
  bool primary_key = false;
  bool auto_increment = false;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
};

// The tables of the settings database, as earlier files already have them.
const std::vector<Table>& SettingsTables();

class Database {
 public:
  // Opens (creating when missing) and checks that the file is a database.
  [[nodiscard]] static norvane::Result<std::unique_ptr<Database>> Open(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Creates missing tables and adds missing columns; existing rows stay.
  [[nodiscard]] norvane::Status AutoMigrate(const std::vector<Table>& tables);

  // First "kvs" row whose key equals key, lowest id first; kNotFound when none.
  [[nodiscard]] norvane::Result<model::KV> FirstKV(std::string_view key);
  // Inserts kv when kv.ID is 0 (and sets it), otherwise updates that row.
  [[nodiscard]] norvane::Status SaveKV(model::KV& kv);

  // Column names of a table in declaration order (empty when missing).
  [[nodiscard]] norvane::Result<std::vector<std::string>> ColumnsOf(std::string_view table);

 private:
  explicit Database(sqlite3* db);
  norvane::Status ExecLocked(const std::string& sql);

  std::mutex mu_;  // guards db_ and every statement run on it
  sqlite3* db_;
};

}  // namespace corvel::store
