// Manager: the engine's extension catalogue. It installs extensions from a
// folder (copied into "extensions"/identity, or used in place in
// development mode) or from a Git repository (cloned shallow into
// ".extensions"/name and removed after use), upgrades them, changes their
// settings, enables, disables and deletes them, and keeps the installed
// list in the store's bucket "extension".
//
// A change is all or nothing: an install copies into a staging folder and
// moves it into place only when the record is stored, so bad input leaves
// the list, the store and every installed folder as they were.
//
// Threads: every method is safe from any thread. Locks, in the only order
// they may nest: gitLock_ (serialises Git fetches, which share the clone
// folders), then writeLock_ (serialises changes, so the store, the folders
// and the list change in step), then lock_ (guards list_). Records are
// never changed in place: a change publishes a new record, so a reader's
// snapshot stays whole while the list changes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "norvane/extension/extension.h"
#include "norvane/storage/storage.h"

namespace norvane::extension {

using ExtensionPtr = std::shared_ptr<const Extension>;

struct ManagerConfig {
  std::shared_ptr<storage::Storage> Storage;
  // The engine's storage folder ("" for the working folder).
  std::string StorageDir;
  // The engine's proxy URL at the time of a clone; none for direct.
  std::function<std::optional<std::string>()> Proxy;
  // Longest time a clone may take before git is killed.
  std::chrono::milliseconds GitTimeout{std::chrono::minutes(2)};
};

class Manager {
 public:
  explicit Manager(ManagerConfig cfg);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Replaces the list with the store's records, oldest install first. A
  // record that cannot be read goes to unreadable and is left in the store.
  [[nodiscard]] Status Load(const storage::Storage::Unreadable& unreadable);
  // Forgets the list (the store is cleared by its owner).
  void Clear();

  [[nodiscard]] Result<Extension> InstallExtensionByGit(const std::string& address);
  [[nodiscard]] Result<Extension> InstallExtensionByFolder(const std::string& folder, bool devMode);
  // The fetched version when it differs from the installed one, else "".
  [[nodiscard]] Result<std::string> UpgradeCheckExtension(const std::string& identity);
  [[nodiscard]] Status UpgradeExtension(const std::string& identity);
  // Sets the named settings, each converted to its setting's type. A value
  // that does not convert fails the whole call and changes nothing; null
  // clears a setting; unknown names are ignored.
  [[nodiscard]] Status UpdateExtensionSettings(const std::string& identity,
                                               const std::map<std::string, json::Json>& values);
  [[nodiscard]] Status SwitchExtension(const std::string& identity, bool enabled);
  // Removes the installed copy (never a development folder), the record and
  // the extension's own data.
  [[nodiscard]] Status DeleteExtension(const std::string& identity);
  std::vector<Extension> GetExtensions();
  [[nodiscard]] Result<Extension> GetExtension(const std::string& identity);
  // DevPath in development mode, else StorageDir/extensions/identity.
  std::string ExtensionPath(const Extension& ext) const;

  // The installed records as they are now, in install order (for the hooks).
  std::vector<ExtensionPtr> Snapshot();

 private:
  using Handler = std::function<Status(const std::filesystem::path& folder)>;
  // Clones the address's repository and calls handler with the extension's
  // folder in the clone; the clone is removed afterwards whatever happened.
  Status fetchExtensionByGit(const std::string& address, const Handler& handler);
  ExtensionPtr find(const std::string& identity);
  // Stores rec and puts it into the list (appended when new); writeLock_ held.
  Status publish(Extension rec);
  // Runs change on a copy of the installed record and publishes it.
  Status modify(const std::string& identity, const std::function<Status(Extension&)>& change);
  std::filesystem::path extensionsDir() const;

  ManagerConfig cfg_;
  std::mutex gitLock_;
  std::mutex writeLock_;
  std::mutex lock_;
  std::vector<ExtensionPtr> list_;  // guarded by lock_
};

}  // namespace norvane::extension
