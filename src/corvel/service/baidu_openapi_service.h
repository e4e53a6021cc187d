// BaiduOpenapiService: the open Baidu Netdisk share — proving its extraction
// code, keeping the cookies and share key the web interface hands back,
// listing the shared folders page by page, and downloading a shared file
// through the back-end's link service.
//
// One instance lives for the process (owned by the bound-method layer); the
// share state is in memory only. mu_ guards the four share fields, which are
// replaced together on a successful verification. Requests run without it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "corvel/model/json_number.h"
#include "corvel/model/lenient.h"
#include "corvel/service/http_client.h"
#include "corvel/service/my_service.h"
#include "corvel/service/task_engine.h"
#include "corvel/store/download_folder.h"
#include "norvane/base/json_codec.h"

namespace corvel::service {

// The share's answer to an extraction code: errno 0 and the share key.
struct VerifyRes {
  model::LenientInt Errno;
  model::LenientText Randsk;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("errno", &VerifyRes::Errno), Field("randsk", &VerifyRes::Randsk)};
  }
};

struct FileListInfo {
  norvane::json::Json Category;  // number or text, passed through
  norvane::json::Json FsId;
  norvane::json::Json Isdir;
  std::string Path;
  std::string ServerFilename;
  std::string Md5;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("category", &FileListInfo::Category),
                      Field("fs_id", &FileListInfo::FsId),
                      Field("isdir", &FileListInfo::Isdir),
                      Field("path", &FileListInfo::Path),
                      Field("server_filename", &FileListInfo::ServerFilename),
                      Field("md5", &FileListInfo::Md5)};
  }
};

struct FileListRes {
  std::int64_t Errno = 0;
  norvane::json::List<FileListInfo> List;  // null when the reply has none
  model::JsonNumber ShareId;               // exact at any size: the page hands them back as text
  model::JsonNumber Uk;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("errno", &FileListRes::Errno), Field("list", &FileListRes::List),
                      Field("share_id", &FileListRes::ShareId), Field("uk", &FileListRes::Uk)};
  }
};

inline constexpr int kBaiduConnections = 8;

class BaiduOpenapiService {
 public:
  struct Deps {
    HttpClient& http;
    MyService& backend;
    TaskEngine& engine;
    const store::DownloadFolder& folder;
    std::string base_url;  // scheme://host[:port] of the share web interface
    std::string link_key;  // deciphers the back-end's links
  };
  explicit BaiduOpenapiService(Deps deps);

  // Proves pwd for the share surl; on errno 0 replaces the share state.
  // A non-zero errno changes nothing and is not an error here.
  [[nodiscard]] norvane::Status Verify(const std::string& surl, const std::string& pwd);
  // One page of a folder (the share's root when uk is empty).
  [[nodiscard]] norvane::Result<FileListRes> GetFileList(const std::string& page,
                                                         const std::string& uk,
                                                         const std::string& share_id,
                                                         const std::string& dir,
                                                         const std::string& shorturl);

  // Asks the back-end for the file's link, deciphers it, spends one unit of
  // the allowance (not given back when creating the task fails) and starts
  // the download into the current folder.
  [[nodiscard]] norvane::Status Download(const std::string& share_id, const std::string& from,
                                         const std::string& fs_id, const std::string& md5);

  // A fresh link for the task made from old (its "drive.*" labels): asks
  // the back-end again with the share key held now and spends one unit of
  // the allowance, as a download does; labels kept. Only ever called for
  // the user: a link costs something.
  [[nodiscard]] norvane::Result<norvane::base::Request> RefreshLink(
      const norvane::base::Request& old);

  struct Share {
    std::string Surl, Pwd, CommonCookie, SeKey;
  };
  Share Current();

  // scheme://host[:port] of base, and its bare host name.
  static std::string Origin(const std::string& base);
  static std::string HostName(const std::string& base);

 private:
  // The sealed link asked for, deciphered; one unit spent.
  [[nodiscard]] norvane::Result<std::string> SpendLink(const LinkQuery& q);
  norvane::base::Request LinkRequest(const std::string& link) const;

  HttpClient& http_;
  MyService& backend_;
  TaskEngine& engine_;
  const store::DownloadFolder& folder_;
  const std::string base_;
  const std::string link_key_;
  std::mutex mu_;
  Share share_;
};

}  // namespace corvel::service
