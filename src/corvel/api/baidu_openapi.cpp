/*
 * Puts the share service's results into the response form that bound methods return. FileList
 * opens the share if needed and then lists one page of it; Start passes one file to the service
 * for download, and both turn a service error into a failure message.
 */
#include "corvel/api/baidu_openapi.h"

#include "corvel/log/logger.h"

namespace corvel::api {
namespace {

using response::FailWithMessage;

}  // namespace

// Members are built in declaration order, and baidu_ is constructed from backend_, so backend_
// must stay declared first.
BaiduOpenApi::BaiduOpenApi(const Services& s)
    : backend_(*s.http, *s.settings, s.endpoints.BackendUrl),
      baidu_({*s.http, backend_, *s.engine, *s.download_folder, s.endpoints.BaiduUrl,
              s.endpoints.LinkKey}) {}

response::Response BaiduOpenApi::FileList(const std::string& page, const std::string& uk,
                                          const std::string& share_id, const std::string& dir,
                                          const std::string& surl, const std::string& pwd) {
  const auto share = baidu_.Current();
  // A share already opened with the same link and code is not verified again; an empty cookie
  // means there is no opened session to list with.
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
  const auto data = norvane::json::Encode(*list);
  log::Info("获取文件列表成功", {{"errors", data}});
  return response::OkWithData(data);
}

response::Response BaiduOpenApi::Start(const std::string& share_id, const std::string& from,
                                       const std::string& fs_id, const std::string& md5) {
  if (auto st = baidu_.Download(share_id, from, fs_id, md5); !st)
    return FailWithMessage(st.error().message);
  log::Info("下载成功");
  return response::OkWithMessage("");
}

}  // namespace corvel::api
