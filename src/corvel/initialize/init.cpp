/*
 * Brings State up in order of dependency: database, tables, protector, settings, then the download
 * folder and the engine, which shares the protector with the settings. A failed table migration or
 * an unreadable folder setting is logged and does not fail start-up, while a failed open or engine
 * build is returned to the caller.
 */
#include "corvel/initialize/init.h"

#include <filesystem>

#include "corvel/log/logger.h"
#include "corvel/store/local_folders.h"
#include "norvane/rest/server.h"

namespace corvel::initialize {

norvane::Result<std::string> ReadDownloadFolder(store::Settings& settings) {
  auto row = settings.Read(store::kDownloadPath);
  if (row) return row->Value;
  // Only a missing row counts as never chosen; any other error is passed on, so an unreadable
  // setting is not mistaken for the default.
  if (row.error().Is(norvane::ErrorKind::kNotFound)) return std::string("./");
  return std::unexpected(row.error());
}

norvane::Status Init(State& state, const std::string& db_path, const std::string& key_file) {
  auto db = store::Database::Open(db_path);
  if (!db) {
    log::Error("连接数据库失败：", {{"errors", db.error().message}});
    return std::unexpected(db.error());
  }
  state.db = std::move(*db);
  if (auto st = state.db->AutoMigrate(store::SettingsTables()); !st) {
    log::Error("自动创建表结构失败", {{"errors", st.error().message}});
  }
  state.protector = std::make_shared<store::Protector>(key_file);
  state.settings = std::make_unique<store::Settings>(*state.db, *state.protector);
  // The engine's store lives beside the settings database.
  const auto dir = std::filesystem::path(db_path).parent_path();
  // A bare "kk.db" has an empty parent path and gives "./", while "data/kk.db" gives "data".
  return InitDownloader(state, dir.empty() ? "./" : dir.string());
}

norvane::Status InitDownloader(State& state, const std::string& storage_dir) {
  auto folder = ReadDownloadFolder(*state.settings);
  if (!folder) {
    log::Error("下载器初始化失败", {{"error", folder.error().message}});
    return norvane::Ok();
  }
  state.download_folder.Set(std::move(*folder));

  norvane::rest::StartConfig cfg;
  cfg.Storage = std::string(norvane::rest::kStorageBolt);
  cfg.StorageDir = storage_dir;
  cfg.Protector = state.protector;
  if (auto st = norvane::rest::BuildServer(cfg); !st) return st;
  if (auto st = FillFirstLoadSettings(HomeFolder()); !st) return st;
  state.downloader_ready = true;
  return norvane::Ok();
}

norvane::Status FillFirstLoadSettings(const std::string& home) {
  auto engine = norvane::rest::Engine();
  if (!engine) return norvane::Ok();
  auto cfg = engine->GetConfig();
  // A folder already configured is kept, and without a known home there is nothing to build the
  // path from.
  if (!cfg.FirstLoad || !cfg.DownloadDir.empty() || home.empty()) return norvane::Ok();
  cfg.DownloadDir = (std::filesystem::path(home) / "Downloads").string();
  return engine->PutConfig(std::move(cfg));
}

std::string HomeFolder() { return store::HomeFolder(); }

}  // namespace corvel::initialize
