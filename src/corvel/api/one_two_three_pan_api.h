// OneTwoThreePanApi: the user's own 123pan account — logging in with an
// access token, listing its folders for the file browser page, and
// downloading chosen files and folders. Holds the process's 123pan client
// (see OneTwoThreePanService), whose held token every call shares.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "corvel/api/services.h"
#include "corvel/model/response/response.h"
#include "corvel/service/one_two_three_pan_service.h"

namespace corvel::api {

class OneTwoThreePanApi {
 public:
  explicit OneTwoThreePanApi(const Services& s);

  // choices: the page's list of DownloadReq123List records.
  response::Response OneTwoThreeDownload(const nlohmann::json& choices);
  response::Response OneTwoThreeGetToken();
  response::Response OneTwoThreeList(const std::string& parent_file_id, const std::string& page);
  response::Response OneTwoThreeLogin(const std::string& token);

  service::OneTwoThreePanService& Service() { return pan_; }

 private:
  service::OneTwoThreePanService pan_;
};

}  // namespace corvel::api
