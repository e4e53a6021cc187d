// The engine's extension operations, handed to its catalogue.
#include "norvane/download/downloader.h"

namespace norvane::download {

// Forwards each call with its arguments unchanged to extensions_ and returns the answer as it
// came, so errors reach the caller without being logged or translated here. No engine or task lock
// is taken in these methods, and extensions_ must be set before the first call.
Result<extension::Extension> Downloader::InstallExtensionByGit(const std::string& address) {
  return extensions_->InstallExtensionByGit(address);
}

Result<extension::Extension> Downloader::InstallExtensionByFolder(const std::string& folder,
                                                                  bool devMode) {
  return extensions_->InstallExtensionByFolder(folder, devMode);
}

Result<std::string> Downloader::UpgradeCheckExtension(const std::string& identity) {
  return extensions_->UpgradeCheckExtension(identity);
}

Status Downloader::UpgradeExtension(const std::string& identity) {
  return extensions_->UpgradeExtension(identity);
}

// The values go on as given: no key or type is checked at this level.
Status Downloader::UpdateExtensionSettings(const std::string& identity,
                                           const std::map<std::string, json::Json>& values) {
  return extensions_->UpdateExtensionSettings(identity, values);
}

// The caller passes the state it wants, not a request to flip the current one.
Status Downloader::SwitchExtension(const std::string& identity, bool enabled) {
  return extensions_->SwitchExtension(identity, enabled);
}

Status Downloader::DeleteExtension(const std::string& identity) {
  return extensions_->DeleteExtension(identity);
}

// Returned by value with no Result around it, so a caller cannot tell a failure from an empty
// list.
std::vector<extension::Extension> Downloader::GetExtensions() {
  return extensions_->GetExtensions();
}

Result<extension::Extension> Downloader::GetExtension(const std::string& identity) {
  return extensions_->GetExtension(identity);
}

std::string Downloader::ExtensionPath(const extension::Extension& ext) const {
  return extensions_->ExtensionPath(ext);
}

}  // namespace norvane::download
