/*
 * Talks to the account back-end: each call builds a request on the configured address, sends it
 * through the shared HTTP client and decodes the body. A login runs through QrCode, then
 * LoginStatus, then SaveToken; calls on behalf of a user read that token back and send it as
 * x-token. Some methods report the stage at which they stopped, others a plain error. Where both
 * the address and the token can be missing, the order of the two checks decides which one the
 * caller hears about.
 */
#include "corvel/service/my_service.h"

#include "corvel/config/endpoints.h"
#include "corvel/log/logger.h"
#include "corvel/utils/multipart.h"
#include "corvel/utils/query.h"

namespace corvel::service {
namespace {

BackendError Stop(BackendStage stage, std::string message) { return {stage, std::move(message)}; }

// Sends req and reads the reply as T; a body that could not be read stops
// at kRead.
template <class T>
BackendResult<T> Exchange(HttpClient& http, const HttpRequest& req) {
  // Send and not Do, since Do would merge a broken body into a failed send and kRead could not be
  // told from kSend. The HTTP status is not looked at: a 500 with a body is decoded like a 200.
  auto reply = http.Send(req);
  if (!reply) return std::unexpected(Stop(BackendStage::kSend, reply.error().message));
  if (reply->BodyError)
    return std::unexpected(Stop(BackendStage::kRead, reply->BodyError->message));
  return model::DecodeReply<T>(reply->Body);
}

}  // namespace

// Reads the settings on every call and keeps no copy, so a token saved by SaveToken is used from
// the next request on. A missing row is an error here.
norvane::Result<std::string> MyService::Token() {
  auto row = settings_.Read(store::kToken);
  if (!row) return std::unexpected(row.error());
  return row->Value;
}

BackendResult<dto::QrCodeReply> MyService::QrCode(const std::string& scene) {
  // Must come before the address is built, because *backend_ needs a value.
  if (!backend_) return std::unexpected(Stop(BackendStage::kUnset, config::kBackendUnset));
  HttpRequest req;
  req.Url = *backend_ + "/bounty_desk/qrcode?scene=" + utils::QueryEscape(scene);
  return Exchange<dto::QrCodeReply>(http_, req);
}

BackendResult<dto::LoginReply> MyService::LoginStatus(const std::string& scene) {
  if (!backend_) return std::unexpected(Stop(BackendStage::kUnset, config::kBackendUnset));
  HttpRequest req;
  req.Url = *backend_ + "/bounty_desk/login?scene=" + utils::QueryEscape(scene);
  return Exchange<dto::LoginReply>(http_, req);
}

norvane::Status MyService::SaveToken(const std::string& token) {
  auto row = settings_.Read(store::kToken);
  // Before the first login there is no row, so "not found" is the normal case and goes on to the
  // write.
  if (!row && !row.error().Is(norvane::ErrorKind::kNotFound)) return std::unexpected(row.error());
  (void)settings_.Write(store::kToken, token);
  return norvane::Ok();
}

BackendResult<dto::AllowanceReply> MyService::Allowance() {
  // Read before the address check: with neither present this gives kNoToken, while CheckLogin
  // gives kUnset.
  auto token = Token();
  if (!token) return std::unexpected(Stop(BackendStage::kNoToken, token.error().message));
  if (!backend_) return std::unexpected(Stop(BackendStage::kUnset, config::kBackendUnset));
  HttpRequest req;
  req.Url = *backend_ + "/bounty_desk/watchAd?type=baidu";
  req.Header = {{"x-token", *token}};
  return Exchange<dto::AllowanceReply>(http_, req);
}

BackendResult<dto::UserInfoReply> MyService::CheckLogin() {
  if (!backend_) return std::unexpected(Stop(BackendStage::kUnset, config::kBackendUnset));
  auto token = Token();
  if (!token) return std::unexpected(Stop(BackendStage::kNoToken, token.error().message));
  HttpRequest req;
  req.Url = *backend_ + "/user/getUserInfo";
  req.Header = {{"x-token", *token}};
  auto reply = http_.Do(req);
  if (!reply) return std::unexpected(Stop(BackendStage::kSend, reply.error().message));
  return model::DecodeReply<dto::UserInfoReply>(reply->Body);
}

norvane::Status MyService::Reduce() {
  if (!backend_) {
    log::Error("构造请求失败", {{"errors", config::kBackendUnset}});
    return norvane::Fail(config::kBackendUnset, norvane::ErrorKind::kUnavailable);
  }
  HttpRequest req;
  req.Url = *backend_ + "/bounty_desk/reduce";
  auto token = Token();
  if (!token) return std::unexpected(token.error());
  req.Header = {{"x-token", *token}};
  auto reply = http_.Do(req);
  if (!reply) return std::unexpected(reply.error());
  const auto r = model::DecodeReply<dto::ReduceReply>(reply->Body);
  // A refusal arrives as a non-zero code in the body, whatever the HTTP status was.
  if (r.Code != 0) return norvane::Fail(r.Message);
  return norvane::Ok();
}

norvane::Result<std::string> MyService::DirectLink(const LinkQuery& q) {
  auto form = utils::MultipartForm::New();
  if (!form) {
    log::Error("errors", {{"errors", form.error().message}});
    return std::unexpected(form.error());
  }
  form->AddField("shareId", q.ShareId);
  form->AddField("from", q.From);
  form->AddField("fs_id", q.FsId);
  form->AddField("md5", q.Md5);
  form->AddField("seKey", q.SeKey);
  if (!backend_) return norvane::Fail(config::kBackendUnset, norvane::ErrorKind::kUnavailable);

  HttpRequest req;
  req.Method = "POST";
  req.Url = *backend_ + "/wp/user/getDLink";
  // Finish completes the body, so all fields have to be added before it.
  req.Body = form->Finish();
  auto token = Token();
  if (!token) return std::unexpected(token.error());
  // The content type has to come from the same form as the body, because it names the boundary
  // that separates the parts. The HTTP client adds no type of its own.
  req.Header = {{"x-token", *token}, {"Content-Type", form->ContentType()}};
  auto reply = http_.Do(req);
  if (!reply) return std::unexpected(reply.error());
  const auto r = model::DecodeReply<dto::DLinkReply>(reply->Body);
  // This reply carries its refusal text in Msg, where ReduceReply uses Message.
  if (r.Code != 0) return norvane::Fail(r.Msg);
  return r.Data.value;
}

}  // namespace corvel::service
