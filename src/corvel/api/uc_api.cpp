#include "corvel/api/uc_api.h"

#include "norvane/downloader/downloader.h"

namespace corvel::api {

using response::FailWithMessage;

UCApi::UCApi(const Services& s) : s_(s), uc_(*s.http, s.endpoints.UcApiUrl, s.endpoints.UcOrigin) {}

UCApi::Held UCApi::Current() {
  std::lock_guard lock(mu_);
  return held_;
}

response::Response UCApi::UcGetCookie() {
  auto row = s_.settings->Read(store::kUcCookie);
  if (!row) {
    if (row.error().Is(norvane::ErrorKind::kNotFound)) return response::OkWithMessage("");
    return FailWithMessage(row.error().message);
  }
  return response::OkWithData(row->Value);
}

response::Response UCApi::UcDetail(const std::string& pwd_id, const std::string& passcode,
                                   const std::string& pdir_fid, const std::string& cookie, std::int64_t page) {
  // A cookie given by the page is remembered for the next visit; without one
  // the remembered one is used.
  std::string use = cookie;
  if (!use.empty()) {
    if (auto st = s_.settings->Write(store::kUcCookie, use); !st) return FailWithMessage(st.error().message);
  } else {
    auto row = s_.settings->Read(store::kUcCookie);
    if (!row) {
      if (row.error().Is(norvane::ErrorKind::kNotFound)) return FailWithMessage("解析需要uc网盘的cookie");
      return FailWithMessage(row.error().message);
    }
    use = row->Value;
  }

  // One token serves every folder and page of a share.
  std::string token;
  {
    const Held held = Current();
    token = held.Token;
    if (held.Token.empty() || held.PwdId != pwd_id) {
      auto got = uc_.GetToken(pwd_id, passcode, use);
      std::lock_guard lock(mu_);
      if (!got) {
        // An empty token makes the next listing ask again.
        held_.Token.clear();
        return FailWithMessage(got.error().message);
      }
      held_ = Held{*got, pwd_id};
      token = *got;
    }
  }

  auto res = uc_.Detail(pwd_id, passcode, pdir_fid, token, use, page);
  if (!res) return FailWithMessage(res.error().message);
  if (res->Code != 0) return FailWithMessage(res->Message);
  return response::OkWithData(norvane::json::Encode(res->Data));
}

response::Response UCApi::UcDownload(const std::string& pwd_id, const std::string& cookie,
                                     const std::vector<std::string>& fids,
                                     const std::vector<std::string>& fids_token) {
  auto link = uc_.GetDLink(pwd_id, Current().Token, cookie, fids, fids_token);
  if (!link) return FailWithMessage(link.error().message);

  norvane::base::Request req;
  req.URL = *link;
  req.Extra = norvane::Extra::FromJsonValue(norvane::json::Json{
      {"header",
       {{"User-Agent",
         "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/134.0.0.0 Safari/537.36"},
        {"Cookie", cookie}}},
      {"body", ""}});
  if (auto st = norvane::downloader::CreateTask(req, kUcConnections, s_.download_folder->Get()); !st) {
    return FailWithMessage(st.error().message);
  }
  return response::OkWithMessage("");
}

}  // namespace corvel::api
