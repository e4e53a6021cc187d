// LoginApi: the WeChat login at the back-end (QR code, polling for the
// token), the login check and the download allowance, as bound methods over
// the back-end client.
#pragma once

#include <string>

#include "corvel/api/services.h"
#include "corvel/model/response/response.h"
#include "corvel/service/my_service.h"

namespace corvel::api {

class LoginApi {
 public:
  explicit LoginApi(const Services& s) : backend_(*s.http, *s.settings, s.endpoints.BackendUrl) {}

  response::Response Login(const std::string& scene);
  response::Response QueryLoginStatus(const std::string& scene);
  response::Response QueryAdStatus();
  response::Response IsLogin();

 private:
  service::MyService backend_;
};

}  // namespace corvel::api
