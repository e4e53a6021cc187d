/*
 * Turns QuarkService results into responses for the page: errors become failures carrying their
 * message, and successes carry data or an empty message.
 */
#include "corvel/api/quark_api.h"

namespace corvel::api {

using response::FailWithMessage;

QuarkApi::QuarkApi(const Services& s)
    : quark_(*s.http, *s.settings, *s.engine, *s.download_folder, s.endpoints.QuarkApiUrl,
             s.endpoints.QuarkAccountUrl) {}

response::Response QuarkApi::QuarkGetCookie() {
  auto cookie = quark_.QuarkGetCookie();
  if (!cookie) {
    // A cookie that was never saved is a normal state, answered with code 0 and no data; other
    // read errors are failures.
    if (cookie.error().Is(norvane::ErrorKind::kNotFound)) return response::OkWithMessage("");
    return FailWithMessage(cookie.error().message);
  }
  return response::OkWithData(*cookie);
}

response::Response QuarkApi::QuarkGetUserInfo(const std::string& cookie) {
  if (auto st = quark_.GetUserInfo(cookie); !st) return FailWithMessage(st.error().message);
  return response::OkWithMessage("");
}

response::Response QuarkApi::QuarkList(const std::string& pdir_fid, const std::string& page) {
  auto list = quark_.List(pdir_fid, page);
  if (!list) return FailWithMessage(list.error().message);
  return response::OkWithData(norvane::json::Encode(*list));
}

response::Response QuarkApi::QuarkDownload(const nlohmann::json& choice) {
  std::vector<dto::QuarkDownloadReq> reqs;
  // The whole list is decoded before Download starts, so one malformed record stops the call
  // before a request goes out.
  if (auto st = norvane::json::Decode(norvane::json::Json(choice), reqs); !st) {
    return FailWithMessage(st.error().message);
  }
  if (auto st = quark_.Download(reqs); !st) return FailWithMessage(st.error().message);
  return response::OkWithMessage("");
}

}  // namespace corvel::api
