// LoginApi: the WeChat login at the back-end (QR code, polling for the
// token) and the download allowance.
#pragma once

#include <string>

#include "corvel/api/services.h"
#include "corvel/model/response/response.h"

namespace corvel::api {

class LoginApi {
 public:
  explicit LoginApi(const Services& s) : s_(s) {}

  response::Response Login(const std::string& scene);
  response::Response QueryLoginStatus(const std::string& scene);
  response::Response QueryAdStatus();
  response::Response IsLogin();

 private:
  const Services& s_;
};

}  // namespace corvel::api
