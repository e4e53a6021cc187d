/*
 * Asks the release feed for the latest release and turns the reply into an error, an empty
 * optional or the asset to fetch. The three public fields are set before the request goes out, so
 * they hold their values even when the check fails.
 */
#include "corvel/service/update_service.h"

#include "corvel/version.h"

namespace corvel::service {

bool IsNewerVersion(std::string_view tag, std::string_view current) {
  if (tag.starts_with('v')) tag.remove_prefix(1);
  if (current.starts_with('v')) current.remove_prefix(1);
  return tag > current;
}

UpdateService::UpdateService(HttpClient& http, std::string base_url, std::string platform_suffix)
    : http_(http), base_url_(std::move(base_url)), suffix_(std::move(platform_suffix)) {}

norvane::Result<std::optional<model::GiteeAsset>> UpdateService::CheckUpdate() {
  Owner = "brennick";
  Repo = "quillmark";
  CurrentVersion = kVersion;

  HttpRequest req;
  req.Url = base_url_ + "/api/v5/repos/" + Owner + "/" + Repo + "/releases/latest";
  auto reply = http_.Do(req);
  if (!reply)
    return norvane::Fail("检查更新失败: " + reply.error().message, norvane::ErrorKind::kIo);
  // Judged before the body is parsed, so a 404 whose body is "{}" is reported by its status code.
  if (reply->Status != 200) {
    return norvane::Fail("获取更新信息失败，状态码: " + std::to_string(reply->Status));
  }
  auto release = norvane::json::FromText<model::GiteeRelease>(reply->Body);
  if (!release) return std::unexpected(release.error());

  // Equal versions stop here too: "v1.3.7" and "1.3.7" are the same text once the "v" is gone.
  if (!IsNewerVersion(release->TagName, CurrentVersion)) return std::nullopt;
  for (const auto& asset : release->Assets) {
    if (asset.Name.ends_with(suffix_)) return asset;
  }
  return std::nullopt;
}

}  // namespace corvel::service
