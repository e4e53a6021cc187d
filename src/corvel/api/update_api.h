// UpdateApi: whether a newer release exists for this platform. One
// UpdateService for the process; mu_ lets one check run at a time because
// each check rewrites the service's fields.
#pragma once

#include <mutex>

#include "corvel/api/services.h"
#include "corvel/model/response/response.h"
#include "corvel/service/update_service.h"

namespace corvel::api {

class UpdateApi {
 public:
  explicit UpdateApi(const Services& s);

  response::Response CheckUpdate();

 private:
  std::mutex mu_;  // guards service_
  service::UpdateService service_;
};

}  // namespace corvel::api
