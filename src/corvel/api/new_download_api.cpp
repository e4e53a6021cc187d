#include "corvel/api/new_download_api.h"

#include <algorithm>
#include <filesystem>

#include "corvel/store/local_folders.h"
#include "norvane/downloader/downloader.h"
#include "norvane/protocol/http/records.h"

namespace corvel::api {
namespace {

using response::FailWithMessage;

constexpr const char* kUnsupported = "不支持的链接";
constexpr const char* kResolveGone = "解析结果不存在或已使用，请重新解析链接";

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// What the dialog shows: one file's resource has no name of its own, so its
// file's name stands for it.
std::string DisplayName(const norvane::base::Resource& res) {
  if (!res.Name.empty()) return res.Name;
  if (res.Files.size() == 1) return res.Files.front().Name;
  return "";
}

// The folder the task goes to: the one given, else the current download
// folder (relative to the working directory while none was chosen), as an
// absolute path that exists and takes files.
norvane::Result<std::string> TargetFolder(const std::string& given, const std::string& current) {
  std::string folder = given.empty() ? current : given;
  if (given.empty() && !folder.empty() && folder.front() != '/') {
    std::error_code ec;
    folder = std::filesystem::absolute(folder, ec).string();
    if (ec) return norvane::Fail("无法确定当前下载目录：" + ec.message());
  }
  return store::CheckWritableFolder(folder);
}

}  // namespace

response::Response NewDownloadApi::ResolveLink(const std::string& raw) {
  const std::string link = Trim(raw);
  if (link.empty()) return FailWithMessage("请输入下载链接");
  // Extensions may answer links no protocol takes, so they are asked first.
  auto rr = norvane::downloader::Resolve(norvane::base::Request{.URL = link});
  if (!rr) {
    // A script's own message says more than "unsupported".
    if (!rr.error().Is(norvane::ErrorKind::kScriptMessage) &&
        !norvane::downloader::Supports(link)) {
      return FailWithMessage(kUnsupported);
    }
    return FailWithMessage(rr.error().message);
  }
  if (rr->ID.empty()) return FailWithMessage("解析链接失败");
  const auto& res = rr->Res;
  auto files = nlohmann::ordered_json::array();
  for (const auto& f : res.Files) {
    files.push_back({{"name", f.Name}, {"path", f.Path}, {"size", f.Size}});
  }
  nlohmann::ordered_json data;
  data["id"] = rr->ID;
  data["name"] = DisplayName(res);
  data["size"] = std::max<std::int64_t>(res.Size, 0);
  data["files"] = std::move(files);
  return response::OkWithData(std::move(data));
}

response::Response NewDownloadApi::CreateDownload(const std::string& resolveId,
                                                  const std::string& folder,
                                                  std::int64_t connections,
                                                  const std::vector<std::int64_t>& selectFiles) {
  const auto res = norvane::downloader::Resolved(resolveId);
  if (!res) return FailWithMessage(kResolveGone);
  if (connections < 0 || connections > kMaxConnections) {
    return FailWithMessage("连接数应在 1 到 " + std::to_string(kMaxConnections) +
                           " 之间（0 表示默认）");
  }
  const auto count = static_cast<std::int64_t>(res->Files.size());
  std::vector<int> select;
  for (const std::int64_t i : selectFiles) {
    if (i < 0 || i >= count) {
      return FailWithMessage("所选文件不存在：序号 " + std::to_string(i) + "（共 " +
                             std::to_string(count) + " 个文件）");
    }
    select.push_back(static_cast<int>(i));
  }
  std::ranges::sort(select);
  select.erase(std::unique(select.begin(), select.end()), select.end());
  auto target = TargetFolder(folder, s_.download_folder->Get());
  if (!target) return FailWithMessage(target.error().message);

  norvane::base::Options opts;
  opts.Path = *target;
  opts.SelectFiles = norvane::json::List<int>(select.begin(), select.end());
  opts.SelectFiles.set_nil(false);
  // Read by the HTTP protocol only; 0 leaves its configured default.
  if (connections > 0) {
    opts.Extra = norvane::Extra::Of(
        norvane::protocol::http::OptsExtra{.Connections = connections, .AutoTorrent = false});
  }
  auto id = norvane::downloader::Create(resolveId, opts);
  if (!id) {
    if (id.error().Is(norvane::ErrorKind::kNotFound)) return FailWithMessage(kResolveGone);
    return FailWithMessage(id.error().message);
  }
  return response::OkWithData(*id);
}

}  // namespace corvel::api
