/*
 * Asks the update service for a release and answers with its download link; a failed check passes
 * on its message, and no release or no link gives an empty one.
 */
#include "corvel/api/update_api.h"

#include "corvel/version.h"

namespace corvel::api {

UpdateApi::UpdateApi(const Services& s)
    : service_(*s.http, s.endpoints.GiteeUrl,
               s.platform_suffix ? s.platform_suffix : kPlatformSuffix) {}

response::Response UpdateApi::CheckUpdate() {
  std::lock_guard lock(mu_);
  auto asset = service_.CheckUpdate();
  if (!asset) return response::FailWithMessage(asset.error().message);
  if (*asset && !(*asset)->BrowserDownloadURL.empty()) {
    return response::OkWithData((*asset)->BrowserDownloadURL);
  }
  return response::FailWithMessage("");
}

}  // namespace corvel::api
