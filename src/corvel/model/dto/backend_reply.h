// The back-end account service's replies, each with the members read from
// it. Every member is read leniently (model/lenient.h): the service's `code`
// arrives as a number or a text, and a body that is not JSON counts as
// `code` 0.
#pragma once

#include <tuple>

#include "corvel/model/lenient.h"

namespace corvel::dto {

// /bounty_desk/qrcode: the QR code picture as base64 text of a PNG.
struct QrCodeReply {
  model::LenientInt Code;
  model::LenientText Data;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("code", &QrCodeReply::Code), Field("data", &QrCodeReply::Data)};
  }
};

struct LoginToken {
  model::LenientText Token;

  static constexpr auto JsonFields() {
    return std::tuple{norvane::json::Field("token", &LoginToken::Token)};
  }
};

// /bounty_desk/login: msg "pending" until the login is confirmed, then the token.
struct LoginReply {
  model::LenientInt Code;
  model::LenientText Msg;
  model::LenientObject<LoginToken> Data;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("code", &LoginReply::Code), Field("msg", &LoginReply::Msg),
                      Field("data", &LoginReply::Data)};
  }
};

// /bounty_desk/watchAd: the remaining download allowance.
struct AllowanceReply {
  model::LenientInt Code;
  model::LenientInt Data;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("code", &AllowanceReply::Code), Field("data", &AllowanceReply::Data)};
  }
};

// /bounty_desk/reduce: the error text is in "message" here.
struct ReduceReply {
  model::LenientInt Code;
  model::LenientText Message;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("code", &ReduceReply::Code), Field("message", &ReduceReply::Message)};
  }
};

// /user/getUserInfo: only whether the token is accepted.
struct UserInfoReply {
  model::LenientInt Code;

  static constexpr auto JsonFields() {
    return std::tuple{norvane::json::Field("code", &UserInfoReply::Code)};
  }
};

// /wp/user/getDLink: the enciphered direct link, or the error text in "msg".
struct DLinkReply {
  model::LenientInt Code;
  model::LenientText Msg;
  model::LenientText Data;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("code", &DLinkReply::Code), Field("msg", &DLinkReply::Msg),
                      Field("data", &DLinkReply::Data)};
  }
};

}  // namespace corvel::dto
