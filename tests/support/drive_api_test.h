// The set-up the bound-method tests of the drives share: a settings database
// and download folder in a temporary folder, a scripted HTTP client, a
// recording engine, and Services with every outside address refusing until
// a test points one at its script.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "corvel/api/services.h"
#include "corvel/initialize/init.h"
#include "corvel/model/response/response.h"
#include "norvane/rest/server.h"
#include "support/offline.h"
#include "support/recording_engine.h"
#include "support/scripted_http.h"
#include "support/temp_dir.h"

namespace corvel::testing {

class DriveApiTest : public ::testing::Test {
 protected:
  DriveApiTest() {
    EXPECT_TRUE(initialize::Init(state_, dir_ / "kk.db", dir_ / "key"));
    state_.download_folder.Set(Dl());
    s_.settings = state_.settings.get();
    s_.download_folder = &state_.download_folder;
    s_.http = &http_;
    s_.engine = &engine_;
    s_.endpoints = OfflineEndpoints();
  }
  // Init started the engine; nothing here uses it, but it must not outlive
  // the folder.
  ~DriveApiTest() override { EXPECT_TRUE(norvane::rest::CloseServer()); }

  std::string Dl() const { return dir_ / "dl"; }
  static std::string Dump(const response::Response& r) { return response::Dump(r); }

  // Runs one statement on the settings database; the first column of the
  // first row as text ("" when there is none).
  std::string Sql(const std::string& statement) {
    sqlite3* db = nullptr;
    sqlite3_open((dir_ / "kk.db").c_str(), &db);
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, statement.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  // Settings rows stored under key.
  int Rows(const std::string& key) {
    return std::stoi(Sql("SELECT COUNT(*) FROM kvs WHERE key = '" + key + "'"));
  }

  TempDir dir_;
  initialize::State state_;
  ScriptedHttp http_;
  RecordingEngine engine_;
  api::Services s_;
};

}  // namespace corvel::testing
