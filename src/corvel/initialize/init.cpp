#include "corvel/initialize/init.h"

#include "corvel/log/logger.h"

namespace corvel::initialize {

norvane::Result<std::string> ReadDownloadFolder(store::Settings& settings) {
  auto row = settings.Read(store::kDownloadPath);
  if (row) return row->Value;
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
  state.protector = std::make_unique<store::Protector>(key_file);
  state.settings = std::make_unique<store::Settings>(*state.db, *state.protector);

  auto folder = ReadDownloadFolder(*state.settings);
  if (!folder) {
    log::Error("下载器初始化失败", {{"error", folder.error().message}});
    return norvane::Ok();
  }
  state.download_folder.Set(std::move(*folder));
  state.downloader_ready = true;
  return norvane::Ok();
}

}  // namespace corvel::initialize
