#include "corvel/service/uc_service.h"

#include "corvel/utils/lenient.h"
#include "corvel/utils/query.h"

namespace corvel::service {
namespace {

using norvane::json::Json;

// The member at a dotted path of a reply; null when the body is not JSON or
// the path is absent.
Json At(const Json& j, std::initializer_list<const char*> path) {
  const Json* cur = &j;
  for (const char* key : path) {
    if (!cur->is_object()) return nullptr;
    const auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return *cur;
}

// A reply member as text: a string as it is, other values in their JSON
// form, nothing as "".
std::string Text(const Json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return norvane::json::Dump(v);
}

}  // namespace

UCService::UCService(HttpClient& http, std::string api_url, std::string origin)
    : http_(http), api_url_(std::move(api_url)), origin_(std::move(origin)) {}

// The drive's web client sends these with every call; the share interface
// answers requests without them differently.
Headers UCService::Common(bool json_body, const std::string& cookie) const {
  Headers h = {
      {"Accept", "application/json, text/plain, */*"},
      {"Accept-Language", "zh-CN,zh;q=0.9"},
      {"Cache-Control", "no-cache"},
  };
  if (json_body) h.emplace_back("Content-Type", "application/json");
  const Headers rest = {
      {"Origin", origin_},
      {"Pragma", "no-cache"},
      {"Priority", "u=1, i"},
      {"Referer", origin_ + "/"},
      {"Sec-Ch-Ua", "\"Chromium\";v=\"136\", \"Google Chrome\";v=\"136\", \"Not.A/Brand\";v=\"99\""},
      {"Sec-Ch-Ua-Mobile", "?0"},
      {"Sec-Ch-Ua-Platform", "\"Windows\""},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-site"},
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/136.0.0.0 "
       "Safari/537.36"},
      {"X-Biz-Retry", "0"},
      {"Cookie", cookie},
  };
  h.insert(h.end(), rest.begin(), rest.end());
  return h;
}

norvane::Result<std::string> UCService::GetToken(const std::string& pwd_id, const std::string& passcode,
                                                 const std::string& cookie) {
  HttpRequest req;
  req.Method = "POST";
  req.Url = api_url_ + "/1/clouddrive/share/sharepage/token?entry=ft&fr=pc&pr=UCBrowser";
  req.Header = Common(true, cookie);
  req.Body = norvane::json::ToText(TokenReq{.PwdID = pwd_id, .Passcode = passcode, .ShareForTransfer = true});
  auto reply = http_.Do(req);
  if (!reply) return std::unexpected(reply.error());
  const Json j = Json::parse(reply->Body, nullptr, false);
  if (utils::LenientInt(At(j, {"code"})) != 0) return norvane::Fail(Text(At(j, {"message"})));
  return Text(At(j, {"data", "stoken"}));
}

norvane::Result<DetailRes> UCService::Detail(const std::string& pwd_id, const std::string& passcode,
                                             const std::string& pdir_fid, const std::string& stoken,
                                             const std::string& cookie, std::int64_t page) {
  HttpRequest req;
  req.Url = api_url_ + "/1/clouddrive/transfer_share/detail?entry=ft&pwd_id=" + utils::QueryEscape(pwd_id) +
            "&pdir_fid=" + pdir_fid + "&fetch_file_list=1&passcode=" + utils::QueryEscape(passcode) +
            "&_page=" + std::to_string(page) +
            "&_size=50&_fetch_total=1&_fetch_task=1&_fetch_share=1&_sort=&stoken=" + utils::QueryEscape(stoken) +
            "&fr=pc&pr=UCBrowser";
  req.Header = Common(false, cookie);
  auto reply = http_.Do(req);
  if (!reply) return std::unexpected(reply.error());
  return norvane::json::FromText<DetailRes>(reply->Body);
}

norvane::Result<std::string> UCService::GetDLink(const std::string& pwd_id, const std::string& stoken,
                                                 const std::string& cookie, const std::vector<std::string>& fids,
                                                 const std::vector<std::string>& fids_token) {
  HttpRequest req;
  req.Method = "POST";
  req.Url = api_url_ + "/1/clouddrive/file/download?entry=ft&fr=pc&pr=UCBrowser";
  req.Header = Common(true, cookie);
  req.Body = norvane::json::ToText(DLinkReq{.Fids = fids, .PwdId = pwd_id, .Stoken = stoken, .FidsToken = fids_token});
  auto reply = http_.Do(req);
  if (!reply) return std::unexpected(reply.error());
  const Json j = Json::parse(reply->Body, nullptr, false);
  if (utils::LenientInt(At(j, {"code"})) != 0) return norvane::Fail(Text(At(j, {"message"})));
  const Json data = At(j, {"data"});
  if (!data.is_array() || data.empty()) return norvane::Fail("未获取到下载链接");
  return Text(At(data[0], {"download_url"}));
}

}  // namespace corvel::service
