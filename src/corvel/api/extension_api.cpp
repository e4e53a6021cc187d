/*
 * Passes the extensions page's calls to the engine and turns the results into response envelopes.
 * Text flags are parsed before the engine is reached, so a bad flag changes nothing there. An
 * engine failure keeps its own message, while success carries encoded records, a version text or
 * null data. Nothing is kept between calls, so a list reflects what the engine holds at that
 * moment.
 */
#include "corvel/api/extension_api.h"

#include <optional>

#include "norvane/downloader/extension.h"

namespace corvel::api {
namespace {

namespace nv = norvane;

response::Response Answer(const nv::Status& st) {
  if (!st) return response::FailWithMessage(st.error().message);
  return response::OkWithData(nullptr);
}

// "true" or "false"; an empty text (a null argument) is "false".
std::optional<bool> Flag(const std::string& text) {
  // The match is exact: "yes" or "True" gives nullopt, which the callers answer with BadFlag
  // instead of taking it for false.
  if (text == "true") return true;
  if (text == "false" || text.empty()) return false;
  return std::nullopt;
}

response::Response BadFlag(const std::string& name) {
  return response::FailWithMessage("参数错误：" + name + " 应为 \"true\" 或 \"false\"");
}

}  // namespace

response::Response ExtensionApi::ExtensionList() {
  auto list = nv::downloader::ExtensionList();
  if (!list) return response::FailWithMessage(list.error().message);
  auto data = nlohmann::ordered_json::array();
  for (const auto& e : *list) data.push_back(nv::json::Encode(e));
  return response::OkWithData(std::move(data));
}

response::Response ExtensionApi::ExtensionInstall(const std::string& source,
                                                  const std::string& devMode) {
  const auto dev = Flag(devMode);
  // This tests whether the text was readable, not the flag itself: "false" gives an optional that
  // holds false and passes.
  if (!dev) return BadFlag("devMode");
  if (source.empty()) return response::FailWithMessage("参数错误：请填写扩展的文件夹或 Git 地址");
  auto rec = nv::downloader::ExtensionInstall(source, *dev);
  if (!rec) return response::FailWithMessage(rec.error().message);
  return response::OkWithData(nv::json::Encode(*rec));
}

response::Response ExtensionApi::ExtensionUpgradeCheck(const std::string& identity) {
  auto version = nv::downloader::ExtensionUpgradeCheck(identity);
  if (!version) return response::FailWithMessage(version.error().message);
  return response::OkWithData(*version);
}

response::Response ExtensionApi::ExtensionUpgrade(const std::string& identity) {
  return Answer(nv::downloader::ExtensionUpgrade(identity));
}

response::Response ExtensionApi::ExtensionSwitch(const std::string& identity,
                                                 const std::string& enabled) {
  const auto on = Flag(enabled);
  if (!on) return BadFlag("enabled");
  return Answer(nv::downloader::ExtensionSwitch(identity, *on));
}

response::Response ExtensionApi::ExtensionDelete(const std::string& identity) {
  return Answer(nv::downloader::ExtensionDelete(identity));
}

response::Response ExtensionApi::ExtensionUpdateSettings(const std::string& identity,
                                                         const nlohmann::json& settings) {
  std::map<std::string, nv::json::Json> values;
  // The JSON type of a value is kept here, so a number typed as the text "12" reaches the engine
  // as text.
  for (const auto& [name, value] : settings.items()) values[name] = nv::json::Json(value);
  return Answer(nv::downloader::ExtensionUpdateSettings(identity, values));
}

}  // namespace corvel::api
