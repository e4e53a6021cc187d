// QuarkApi: the Quark file browser's calls — the stored cookie, checking a
// cookie, listing a folder page and downloading the chosen entries. The
// account state lives in QuarkService (one per process, see there).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "corvel/api/services.h"
#include "corvel/model/response/response.h"
#include "corvel/service/quark_service.h"

namespace corvel::api {

class QuarkApi {
 public:
  explicit QuarkApi(const Services& s);

  response::Response QuarkGetCookie();
  response::Response QuarkGetUserInfo(const std::string& cookie);
  response::Response QuarkList(const std::string& pdir_fid, const std::string& page);
  // choice: the page's list of {"fid", "isFile", "file_name"} records.
  response::Response QuarkDownload(const nlohmann::json& choice);

  service::QuarkService& Service() { return quark_; }

 private:
  service::QuarkService quark_;
};

}  // namespace corvel::api
