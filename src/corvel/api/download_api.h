// DownloadApi: the download-folder setting, shown and chosen by the user.
#pragma once

#include "corvel/api/services.h"
#include "corvel/model/response/response.h"

namespace corvel::api {

class DownloadApi {
 public:
  explicit DownloadApi(const Services& s) : s_(s) {}

  response::Response DownloadPath();
  response::Response DownloadSelectDirectory();

 private:
  const Services& s_;
};

}  // namespace corvel::api
