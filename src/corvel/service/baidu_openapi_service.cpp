/*
 * Opens a share, lists its folders and hands its files to the download engine. Verify sends the
 * extraction code and, when accepted, stores the cookies and the share key; GetFileList then sends
 * those cookies, while Download and RefreshLink send the key to the back-end through SpendLink.
 * Download labels each task with the identifiers of its file, and RefreshLink later reads these
 * labels to ask for a new link.
 */
#include "corvel/service/baidu_openapi_service.h"

#include "corvel/log/logger.h"
#include "corvel/service/checksum.h"
#include "corvel/service/drive_labels.h"
#include "corvel/utils/cookie.h"
#include "corvel/utils/decrypt.h"
#include "corvel/utils/query.h"

namespace corvel::service {
namespace {

// Names the same browser version, 134, and the same system as the sec-ch-ua headers in Verify, so
// the two have to change together.
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/134.0.0.0 Safari/537.36";

}  // namespace

// base_ is cut down to its origin because the request paths are appended to it directly.
BaiduOpenapiService::BaiduOpenapiService(Deps deps)
    : http_(deps.http),
      backend_(deps.backend),
      engine_(deps.engine),
      folder_(deps.folder),
      base_(Origin(deps.base_url)),
      link_key_(std::move(deps.link_key)) {}

std::string BaiduOpenapiService::Origin(const std::string& base) {
  const auto scheme = base.find("://");
  const auto start = scheme == std::string::npos ? 0 : scheme + 3;
  return base.substr(0, base.find('/', start));
}

std::string BaiduOpenapiService::HostName(const std::string& base) {
  const auto scheme = base.find("://");
  std::string host = Origin(base).substr(scheme == std::string::npos ? 0 : scheme + 3);
  // User information goes first, since it may hold a colon that the port cut below would stop at:
  // "user:x@host:80" becomes "host:80", then "host".
  if (const auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  // A bracketed IPv6 host contains colons itself, so it is cut at its closing bracket, which stays
  // part of the result.
  if (!host.empty() && host.front() == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

// Returns a copy, so callers can build and send a request without holding the lock, and a later
// Verify doesn't change what they hold.
BaiduOpenapiService::Share BaiduOpenapiService::Current() {
  std::lock_guard lock(mu_);
  return share_;
}

norvane::Status BaiduOpenapiService::Verify(const std::string& surl, const std::string& pwd) {
  HttpRequest req;
  req.Method = "POST";
  // Both values are escaped for where they go; the short ids and codes the
  // page sends are letters, digits, "_" and "-", which stay as they are.
  req.Url = base_ + "/share/verify?surl=" + utils::QueryEscape(surl) +
            "&channel=chunlei&web=1&app_id=250528&clienttype=0";
  req.Body = "pwd=" + utils::QueryEscape(pwd) + "&vcode=&vcode_str=";
  req.Header = {
      {"Connection", "keep-alive"},
      {"Origin", base_},
      {"Referer", base_},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-origin"},
      {"User-Agent", kUserAgent},
      {"accept", "application/json, text/javascript, */*; q=0.01"},
      {"accept-language", "zh-CN,zh;q=0.9"},
      {"content-type", "application/x-www-form-urlencoded; charset=UTF-8"},
      {"sec-ch-ua",
       "\"Chromium\";v=\"134\", \"Not:A-Brand\";v=\"24\", \"Google Chrome\";v=\"134\""},
      {"sec-ch-ua-mobile", "?0"},
      {"sec-ch-ua-platform", "\"macOS\""},
      {"x-requested-with", "XMLHttpRequest"},
  };
  auto reply = http_.Do(req);
  if (!reply) return std::unexpected(reply.error());
  auto verified = model::DecodeReply<VerifyRes>(reply->Body);
  if (verified.Errno != 0) return norvane::Ok();

  // Only names and values are joined, in the "a=1; b=2" form of a Cookie header, which GetFileList
  // sends as it is.
  std::string joined;
  for (const auto& c : utils::ReadSetCookies(reply->Header)) {
    if (!joined.empty()) joined += "; ";
    joined += c.Name + "=" + c.Value;
  }
  // Locked only after the request and the parsing, so a slow reply doesn't block Current. The four
  // fields are replaced in one step, which keeps one share's cookies from being paired with
  // another's key.
  std::lock_guard lock(mu_);
  share_ = Share{surl, pwd, std::move(joined), std::move(verified.Randsk.value)};
  return norvane::Ok();
}

norvane::Result<FileListRes> BaiduOpenapiService::GetFileList(const std::string& page,
                                                              const std::string& uk,
                                                              const std::string& share_id,
                                                              const std::string& dir,
                                                              const std::string& shorturl) {
  std::vector<std::pair<std::string, std::string>> q = {
      {"web", "1"},       {"app_id", "250528"},   {"desc", "1"},      {"showempty", "0"},
      {"page", page},     {"num", "100"},         {"order", "time"},  {"shorturl", shorturl},
      {"view_mode", "1"}, {"channel", "chunlei"}, {"clienttype", "0"}};
  // Without uk the request asks for the share's root; with it, share_id has to be given too, as
  // both are sent.
  if (!uk.empty()) {
    q.emplace_back("uk", uk);
    q.emplace_back("shareid", share_id);
  } else {
    q.emplace_back("root", "1");
  }
  if (!dir.empty()) q.emplace_back("dir", dir);

  HttpRequest req;
  req.Url = base_ + "/share/list?" + utils::EncodeQuery(std::move(q));
  req.Header = {{"Cookie", Current().CommonCookie}};
  auto reply = http_.Do(req);
  if (!reply) return std::unexpected(reply.error());
  auto parsed = norvane::json::Parse(reply->Body);
  if (!parsed) return std::unexpected(parsed.error());
  FileListRes res;
  if (auto st = norvane::json::Decode(*parsed, res); !st) return std::unexpected(st.error());
  // Unlike in Verify, a non-zero errno is an error here, so a returned list has errno 0.
  if (res.Errno != 0) return norvane::Fail("获取列表失败");
  return res;
}

norvane::Status BaiduOpenapiService::Download(const std::string& share_id, const std::string& from,
                                              const std::string& fs_id, const std::string& md5) {
  // The fields are given by position: share_id, from, fs_id, md5, share key. RefreshLink fills
  // them in the same order.
  auto link = SpendLink({share_id, from, fs_id, md5, Current().SeKey});
  if (!link) return std::unexpected(link.error());

  norvane::base::Request dl = LinkRequest(*link);
  // RefreshLink looks these names up again, so a renamed label has to be changed there as well.
  labels::SetDrive(dl.Labels, labels::kBaidu,
                   {{"drive.share_id", share_id},
                    {"drive.from", from},
                    {"drive.fs_id", fs_id},
                    {"drive.md5", md5}});
  // An md5 that isn't a valid digest adds no checksum label, and the download still goes ahead.
  SetChecksum(dl, "md5", md5);
  if (auto st = engine_.CreateTask(dl, kBaiduConnections, folder_.Get()); !st) {
    log::Error("errors", {{"errors", st.error().message}});
    return st;
  }
  return norvane::Ok();
}

norvane::Result<std::string> BaiduOpenapiService::SpendLink(const LinkQuery& q) {
  auto sealed = backend_.DirectLink(q);
  if (!sealed) return std::unexpected(sealed.error());
  auto link = utils::Decrypt(link_key_, *sealed);
  if (!link) return std::unexpected(link.error());
  // The unit is spent only once the link has been deciphered, so a failure in either step above
  // costs nothing. When Reduce itself fails, the link is withheld.
  if (auto st = backend_.Reduce(); !st) return std::unexpected(st.error());
  return link;
}

norvane::base::Request BaiduOpenapiService::LinkRequest(const std::string& link) const {
  norvane::base::Request dl;
  dl.URL = link;
  // The User-Agent for the file is the bare host name of the share interface, not the browser text
  // Verify sends.
  dl.Extra = norvane::Extra::FromJsonValue(norvane::json::Json{
      {"header", {{"Connection", "keep-alive"}, {"User-Agent", HostName(base_)}}}});
  return dl;
}

norvane::Result<norvane::base::Request> BaiduOpenapiService::RefreshLink(
    const norvane::base::Request& old) {
  const std::string fs_id = labels::Get(old.Labels, "drive.fs_id");
  if (fs_id.empty()) return norvane::Fail(labels::kNoSource);
  // The key isn't among the task's labels and lives only in memory, so after a restart the share
  // has to be verified again first. Both this check and the one on fs_id come before SpendLink, so
  // a refusal spends nothing.
  const std::string key = Current().SeKey;
  if (key.empty()) return norvane::Fail("请先重新打开该分享，再获取链接");
  auto link =
      SpendLink({labels::Get(old.Labels, "drive.share_id"), labels::Get(old.Labels, "drive.from"),
                 fs_id, labels::Get(old.Labels, "drive.md5"), key});
  if (!link) return std::unexpected(link.error());
  norvane::base::Request fresh = LinkRequest(*link);
  // Copying all labels keeps the checksum with the request and lets the link be refreshed again
  // later.
  fresh.Labels = old.Labels;
  return fresh;
}

}  // namespace corvel::service
