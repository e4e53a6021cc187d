#include "corvel/api/login_api.h"

#include "corvel/log/logger.h"
#include "corvel/utils/lenient.h"
#include "corvel/utils/query.h"

namespace corvel::api {
namespace {

using response::FailWithMessage;
using json = nlohmann::ordered_json;

json ParseOrNull(const std::string& body) { return json::parse(body, nullptr, false); }

// The text at a path of members, "" when any step is missing or not text.
std::string TextAt(const json& j, std::initializer_list<const char*> path) {
  const json* cur = &j;
  for (const char* key : path) {
    if (!cur->is_object()) return "";
    const auto it = cur->find(key);
    if (it == cur->end()) return "";
    cur = &*it;
  }
  return cur->is_string() ? cur->get<std::string>() : "";
}

std::int64_t Code(const json& j) {
  if (!j.is_object()) return 0;
  const auto it = j.find("code");
  return it == j.end() ? 0 : utils::LenientInt(*it);
}

}  // namespace

response::Response LoginApi::Login(const std::string& scene) {
  if (!s_.endpoints.BackendUrl) return FailWithMessage(config::kBackendUnset);
  service::HttpRequest req;
  req.Url = *s_.endpoints.BackendUrl + "/bounty_desk/qrcode?scene=" + utils::QueryEscape(scene);
  auto reply = s_.http->Send(req);
  if (!reply) {
    log::Error("登录请求失败", {{"errors", reply.error().message}});
    return FailWithMessage(reply.error().message);
  }
  if (reply->BodyError) {
    log::Error("解析请求体失败", {{"errors", reply->BodyError->message}});
    return FailWithMessage(reply->BodyError->message);
  }
  const json j = ParseOrNull(reply->Body);
  if (Code(j) != 0) return FailWithMessage("获取登录二维码失败");
  return response::OkWithData(TextAt(j, {"data"}));
}

response::Response LoginApi::QueryLoginStatus(const std::string& scene) {
  if (!s_.endpoints.BackendUrl) return FailWithMessage(config::kBackendUnset);
  service::HttpRequest req;
  req.Url = *s_.endpoints.BackendUrl + "/bounty_desk/login?scene=" + utils::QueryEscape(scene);
  auto reply = s_.http->Send(req);
  if (!reply) {
    log::Error("请求失败", {{"errors", reply.error().message}});
    return FailWithMessage(reply.error().message);
  }
  if (reply->BodyError) {
    log::Error("解析请求体失败", {{"errors", reply->BodyError->message}});
    return FailWithMessage(reply->BodyError->message);
  }
  const json j = ParseOrNull(reply->Body);
  if (Code(j) != 0) return FailWithMessage("请求失败");
  if (TextAt(j, {"msg"}) == "pending") return response::OkWithMessage("pending");

  const std::string token = TextAt(j, {"data", "token"});
  auto row = s_.settings->Read(store::kToken);
  if (!row && !row.error().Is(norvane::ErrorKind::kNotFound)) return FailWithMessage(row.error().message);
  // A failed save still answers success: the user has logged in at the
  // back-end, and the next poll or login stores the token again.
  (void)s_.settings->Write(store::kToken, token);
  return response::OkWithData(token);
}

response::Response LoginApi::QueryAdStatus() {
  auto token = s_.settings->Read(store::kToken);
  if (!token) {
    log::Error("需要登录", {{"errors", token.error().message}});
    return response::Result(response::kNeedLogin, nullptr, "需要登录");
  }
  if (!s_.endpoints.BackendUrl) {
    log::Error("创建请求失败", {{"errors", config::kBackendUnset}});
    return FailWithMessage("创建请求失败");
  }
  service::HttpRequest req;
  req.Url = *s_.endpoints.BackendUrl + "/bounty_desk/watchAd?type=baidu";
  req.Header = {{"x-token", token->Value}};
  auto reply = s_.http->Send(req);
  if (!reply) {
    log::Error("请求失败", {{"errors", reply.error().message}});
    return FailWithMessage("请求失败");
  }
  if (reply->BodyError) {
    log::Error("读取数据失败", {{"errors", reply->BodyError->message}});
    return FailWithMessage("读取数据失败");
  }
  const json j = ParseOrNull(reply->Body);
  if (Code(j) != 0) return FailWithMessage("failed");
  const auto it = j.is_object() ? j.find("data") : j.end();
  return response::OkWithData(j.is_object() && it != j.end() ? utils::LenientInt(*it) : 0);
}

response::Response LoginApi::IsLogin() {
  const response::Response refused = response::Result(response::kError, nullptr, "");
  if (!s_.endpoints.BackendUrl) {
    log::Error("构造请求失败", {{"errors", config::kBackendUnset}});
    return refused;
  }
  auto token = s_.settings->Read(store::kToken);
  if (!token) return refused;
  service::HttpRequest req;
  req.Url = *s_.endpoints.BackendUrl + "/user/getUserInfo";
  req.Header = {{"x-token", token->Value}};
  auto reply = s_.http->Do(req);
  if (!reply || Code(ParseOrNull(reply->Body)) != 0) return refused;
  return response::Result(response::kSuccess, nullptr, "");
}

}  // namespace corvel::api
