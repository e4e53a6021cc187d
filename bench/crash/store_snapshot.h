// StoreSnapshot: what the data folder holds while no process runs, read with
// the application's own store code: every task of "norvane.db" (unsealed
// with the user's key) with the byte ranges its saved chunk list records as
// written, and whether "kk.db" passes SQLite's integrity check. Taken right
// after a kill -9 it is exactly the state the restarted process resumes
// from. A plain value; not shared between threads.
#pragma once

#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>

#include "crash/byte_ranges.h"
#include "norvane/storage/bolt_storage.h"
#include "norvane/util/protector.h"

namespace corvel::bench {

struct StoredTask {
  std::string id;
  std::string url;
  std::string status;
  std::string name;        // the target's file name in the options ("" before the first start)
  bool has_state = false;  // a chunk list was saved
  ByteRanges saved;        // [Begin, Begin + Downloaded) of every saved chunk
};

struct StoreSnapshot {
  std::map<std::string, StoredTask> tasks;  // by task ID
  std::string error;                        // "" when both stores read cleanly

  static StoreSnapshot Read(const std::string& data_dir, const std::string& key_file) {
    StoreSnapshot s;
    s.ReadEngineStore(data_dir, key_file);
    if (s.error.empty()) s.CheckSettings(data_dir + "/kk.db");
    return s;
  }

 private:
  void ReadEngineStore(const std::string& dir, const std::string& key_file) {
    namespace st = norvane::storage;
    st::BoltStorage::Options options;
    options.protector = std::make_shared<norvane::util::Protector>(key_file);
    auto store = st::BoltStorage::Open(dir, options);
    if (!store) {
      error = "norvane.db does not open: " + store.error().message;
      return;
    }
    // Opening a bucket goes through Setup; the engine made all five at its
    // first start, so this finds them and writes nothing.
    if (auto su =
            (*store)->Setup({std::string(st::kBucketTask), std::string(st::kBucketSave),
                             std::string(st::kBucketConfig), std::string(st::kBucketExtension),
                             std::string(st::kBucketExtensionStorage)});
        !su) {
      error = "norvane.db buckets: " + su.error().message;
      return;
    }
    auto unreadable = [&](std::string_view key, const norvane::Error& e) {
      error += "norvane.db entry " + std::string(key) + " unreadable: " + e.message + "; ";
    };
    auto st1 = (*store)->Visit(
        st::kBucketTask,
        [&](std::string_view key, const norvane::json::Json& v) {
          StoredTask t;
          t.id = std::string(key);
          const auto& meta = v.value("meta", norvane::json::Json::object());
          if (meta.is_object()) {
            const auto& req = meta.value("req", norvane::json::Json::object());
            const auto& opts = meta.value("opts", norvane::json::Json::object());
            if (req.is_object()) t.url = req.value("url", "");
            if (opts.is_object()) t.name = opts.value("name", "");
          }
          if (v.contains("status") && v["status"].is_string()) t.status = v["status"];
          tasks[t.id] = std::move(t);
          return norvane::Ok();
        },
        unreadable);
    if (!st1) error += "norvane.db task bucket: " + st1.error().message + "; ";
    auto st2 = (*store)->Visit(
        st::kBucketSave,
        [&](std::string_view key, const norvane::json::Json& v) {
          auto it = tasks.find(std::string(key));
          if (it == tasks.end()) return norvane::Ok();  // state of a task being deleted
          const auto& chunks = v.value("Chunks", norvane::json::Json::array());
          if (!chunks.is_array()) return norvane::Ok();
          it->second.has_state = !chunks.empty();
          for (const auto& c : chunks) {
            const std::int64_t begin = c.value("Begin", std::int64_t{0});
            it->second.saved.Add(begin, begin + c.value("Downloaded", std::int64_t{0}));
          }
          return norvane::Ok();
        },
        unreadable);
    if (!st2) error += "norvane.db save bucket: " + st2.error().message + "; ";
    if (auto c = (*store)->Close(); !c) error += "norvane.db close: " + c.error().message;
  }

  void CheckSettings(const std::string& path) {
    sqlite3* db = nullptr;
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> hold(nullptr, &sqlite3_close);
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      error = "kk.db does not open: " + std::string(db ? sqlite3_errmsg(db) : "no memory");
      sqlite3_close(db);
      return;
    }
    hold.reset(db);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) != SQLITE_OK) {
      error = "kk.db: " + std::string(sqlite3_errmsg(db));
      return;
    }
    std::string verdict;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      verdict += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    if (verdict != "ok") error = "kk.db integrity check: " + verdict;
  }
};

}  // namespace corvel::bench
