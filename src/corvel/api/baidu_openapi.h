// BaiduOpenApi: listing an opened Baidu Netdisk share and downloading one of
// its files through the back-end's link service, as bound methods. Holds the
// process's share state (see BaiduOpenapiService).
#pragma once

#include <string>

#include "corvel/api/services.h"
#include "corvel/model/response/response.h"
#include "corvel/service/baidu_openapi_service.h"

namespace corvel::api {

class BaiduOpenApi {
 public:
  explicit BaiduOpenApi(const Services& s);

  response::Response FileList(const std::string& page, const std::string& uk,
                              const std::string& share_id, const std::string& dir,
                              const std::string& surl, const std::string& pwd);
  response::Response Start(const std::string& share_id, const std::string& from,
                           const std::string& fs_id, const std::string& md5);

  service::BaiduOpenapiService& Service() { return baidu_; }

 private:
  service::MyService backend_;
  service::BaiduOpenapiService baidu_;
};

}  // namespace corvel::api
