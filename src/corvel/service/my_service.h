// MyService: the client of the back-end account service — the WeChat login
// (QR code, polling for the token), the login check, the download allowance
// (read and spend) and the enciphered direct link of a shared Baidu file.
// It owns the login token row of the settings. Holds only references to
// process-wide objects; safe from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "corvel/model/dto/backend_reply.h"
#include "corvel/service/http_client.h"
#include "corvel/store/settings.h"

namespace corvel::service {

// Where a back-end call stopped; the bound methods answer each with their
// own text.
enum class BackendStage {
  kUnset,    // no back-end address is configured
  kNoToken,  // the login token could not be read
  kSend,     // the request failed
  kRead,     // the reply's body could not be read
};
struct BackendError {
  BackendStage stage;
  std::string message;
};
template <class T>
using BackendResult = std::expected<T, BackendError>;

// The fields of a link request, as the share listing gave them.
struct LinkQuery {
  std::string ShareId, From, FsId, Md5, SeKey;
};

class MyService {
 public:
  MyService(HttpClient& http, store::Settings& settings, std::optional<std::string> backend)
      : http_(http), settings_(settings), backend_(std::move(backend)) {}

  // The QR code of a login attempt. The page's scene id goes into the query
  // escaped, so it cannot add members of its own.
  [[nodiscard]] BackendResult<dto::QrCodeReply> QrCode(const std::string& scene);
  // Whether the attempt's login is confirmed, and its token.
  [[nodiscard]] BackendResult<dto::LoginReply> LoginStatus(const std::string& scene);
  // Keeps token as the login (one row, replaced in place). A lookup that
  // fails other than "not found" is returned; a failed save is not: the
  // user has logged in at the back-end and the next poll stores it again.
  [[nodiscard]] norvane::Status SaveToken(const std::string& token);
  // The remaining allowance (the token is read first).
  [[nodiscard]] BackendResult<dto::AllowanceReply> Allowance();
  // Whether the stored token is accepted (any failure of the body counts as
  // a failed send).
  [[nodiscard]] BackendResult<dto::UserInfoReply> CheckLogin();
  // One unit of the allowance less; the back-end's "message" when it refuses.
  [[nodiscard]] norvane::Status Reduce();
  // The enciphered direct link of a shared file; the back-end's "msg" when
  // it refuses.
  [[nodiscard]] norvane::Result<std::string> DirectLink(const LinkQuery& q);

 private:
  [[nodiscard]] norvane::Result<std::string> Token();

  HttpClient& http_;
  store::Settings& settings_;
  const std::optional<std::string> backend_;
};

}  // namespace corvel::service
