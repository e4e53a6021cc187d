// The application's shortcuts over the engine's extension catalogue, for the
// extensions page. Stateless: each call asks the process's engine (an
// engine that is not running is an error) and relies on its locking.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "norvane/extension/extension.h"

namespace norvane::downloader {

[[nodiscard]] Result<std::vector<extension::Extension>> ExtensionList();
// An absolute path is a folder, installed from there (in place when
// devMode); anything else is a Git address (devMode does not apply).
[[nodiscard]] Result<extension::Extension> ExtensionInstall(const std::string& source,
                                                            bool devMode);
// The newer version text, or "".
[[nodiscard]] Result<std::string> ExtensionUpgradeCheck(const std::string& identity);
[[nodiscard]] Status ExtensionUpgrade(const std::string& identity);
[[nodiscard]] Status ExtensionSwitch(const std::string& identity, bool enabled);
[[nodiscard]] Status ExtensionDelete(const std::string& identity);
[[nodiscard]] Status ExtensionUpdateSettings(const std::string& identity,
                                             const std::map<std::string, json::Json>& values);

}  // namespace norvane::downloader
