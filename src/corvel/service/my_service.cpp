#include "corvel/service/my_service.h"

#include "corvel/config/endpoints.h"
#include "corvel/log/logger.h"
#include "corvel/utils/lenient.h"

namespace corvel::service {

norvane::Status MyService::Reduce() {
  if (!backend_) {
    log::Error("构造请求失败", {{"errors", config::kBackendUnset}});
    return norvane::Fail(config::kBackendUnset, norvane::ErrorKind::kUnavailable);
  }
  HttpRequest req;
  req.Url = *backend_ + "/bounty_desk/reduce";
  auto token = settings_.Read(store::kToken);
  if (!token) return std::unexpected(token.error());
  req.Header = {{"x-token", token->Value}};
  auto reply = http_.Do(req);
  if (!reply) return std::unexpected(reply.error());
  if (utils::LenientMember(reply->Body, "code") == 0) return norvane::Ok();
  std::string message;
  const auto j = nlohmann::ordered_json::parse(reply->Body, nullptr, false);
  if (j.is_object()) {
    if (const auto it = j.find("message"); it != j.end() && it->is_string()) message = it->get<std::string>();
  }
  return norvane::Fail(message);
}

}  // namespace corvel::service
