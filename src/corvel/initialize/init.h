// Start-up of the application's state: the settings database, its tables and
// the current download folder. The engine joins here once it exists.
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
  std::unique_ptr<store::Protector> protector;
  std::unique_ptr<store::Settings> settings;
  store::DownloadFolder download_folder;
  bool downloader_ready = false;  // false when the folder setting was unreadable
};

// Opens "kk.db" (relative to the working directory), creates or extends its
// tables and reads the download folder. Logs each failure with the texts the
// log readers know. Fails only when the database cannot be opened.
[[nodiscard]] norvane::Status Init(State& state, const std::string& db_path,
                                   const std::string& key_file);

// "download_path", or "./" when it was never chosen.
[[nodiscard]] norvane::Result<std::string> ReadDownloadFolder(store::Settings& settings);

}  // namespace corvel::initialize
