// GiteeRelease / GiteeAsset: the members of the release feed's latest-release
// record that the update check reads. Unknown keys are ignored; a missing or
// null member is empty; a member of the wrong JSON type is an error.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "norvane/base/error.h"

namespace corvel::model {

struct GiteeAsset {
  std::string BrowserDownloadURL;  // "browser_download_url"
  std::string Name;                // "name"
};

struct GiteeRelease {
  std::string TagName;    // "tag_name"
  std::string Name;       // "name"
  std::string Body;       // "body"
  std::string CreatedAt;  // "created_at"
  std::vector<GiteeAsset> Assets;  // "assets"
};

[[nodiscard]] norvane::Result<GiteeRelease> DecodeGiteeRelease(const nlohmann::json& j);

}  // namespace corvel::model
