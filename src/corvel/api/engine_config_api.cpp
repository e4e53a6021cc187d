/*
 * Reads and changes the engine's stored settings. The engine's record stays the single copy: each
 * call fetches it anew, and EngineSettings shapes it for display or merges changes into it.
 */
#include "corvel/api/engine_config_api.h"

#include "corvel/service/engine_settings.h"
#include "norvane/downloader/downloader.h"

namespace corvel::api {

response::Response EngineConfigApi::EngineConfigGet() {
  auto cfg = norvane::downloader::GetConfig();
  if (!cfg) return response::FailWithMessage("读取下载设置失败：" + cfg.error().message);
  return response::OkWithData(service::EngineSettings::View(*cfg));
}

response::Response EngineConfigApi::EngineConfigPut(const nlohmann::json& config) {
  // Taken before the read. Otherwise one call changing the proxy and another the limit could start
  // from the same record, and the later store would undo the earlier.
  std::lock_guard lock(mu_);
  auto stored = norvane::downloader::GetConfig();
  if (!stored) return response::FailWithMessage("读取下载设置失败：" + stored.error().message);
  auto next = service::EngineSettings::Apply(*stored, config);
  if (!next) return response::FailWithMessage(next.error().message);
  if (auto st = norvane::downloader::PutConfig(std::move(*next)); !st) {
    return response::FailWithMessage("保存下载设置失败：" + st.error().message);
  }
  return response::OkWithData(nullptr);
}

}  // namespace corvel::api
