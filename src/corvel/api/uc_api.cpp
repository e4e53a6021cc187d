/*
 * Passes the share browser's calls to UCService and wraps each result in a response envelope.
 * Errors become failure messages, and listings are encoded as JSON data.
 */
#include "corvel/api/uc_api.h"

namespace corvel::api {

using response::FailWithMessage;

// Dereferences http, settings, engine and download_folder right away, so none of the four may be
// null here.
UCApi::UCApi(const Services& s)
    : uc_(*s.http, *s.settings, *s.engine, *s.download_folder, s.endpoints.UcApiUrl,
          s.endpoints.UcOrigin) {}

response::Response UCApi::UcGetCookie() {
  auto cookie = uc_.StoredCookie();
  if (!cookie) {
    // Having no stored cookie is no failure: the page gets success with an empty message.
    if (cookie.error().Is(norvane::ErrorKind::kNotFound)) return response::OkWithMessage("");
    return FailWithMessage(cookie.error().message);
  }
  return response::OkWithData(*cookie);
}

response::Response UCApi::UcDetail(const std::string& pwd_id, const std::string& passcode,
                                   const std::string& pdir_fid, const std::string& cookie,
                                   std::int64_t page) {
  auto res = uc_.List(pwd_id, passcode, pdir_fid, cookie, page);
  if (!res) return FailWithMessage(res.error().message);
  // The request can succeed while the reply itself reports an error through a non-zero Code.
  if (res->Code != 0) return FailWithMessage(res->Message);
  return response::OkWithData(norvane::json::Encode(res->Data));
}

response::Response UCApi::UcDownload(const std::string& pwd_id, const std::string& cookie,
                                     const std::vector<std::string>& fids,
                                     const std::vector<std::string>& fids_token) {
  if (auto st = uc_.Download(pwd_id, cookie, fids, fids_token); !st)
    return FailWithMessage(st.error().message);
  return response::OkWithMessage("");
}

}  // namespace corvel::api
