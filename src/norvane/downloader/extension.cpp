/*
 * Passes the extension page's requests to the running engine. Each function first calls Running,
 * returns its error if there is no engine, and otherwise returns the engine's own answer
 * unchanged. ExtensionInstall alone makes a choice, between a local folder and a Git address.
 */
#include "norvane/downloader/extension.h"

#include <filesystem>

#include "norvane/rest/server.h"

namespace norvane::downloader {
namespace {

// Turns a null engine into an error the callers can hand on. The shared pointer in the result
// keeps the engine alive for as long as the caller holds it.
Result<std::shared_ptr<download::Downloader>> Running() {
  auto engine = rest::Engine();
  if (!engine) return Fail("下载器未启动", ErrorKind::kUnavailable);
  return engine;
}

}  // namespace

Result<std::vector<extension::Extension>> ExtensionList() {
  auto engine = Running();
  if (!engine) return std::unexpected(engine.error());
  // The star unwraps the Result and the arrow then follows the shared pointer, so the error check
  // above must come first.
  return (*engine)->GetExtensions();
}

Result<extension::Extension> ExtensionInstall(const std::string& source, bool devMode) {
  auto engine = Running();
  if (!engine) return std::unexpected(engine.error());
  const std::filesystem::path p(source);
  // With an error code passed in, is_directory answers false instead of throwing, so a path that
  // can't be examined also ends as "folder not found".
  std::error_code ec;
  // What counts as absolute depends on the platform: "/ext" is absolute on Linux, but on Windows
  // it lacks a drive and would go to the Git branch, as a relative path like "exts/my" does
  // everywhere.
  if (p.is_absolute()) {
    // A local path is never taken for a Git address.
    if (!std::filesystem::is_directory(p, ec)) {
      return Fail("folder not found: " + source, ErrorKind::kNotFound);
    }
    return (*engine)->InstallExtensionByFolder(source, devMode);
  }
  return (*engine)->InstallExtensionByGit(source);
}

Result<std::string> ExtensionUpgradeCheck(const std::string& identity) {
  auto engine = Running();
  if (!engine) return std::unexpected(engine.error());
  return (*engine)->UpgradeCheckExtension(identity);
}

Status ExtensionUpgrade(const std::string& identity) {
  auto engine = Running();
  if (!engine) return std::unexpected(engine.error());
  return (*engine)->UpgradeExtension(identity);
}

Status ExtensionSwitch(const std::string& identity, bool enabled) {
  auto engine = Running();
  if (!engine) return std::unexpected(engine.error());
  return (*engine)->SwitchExtension(identity, enabled);
}

Status ExtensionDelete(const std::string& identity) {
  auto engine = Running();
  if (!engine) return std::unexpected(engine.error());
  return (*engine)->DeleteExtension(identity);
}

Status ExtensionUpdateSettings(const std::string& identity,
                               const std::map<std::string, json::Json>& values) {
  auto engine = Running();
  if (!engine) return std::unexpected(engine.error());
  // The map goes on as given; neither its keys nor its values are checked here.
  return (*engine)->UpdateExtensionSettings(identity, values);
}

}  // namespace norvane::downloader
