// UCApi: the UC share browser's calls — the stored cookie, listing a shared
// folder and downloading one shared file. The share state lives in
// UCService (one per process, see there).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvel/api/services.h"
#include "corvel/model/response/response.h"
#include "corvel/service/uc_service.h"

namespace corvel::api {

class UCApi {
 public:
  explicit UCApi(const Services& s);

  response::Response UcGetCookie();
  // page counts from 1; pdir_fid "0" is the share's root.
  response::Response UcDetail(const std::string& pwd_id, const std::string& passcode,
                              const std::string& pdir_fid, const std::string& cookie,
                              std::int64_t page);
  // One file of the share last listed, with its share_fid_token.
  response::Response UcDownload(const std::string& pwd_id, const std::string& cookie,
                                const std::vector<std::string>& fids,
                                const std::vector<std::string>& fids_token);

  service::UCService& Service() { return uc_; }

 private:
  service::UCService uc_;
};

}  // namespace corvel::api
