// UCApi: the UC share browser's calls — the stored cookie, listing a shared
// folder and downloading one shared file.
//
// One instance lives for the process. It holds the share token last obtained
// and the share it belongs to; mu_ guards both, and they are replaced
// together so no call sees one share's token under another's id. Requests run
// without the lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "corvel/api/services.h"
#include "corvel/model/response/response.h"
#include "corvel/service/uc_service.h"

namespace corvel::api {

// Each task fetched from the drive opens this many connections.
inline constexpr std::int64_t kUcConnections = 32;

class UCApi {
 public:
  explicit UCApi(const Services& s);

  response::Response UcGetCookie();
  // page counts from 1; pdir_fid "0" is the share's root.
  response::Response UcDetail(const std::string& pwd_id, const std::string& passcode, const std::string& pdir_fid,
                              const std::string& cookie, std::int64_t page);
  // One file of the share last listed, with its share_fid_token.
  response::Response UcDownload(const std::string& pwd_id, const std::string& cookie,
                                const std::vector<std::string>& fids, const std::vector<std::string>& fids_token);

  struct Held {
    std::string Token;  // the share token last obtained
    std::string PwdId;  // the share it was obtained for
  };
  Held Current();

 private:
  const Services& s_;
  service::UCService uc_;
  std::mutex mu_;
  Held held_;  // guarded by mu_
};

}  // namespace corvel::api
