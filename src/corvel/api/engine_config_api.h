// EngineConfigApi: the engine's settings on the settings page — running
// tasks, HTTP connections, seeding, proxy and the global download limit.
// Reading never sends the proxy password back; storing checks every value
// first, so a refused call changes nothing. Calls are serialised, so two
// pages storing at once cannot lose each other's changes.
#pragma once

#include <mutex>

#include <nlohmann/json.hpp>

#include "corvel/model/response/response.h"

namespace corvel::api {

class EngineConfigApi {
 public:
  // data: the stored record (keys of the engine's settings).
  response::Response EngineConfigGet();
  // config: a JSON object of the keys to change; data null.
  response::Response EngineConfigPut(const nlohmann::json& config);

 private:
  std::mutex mu_;  // guards the read-check-store of EngineConfigPut
};

}  // namespace corvel::api
