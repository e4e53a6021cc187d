#include "corvel/api/baidu_openapi.h"

#include "corvel/log/logger.h"
#include "corvel/service/my_service.h"
#include "corvel/utils/decrypt.h"
#include "corvel/utils/lenient.h"
#include "corvel/utils/multipart.h"
#include "norvane/downloader/downloader.h"

namespace corvel::api {
namespace {

using response::FailWithMessage;
using json = nlohmann::ordered_json;

}  // namespace

BaiduOpenApi::BaiduOpenApi(const Services& s) : s_(s), baidu_(*s.http, s.endpoints.BaiduUrl) {}

response::Response BaiduOpenApi::FileList(const std::string& page, const std::string& uk,
                                          const std::string& share_id, const std::string& dir,
                                          const std::string& surl, const std::string& pwd) {
  const auto share = baidu_.Current();
  if (surl != share.Surl || pwd != share.Pwd || share.CommonCookie.empty()) {
    if (auto st = baidu_.Verify(surl, pwd); !st) {
      log::Error("验证失败", {{"errors", st.error().message}});
      return FailWithMessage(st.error().message);
    }
  }
  auto list = baidu_.GetFileList(page, uk, share_id, dir, surl);
  if (!list) {
    log::Error("获取文件列表失败", {{"errors", list.error().message}});
    return FailWithMessage(list.error().message);
  }
  const json data = norvane::json::Encode(*list);
  log::Info("获取文件列表成功", {{"errors", data}});
  return response::OkWithData(data);
}

response::Response BaiduOpenApi::Start(const std::string& share_id, const std::string& from,
                                       const std::string& fs_id, const std::string& md5) {
  auto form = utils::MultipartForm::New();
  if (!form) {
    log::Error("errors", {{"errors", form.error().message}});
    return FailWithMessage(form.error().message);
  }
  form->AddField("shareId", share_id);
  form->AddField("from", from);
  form->AddField("fs_id", fs_id);
  form->AddField("md5", md5);
  form->AddField("seKey", baidu_.Current().SeKey);
  if (!s_.endpoints.BackendUrl) return FailWithMessage(config::kBackendUnset);

  service::HttpRequest req;
  req.Method = "POST";
  req.Url = *s_.endpoints.BackendUrl + "/wp/user/getDLink";
  req.Body = form->Finish();
  auto token = s_.settings->Read(store::kToken);
  if (!token) return FailWithMessage(token.error().message);
  req.Header = {{"x-token", token->Value}, {"Content-Type", form->ContentType()}};
  auto reply = s_.http->Do(req);
  if (!reply) return FailWithMessage(reply.error().message);

  const json j = json::parse(reply->Body, nullptr, false);
  const auto member = [&](const char* key) -> std::string {
    if (!j.is_object()) return "";
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
  };
  if (j.is_object() && j.contains("code") && utils::LenientInt(j["code"]) != 0) {
    return FailWithMessage(member("msg"));
  }
  auto link = utils::Decrypt(s_.endpoints.LinkKey, member("data"));
  if (!link) return FailWithMessage(link.error().message);

  // The allowance is spent before the task exists and is not given back
  // when creating the task fails.
  service::MyService my(*s_.http, *s_.settings, s_.endpoints.BackendUrl);
  if (auto st = my.Reduce(); !st) return FailWithMessage(st.error().message);

  norvane::base::Request dl;
  dl.URL = *link;
  dl.Extra = norvane::Extra::FromJsonValue(json{
      {"header",
       {{"Connection", "keep-alive"}, {"User-Agent", service::BaiduOpenapiService::HostName(s_.endpoints.BaiduUrl)}}}});
  if (auto st = norvane::downloader::CreateTask(dl, kBaiduConnections, s_.download_folder->Get()); !st) {
    log::Error("errors", {{"errors", st.error().message}});
    return FailWithMessage(st.error().message);
  }
  log::Info("下载成功");
  return response::OkWithMessage("");
}

}  // namespace corvel::api
