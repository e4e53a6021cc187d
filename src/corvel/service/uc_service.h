// UCService: UC Cloud Drive shares — the remembered cookie, exchanging a
// share id and extraction code for a share token, listing a shared folder,
// and downloading a shared file through the engine.
//
// One instance lives for the process (owned by the bound-method layer). It
// holds the share token last obtained and the share it belongs to; mu_
// guards both, and they are replaced together so no call sees one share's
// token under another's id. Requests run without the lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "corvel/model/lenient.h"
#include "corvel/service/http_client.h"
#include "corvel/service/task_engine.h"
#include "corvel/service/uc_detail_res.h"
#include "corvel/store/download_folder.h"
#include "corvel/store/settings.h"
#include "norvane/base/json_codec.h"

namespace corvel::service {

// Each task fetched from the drive opens this many connections.
inline constexpr std::int64_t kUcConnections = 32;

// Body of the share-token request.
struct TokenReq {
  std::string PwdID;
  std::string Passcode;
  bool ShareForTransfer = true;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("pwd_id", &TokenReq::PwdID), Field("passcode", &TokenReq::Passcode),
                      Field("share_for_transfer", &TokenReq::ShareForTransfer)};
  }
};

// Body of the link request; FidsToken holds one share_fid_token per fid.
struct DLinkReq {
  std::vector<std::string> Fids;
  std::string PwdId;
  std::string Stoken;
  std::vector<std::string> FidsToken;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("fids", &DLinkReq::Fids), Field("pwd_id", &DLinkReq::PwdId),
                      Field("stoken", &DLinkReq::Stoken),
                      Field("fids_token", &DLinkReq::FidsToken)};
  }
};

struct UcTokenData {
  model::AnyText Stoken;

  static constexpr auto JsonFields() {
    return std::tuple{norvane::json::Field("stoken", &UcTokenData::Stoken)};
  }
};

// The answer to a token request, and (with Data unused) the error part of a
// link request.
struct UcTokenRes {
  model::LenientInt Code;
  model::AnyText Message;
  model::LenientObject<UcTokenData> Data;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("code", &UcTokenRes::Code), Field("message", &UcTokenRes::Message),
                      Field("data", &UcTokenRes::Data)};
  }
};

// The answer to a link request: one item per file, the first one's link used.
struct UcLinkItem {
  model::AnyText DownloadUrl;
  model::AnyText Md5;  // the file's digest, kept as the task's checksum

  static constexpr auto JsonFields() {
    return std::tuple{norvane::json::Field("download_url", &UcLinkItem::DownloadUrl),
                      norvane::json::Field("md5", &UcLinkItem::Md5)};
  }
};
struct UcLinkRes {
  model::LenientInt Code;
  model::AnyText Message;
  norvane::json::Json Data;  // a non-empty list, or no link

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("code", &UcLinkRes::Code), Field("message", &UcLinkRes::Message),
                      Field("data", &UcLinkRes::Data)};
  }
};

class UCService {
 public:
  // api_url: the drive's interface host; origin: the web origin its pages
  // are served from (both scheme://host[:port], no trailing "/").
  UCService(HttpClient& http, store::Settings& settings, TaskEngine& engine,
            const store::DownloadFolder& folder, std::string api_url, std::string origin);

  // The remembered cookie (kNotFound before the first).
  [[nodiscard]] norvane::Result<std::string> StoredCookie();
  // One page (from 1) of a shared folder. A cookie given is remembered for
  // the next visit; without one the remembered one is used. One share token
  // serves every folder and page of a share. The reply's own code is the
  // caller's to judge.
  [[nodiscard]] norvane::Result<DetailRes> List(const std::string& pwd_id,
                                                const std::string& passcode,
                                                const std::string& pdir_fid,
                                                const std::string& cookie, std::int64_t page);
  // One file of the share last listed, with its share_fid_token, into the
  // current download folder.
  [[nodiscard]] norvane::Status Download(const std::string& pwd_id, const std::string& cookie,
                                         const std::vector<std::string>& fids,
                                         const std::vector<std::string>& fids_token);

  // A fresh link for the task made from old (its "drive.*" labels) with the
  // cookie stored at this moment and the share token held for its share
  // (the share must have been opened since the program started); labels
  // kept.
  [[nodiscard]] norvane::Result<norvane::base::Request> RefreshLink(
      const norvane::base::Request& old);

  struct Held {
    std::string Token;  // the share token last obtained
    std::string PwdId;  // the share it was obtained for
  };
  Held Current();

 private:
  // The share token ("stoken") for a share and its extraction code.
  [[nodiscard]] norvane::Result<std::string> GetToken(const std::string& pwd_id,
                                                      const std::string& passcode,
                                                      const std::string& cookie);
  // One page (from 1) of a shared folder. The reply's own code is the
  // caller's to judge.
  [[nodiscard]] norvane::Result<DetailRes> Detail(const std::string& pwd_id,
                                                  const std::string& passcode,
                                                  const std::string& pdir_fid,
                                                  const std::string& stoken,
                                                  const std::string& cookie, std::int64_t page);
  // The direct link (and digest) of the first file the drive answers for.
  [[nodiscard]] norvane::Result<UcLinkItem> GetDLink(const std::string& pwd_id,
                                                     const std::string& stoken,
                                                     const std::string& cookie,
                                                     const std::vector<std::string>& fids,
                                                     const std::vector<std::string>& fids_token);

  Headers Common(bool json_body, const std::string& cookie) const;
  static norvane::base::Request LinkRequest(const std::string& link, const std::string& cookie);

  HttpClient& http_;
  store::Settings& settings_;
  TaskEngine& engine_;
  const store::DownloadFolder& folder_;
  const std::string api_url_;
  const std::string origin_;
  std::mutex mu_;
  Held held_;  // guarded by mu_
};

}  // namespace corvel::service
