/*
 * Lists shared folders and turns chosen files into download tasks. List settles the cookie, reuses
 * or fetches the share's token and then asks for one page. Download and RefreshLink work with the
 * token that List left in held_, so a listing has to come first. mu_ guards held_ and is released
 * during requests to the drive.
 */
#include "corvel/service/uc_service.h"

#include "corvel/service/checksum.h"
#include "corvel/service/drive_labels.h"
#include "corvel/utils/query.h"

namespace corvel::service {

// Pass api_url and origin without a trailing slash: paths starting with "/1/" are appended to the
// first, and a "/" to the second for the Referer.
UCService::UCService(HttpClient& http, store::Settings& settings, TaskEngine& engine,
                     const store::DownloadFolder& folder, std::string api_url, std::string origin)
    : http_(http),
      settings_(settings),
      engine_(engine),
      folder_(folder),
      api_url_(std::move(api_url)),
      origin_(std::move(origin)) {}

// Returns a copy, so the caller has a token and the share it belongs to as one pair, even if
// another listing replaces held_ meanwhile.
UCService::Held UCService::Current() {
  std::lock_guard lock(mu_);
  return held_;
}

norvane::Result<std::string> UCService::StoredCookie() {
  auto row = settings_.Read(store::kUcCookie);
  if (!row) return std::unexpected(row.error());
  return row->Value;
}

norvane::Result<DetailRes> UCService::List(const std::string& pwd_id, const std::string& passcode,
                                           const std::string& pdir_fid, const std::string& cookie,
                                           std::int64_t page) {
  std::string use = cookie;
  if (!use.empty()) {
    // Stored before use, so later listings with an empty cookie, and RefreshLink, find it. A
    // failed write ends the listing.
    if (auto st = settings_.Write(store::kUcCookie, use); !st) return std::unexpected(st.error());
  } else {
    auto row = settings_.Read(store::kUcCookie);
    if (!row) {
      // Only a missing row becomes the request for a cookie; other read errors are passed on as
      // they are.
      if (row.error().Is(norvane::ErrorKind::kNotFound))
        return norvane::Fail("解析需要uc网盘的cookie");
      return std::unexpected(row.error());
    }
    use = row->Value;
  }

  std::string token;
  {
    const Held held = Current();
    token = held.Token;
    // A token serves one share: with one held for "a", listing "a" again skips GetToken, while
    // listing "b" fetches a new one.
    if (held.Token.empty() || held.PwdId != pwd_id) {
      // Called without mu_, so a slow reply does not block other threads. Two listings may both
      // fetch; each goes on with its own token, and the later one stays held.
      auto got = GetToken(pwd_id, passcode, use);
      std::lock_guard lock(mu_);
      if (!got) {
        // An empty token makes the next listing ask again.
        held_.Token.clear();
        return std::unexpected(got.error());
      }
      held_ = Held{*got, pwd_id};
      token = *got;
    }
  }
  return Detail(pwd_id, passcode, pdir_fid, token, use, page);
}

// One call makes one task, from the first link in the reply. The labels record the first fid and
// its token, which RefreshLink needs; with no fids the label is empty and RefreshLink refuses.
norvane::Status UCService::Download(const std::string& pwd_id, const std::string& cookie,
                                    const std::vector<std::string>& fids,
                                    const std::vector<std::string>& fids_token) {
  auto link = GetDLink(pwd_id, Current().Token, cookie, fids, fids_token);
  if (!link) return std::unexpected(link.error());

  norvane::base::Request req = LinkRequest(link->DownloadUrl.value, cookie);
  // Checksum and labels have to be on the request before CreateTask receives it; TaskVerifier
  // later compares the finished file with the checksum label.
  SetChecksum(req, "md5", link->Md5.value);
  labels::SetDrive(req.Labels, labels::kUc,
                   {{"drive.pwd_id", pwd_id},
                    {"drive.fid", fids.empty() ? std::string() : fids.front()},
                    {"drive.fid_token", fids_token.empty() ? std::string() : fids_token.front()}});
  return engine_.CreateTask(req, kUcConnections, folder_.Get());
}

// Shared by Download and RefreshLink, so a renewed link is fetched with the same headers as the
// first. Labels are left to the caller.
norvane::base::Request UCService::LinkRequest(const std::string& link, const std::string& cookie) {
  norvane::base::Request req;
  req.URL = link;
  req.Extra = norvane::Extra::FromJsonValue(norvane::json::Json{
      {"header",
       {{"User-Agent",
         "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/134.0.0.0 Safari/537.36"},
        {"Cookie", cookie}}},
      {"body", ""}});
  return req;
}

// Rebuilds a task's request from its labels. It cannot fetch a token itself, since GetToken takes
// the passcode and that is not among the labels; the user has to open the share again.
norvane::Result<norvane::base::Request> UCService::RefreshLink(const norvane::base::Request& old) {
  const std::string pwd_id = labels::Get(old.Labels, "drive.pwd_id");
  const std::string fid = labels::Get(old.Labels, "drive.fid");
  if (pwd_id.empty() || fid.empty()) return norvane::Fail(labels::kNoSource);
  // One copy serves both the test and the link request, so a listing of another share in between
  // cannot swap the token.
  const Held held = Current();
  if (held.Token.empty() || held.PwdId != pwd_id) {
    return norvane::Fail("分享令牌已失效，请重新打开该分享后继续下载");
  }
  auto cookie = StoredCookie();
  if (!cookie) return norvane::Fail("解析需要uc网盘的cookie");
  auto link =
      GetDLink(pwd_id, held.Token, *cookie, {fid}, {labels::Get(old.Labels, "drive.fid_token")});
  if (!link) return std::unexpected(link.error());
  norvane::base::Request fresh = LinkRequest(link->DownloadUrl.value, *cookie);
  // Keeps the source labels, so the link can be renewed again, and the checksum label too.
  fresh.Labels = old.Labels;
  return fresh;
}

// The drive's web client sends these with every call; the share interface
// answers requests without them differently.
Headers UCService::Common(bool json_body, const std::string& cookie) const {
  Headers h = {
      {"Accept", "application/json, text/plain, */*"},
      {"Accept-Language", "zh-CN,zh;q=0.9"},
      {"Cache-Control", "no-cache"},
  };
  // Added between the two lists to keep its place in the header order; Detail sends no body and
  // leaves it out.
  if (json_body) h.emplace_back("Content-Type", "application/json");
  const Headers rest = {
      {"Origin", origin_},
      {"Pragma", "no-cache"},
      {"Priority", "u=1, i"},
      {"Referer", origin_ + "/"},
      {"Sec-Ch-Ua",
       "\"Chromium\";v=\"136\", \"Google Chrome\";v=\"136\", \"Not.A/Brand\";v=\"99\""},
      {"Sec-Ch-Ua-Mobile", "?0"},
      {"Sec-Ch-Ua-Platform", "\"Windows\""},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-site"},
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/136.0.0.0 "
       "Safari/537.36"},
      {"X-Biz-Retry", "0"},
      {"Cookie", cookie},
  };
  h.insert(h.end(), rest.begin(), rest.end());
  return h;
}

