/*
 * Turns the back-end client's replies into envelopes for the login page. A reply is checked twice:
 * first whether it arrived and could be read, where the error's stage picks the log line and
 * sometimes the message, then whether its own Code is 0. QueryLoginStatus is the step that saves
 * the token.
 */
#include "corvel/api/login_api.h"

#include "corvel/log/logger.h"

namespace corvel::api {
namespace {

using response::FailWithMessage;
using service::BackendStage;

}  // namespace

response::Response LoginApi::Login(const std::string& scene) {
  auto reply = backend_.QrCode(scene);
  if (!reply) {
    const auto& e = reply.error();
    if (e.stage == BackendStage::kSend) log::Error("登录请求失败", {{"errors", e.message}});
    if (e.stage == BackendStage::kRead) log::Error("解析请求体失败", {{"errors", e.message}});
    return FailWithMessage(e.message);
  }
  // The request went through but the back-end refused it; the page gets a fixed text, not the
  // back-end's own message.
  if (reply->Code != 0) return FailWithMessage("获取登录二维码失败");
  return response::OkWithData(reply->Data.value);
}

response::Response LoginApi::QueryLoginStatus(const std::string& scene) {
  auto reply = backend_.LoginStatus(scene);
  if (!reply) {
    const auto& e = reply.error();
    if (e.stage == BackendStage::kSend) log::Error("请求失败", {{"errors", e.message}});
    if (e.stage == BackendStage::kRead) log::Error("解析请求体失败", {{"errors", e.message}});
    return FailWithMessage(e.message);
  }
  if (reply->Code != 0) return FailWithMessage("请求失败");
  // A pending reply has Code 0 too, so it must be caught before the token is read; otherwise an
  // unfinished login would go on to the save below.
  if (reply->Msg == "pending") return response::OkWithMessage("pending");

  const std::string token = reply->Data->Token;
  // Saving comes before answering, so the page does not receive a token that the store failed to
  // keep.
  if (auto st = backend_.SaveToken(token); !st) return FailWithMessage(st.error().message);
  return response::OkWithData(token);
}

response::Response LoginApi::QueryAdStatus() {
  auto reply = backend_.Allowance();
  if (!reply) {
    const auto& e = reply.error();
    // The missing token has its own code, kNeedLogin, so the page can tell it from a failed
    // request. A stage without a case falls through to the return after the switch.
    switch (e.stage) {
      case BackendStage::kNoToken:
        log::Error("需要登录", {{"errors", e.message}});
        return response::Result(response::kNeedLogin, nullptr, "需要登录");
      case BackendStage::kUnset:
        log::Error("创建请求失败", {{"errors", e.message}});
        return FailWithMessage("创建请求失败");
      case BackendStage::kSend:
        log::Error("请求失败", {{"errors", e.message}});
        return FailWithMessage("请求失败");
      case BackendStage::kRead:
        log::Error("读取数据失败", {{"errors", e.message}});
        return FailWithMessage("读取数据失败");
    }
    return FailWithMessage(e.message);
  }
  if (reply->Code != 0) return FailWithMessage("failed");
  return response::OkWithData(reply->Data.value);
}

response::Response LoginApi::IsLogin() {
  // One refusal serves both a failed check and a non-zero Code. Its message is empty, so the
  // result shows in the code alone.
  const response::Response refused = response::Result(response::kError, nullptr, "");
  auto reply = backend_.CheckLogin();
  if (!reply) {
    if (reply.error().stage == BackendStage::kUnset)
      log::Error("构造请求失败", {{"errors", reply.error().message}});
    return refused;
  }
  if (reply->Code != 0) return refused;
  return response::Result(response::kSuccess, nullptr, "");
}

}  // namespace corvel::api
