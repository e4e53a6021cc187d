// UCService: requests to UC Cloud Drive's share interface — exchanging a
// share id and extraction code for a share token, listing a shared folder,
// and asking for a file's direct link. Stateless: the token and the cookie
// are the caller's (see UCApi), so calls from any thread run side by side.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "corvel/service/http_client.h"
#include "corvel/service/uc_detail_res.h"
#include "norvane/base/json_codec.h"

namespace corvel::service {

// Body of the share-token request.
struct TokenReq {
  std::string PwdID;
  std::string Passcode;
  bool ShareForTransfer = true;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("pwd_id", &TokenReq::PwdID), Field("passcode", &TokenReq::Passcode),
                      Field("share_for_transfer", &TokenReq::ShareForTransfer)};
  }
};

// Body of the link request; FidsToken holds one share_fid_token per fid.
struct DLinkReq {
  std::vector<std::string> Fids;
  std::string PwdId;
  std::string Stoken;
  std::vector<std::string> FidsToken;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("fids", &DLinkReq::Fids), Field("pwd_id", &DLinkReq::PwdId),
                      Field("stoken", &DLinkReq::Stoken), Field("fids_token", &DLinkReq::FidsToken)};
  }
};

class UCService {
 public:
  // api_url: the drive's interface host; origin: the web origin its pages
  // are served from (both scheme://host[:port], no trailing "/").
  UCService(HttpClient& http, std::string api_url, std::string origin);

  // The share token ("stoken") for a share and its extraction code.
  [[nodiscard]] norvane::Result<std::string> GetToken(const std::string& pwd_id, const std::string& passcode,
                                                      const std::string& cookie);
  // One page (from 1) of a shared folder. The reply's own code is the
  // caller's to judge.
  [[nodiscard]] norvane::Result<DetailRes> Detail(const std::string& pwd_id, const std::string& passcode,
                                                  const std::string& pdir_fid, const std::string& stoken,
                                                  const std::string& cookie, std::int64_t page);
  // The direct link of the first file the drive answers for.
  [[nodiscard]] norvane::Result<std::string> GetDLink(const std::string& pwd_id, const std::string& stoken,
                                                      const std::string& cookie, const std::vector<std::string>& fids,
                                                      const std::vector<std::string>& fids_token);

 private:
  Headers Common(bool json_body, const std::string& cookie) const;

  HttpClient& http_;
  const std::string api_url_;
  const std::string origin_;
};

}  // namespace corvel::service