norvane::Result<std::string> UCService::GetToken(const std::string& pwd_id,
                                                 const std::string& passcode,
                                                 const std::string& cookie) {
  HttpRequest req;
  req.Method = "POST";
  req.Url = api_url_ + "/1/clouddrive/share/sharepage/token?entry=ft&fr=pc&pr=UCBrowser";
  req.Header = Common(true, cookie);
  req.Body = norvane::json::ToText(
      TokenReq{.PwdID = pwd_id, .Passcode = passcode, .ShareForTransfer = true});
  auto reply = http_.Do(req);
  if (!reply) return std::unexpected(reply.error());
  const auto res = model::DecodeReply<UcTokenRes>(reply->Body);
  // A reply that arrived can still be a refusal: a nonzero Code fails with the drive's own
  // message.
  if (res.Code != 0) return norvane::Fail(res.Message);
  return res.Data->Stoken.value;
}

norvane::Result<DetailRes> UCService::Detail(const std::string& pwd_id, const std::string& passcode,
                                             const std::string& pdir_fid, const std::string& stoken,
                                             const std::string& cookie, std::int64_t page) {
  HttpRequest req;
  // The token and passcode are escaped because a character such as "&" would otherwise end the
  // parameter early. Each request asks for 50 entries, and the caller moves on through page.
  req.Url = api_url_ +
            "/1/clouddrive/transfer_share/detail?entry=ft&pwd_id=" + utils::QueryEscape(pwd_id) +
            "&pdir_fid=" + pdir_fid +
            "&fetch_file_list=1&passcode=" + utils::QueryEscape(passcode) +
            "&_page=" + std::to_string(page) +
            "&_size=50&_fetch_total=1&_fetch_task=1&_fetch_share=1&_sort=&stoken=" +
            utils::QueryEscape(stoken) + "&fr=pc&pr=UCBrowser";
  req.Header = Common(false, cookie);
  auto reply = http_.Do(req);
  if (!reply) return std::unexpected(reply.error());
  return norvane::json::FromText<DetailRes>(reply->Body);
}

norvane::Result<UcLinkItem> UCService::GetDLink(const std::string& pwd_id,
                                                const std::string& stoken,
                                                const std::string& cookie,
                                                const std::vector<std::string>& fids,
                                                const std::vector<std::string>& fids_token) {
  HttpRequest req;
  req.Method = "POST";
  req.Url = api_url_ + "/1/clouddrive/file/download?entry=ft&fr=pc&pr=UCBrowser";
  req.Header = Common(true, cookie);
  // The callers take the first fid with the first token, so keep both lists in the same order.
  req.Body = norvane::json::ToText(
      DLinkReq{.Fids = fids, .PwdId = pwd_id, .Stoken = stoken, .FidsToken = fids_token});
  auto reply = http_.Do(req);
  if (!reply) return std::unexpected(reply.error());
  const auto res = model::DecodeReply<UcLinkRes>(reply->Body);
  if (res.Code != 0) return norvane::Fail(res.Message);
  // Code 0 can still come with no link. This test must stay ahead of Data[0], which needs a
  // non-empty array.
  if (!res.Data.is_array() || res.Data.empty()) return norvane::Fail("未获取到下载链接");
  UcLinkItem first;
  model::DecodeLeniently(res.Data[0], first);
  return first;
}

}  // namespace corvel::service
