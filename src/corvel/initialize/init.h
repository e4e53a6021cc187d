// Start-up of the application's state: the settings database, its tables,
// the current download folder and the download engine.
#pragma once

#include <memory>
#include <string>

#include "corvel/store/database.h"
#include "corvel/store/download_folder.h"
#include "corvel/store/protector.h"
#include "corvel/store/settings.h"
#include "norvane/base/error.h"

namespace corvel::initialize {

// The process-wide singletons made during start-up. Written by Init before
// the first bound call, only read afterwards.
struct State {
  std::unique_ptr<store::Database> db;
  std::shared_ptr<store::Protector> protector;
  std::unique_ptr<store::Settings> settings;
  store::DownloadFolder download_folder;
  bool downloader_ready = false;  // false when the folder setting was unreadable
};

// Opens "kk.db" (relative to the working directory), creates or extends its
// tables, then runs InitDownloader. Logs each failure with the texts the log
// readers know. Fails when the database cannot be opened or the engine
// cannot be built (both end the process).
[[nodiscard]] norvane::Status Init(State& state, const std::string& db_path,
                                   const std::string& key_file);

// Reads the download folder and starts the engine with its store and logs
// in storage_dir. An unreadable folder setting is logged and leaves the
// engine stopped (success); a failing engine is returned.
[[nodiscard]] norvane::Status InitDownloader(State& state, const std::string& storage_dir);

// On the engine's first start: its default folder becomes the home folder's
// "Downloads" and the settings are stored. Later starts change nothing.
[[nodiscard]] norvane::Status FillFirstLoadSettings(const std::string& home);

// The user's home folder (store::HomeFolder).
std::string HomeFolder();

// "download_path", or "./" when it was never chosen.
[[nodiscard]] norvane::Result<std::string> ReadDownloadFolder(store::Settings& settings);

}  // namespace corvel::initialize
