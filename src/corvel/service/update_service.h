// UpdateService: reads the release feed and tells whether a newer release
// carries a file for this platform. Versions are compared as plain text,
// byte by byte, after dropping one leading "v". Holds no state between
// checks; Check may run on any thread but one instance serves one check at a
// time (the fields are rewritten by each check).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvel/model/gitee_release.h"
#include "corvel/service/http_client.h"

namespace corvel::service {

// True when tag names a newer release than current.
bool IsNewerVersion(std::string_view tag, std::string_view current);

class UpdateService {
 public:
  UpdateService(HttpClient& http, std::string base_url, std::string platform_suffix);

  std::string CurrentVersion;
  std::string Owner;
  std::string Repo;

  // The first asset of a newer release whose name ends with the platform
  // suffix; none when the release is not newer or has no such file.
  [[nodiscard]] norvane::Result<std::optional<model::GiteeAsset>> CheckUpdate();

 private:
  HttpClient& http_;
  const std::string base_url_;
  const std::string suffix_;
};

}  // namespace corvel::service
