// GiteeRelease / GiteeAsset: the members of the release feed's latest-release
// record that the update check reads, decoded with the JSON codec: unknown
// keys are ignored; a missing or null member is empty; a member of the wrong
// JSON type is an error naming it.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "norvane/base/json_codec.h"

namespace corvel::model {

struct GiteeAsset {
  std::string BrowserDownloadURL;
  std::string Name;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("browser_download_url", &GiteeAsset::BrowserDownloadURL),
                      Field("name", &GiteeAsset::Name)};
  }
};

struct GiteeRelease {
  std::string TagName;
  std::string Name;
  std::string Body;
  std::string CreatedAt;
  std::vector<GiteeAsset> Assets;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("tag_name", &GiteeRelease::TagName), Field("name", &GiteeRelease::Name),
                      Field("body", &GiteeRelease::Body),
                      Field("created_at", &GiteeRelease::CreatedAt),
                      Field("assets", &GiteeRelease::Assets)};
  }
};

}  // namespace corvel::model
