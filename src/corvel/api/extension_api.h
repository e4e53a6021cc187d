// ExtensionApi: the extensions page's view of the engine's extension
// catalogue — list, install from a folder or a Git address, upgrade check
// and upgrade, enable or disable, delete and settings. Flags travel as the
// texts "true" and "false". Stateless; safe from any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "corvel/model/response/response.h"

namespace corvel::api {

class ExtensionApi {
 public:
  // data: the installed records as stored, [] when there are none.
  response::Response ExtensionList();
  // data: the installed record.
  response::Response ExtensionInstall(const std::string& source, const std::string& devMode);
  // data: the newer version, or "".
  response::Response ExtensionUpgradeCheck(const std::string& identity);
  response::Response ExtensionUpgrade(const std::string& identity);
  response::Response ExtensionSwitch(const std::string& identity, const std::string& enabled);
  response::Response ExtensionDelete(const std::string& identity);
  // settings: setting name → value.
  response::Response ExtensionUpdateSettings(const std::string& identity,
                                             const nlohmann::json& settings);
};

}  // namespace corvel::api
