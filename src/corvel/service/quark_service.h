// QuarkService: the user's own Quark Cloud Drive account — checking a pasted
// browser cookie, listing folders page by page, and turning chosen files and
// folders into download tasks through the engine.
//
// One instance lives for the process (owned by the bound-method layer) and is
// called from many threads at once. mu_ guards the held cookie and the random
// source of the walk's pauses; the cookie is read and replaced whole under it,
// so no request ever sends half of an old and half of a new cookie. Requests,
// pauses and task creation run without the lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "corvel/model/dto/quark_dlink_response.h"
#include "corvel/model/dto/quark_download_req.h"
#include "corvel/model/dto/quark_response.h"
#include "corvel/service/http_client.h"
#include "corvel/service/task_engine.h"
#include "corvel/store/download_folder.h"
#include "corvel/store/settings.h"

namespace corvel::service {

// Every task fetched from the drive opens this many connections.
inline constexpr std::int64_t kQuarkConnections = 128;
// A walk stops with an error after MaxPages listing requests, so a reply
// that never reaches its total cannot keep it going for ever; and below
// MaxDepth nested folders, so a folder that lists itself (every node holds
// its whole path, so memory grows with the square of the depth) cannot
// either.
struct QuarkWalkLimits {
  int MaxPages = 10000;
  std::size_t MaxDepth = 1000;
};

class QuarkService {
 public:
  // api_url: the drive host for listings and links; account_url: the host
  // of the cookie check. Both scheme://host[:port], no trailing "/".
  QuarkService(HttpClient& http, store::Settings& settings, TaskEngine& engine,
               store::DownloadFolder& folder, std::string api_url, std::string account_url);

  // The stored cookie text; a missing row is passed up as kNotFound.
  [[nodiscard]] norvane::Result<std::string> QuarkGetCookie();
  // Asks the account host whether cookie belongs to a logged-in account;
  // when it does, it becomes the held cookie and is stored.
  [[nodiscard]] norvane::Status GetUserInfo(const std::string& cookie);
  // One listing page (page: decimal, from "1"); takes over a renewed
  // "__puus" cookie when the drive sends one.
  [[nodiscard]] norvane::Result<dto::Response> List(const std::string& pdir_fid,
                                                    const std::string& page);

  // Files first (one link request for all of them), then each folder walked
  // and requested as a whole. Tasks created before a failure stay.
  [[nodiscard]] norvane::Status Download(const std::vector<dto::QuarkDownloadReq>& choice);
  [[nodiscard]] norvane::Status DownloadFile(const std::vector<dto::QuarkDownloadReq>& files);
  [[nodiscard]] norvane::Status DownloadCatalog(const std::vector<dto::QuarkDownloadReq>& folders);
  [[nodiscard]] norvane::Result<std::vector<dto::DLinkFileItem>> GetDLinkFile(
      const std::vector<std::string>& fids);
  // Every entry below pdir_fid, depth first; path is the folder's own path.
  [[nodiscard]] norvane::Result<std::vector<dto::QuarkFileListDto>> GetAllFid(
      const std::string& pdir_fid, const std::vector<std::string>& path);
  // Fids of nodes and all their descendants in pre-order; index receives
  // each node under its fid (a later duplicate wins). The nodes must outlive
  // the index.
  static std::vector<std::string> getFids(
      const std::vector<dto::QuarkFileListDto>& nodes,
      std::map<std::string, const dto::QuarkFileListDto*>& index);

  // The task folder for a file whose walked path is path: folder + "/" +
  // the folder names of path joined with "/" (the drive's folders become
  // nested folders here), each made one safe element.
  static std::string TargetFolder(const std::string& folder, const std::vector<std::string>& path);

  std::string Cookie();

  // A fresh link for the task made from old (its "drive.*" labels), with
  // the cookie stored at this moment: the same request otherwise, labels
  // kept. kFileChanged when the drive now lists another size or checksum
  // than size (0: unknown) and the task's.
  [[nodiscard]] norvane::Result<norvane::base::Request> RefreshLink(
      const norvane::base::Request& old, std::int64_t size);

  // How a walk waits between listing requests; tests record instead.
  std::function<void(std::chrono::seconds)> sleep = [](std::chrono::seconds s) {
    std::this_thread::sleep_for(s);
  };
  // Set before the first call; tests make them small.
  QuarkWalkLimits limits;

 private:
  // Stores cookie in "quark_cookie". Only a lookup failure other than a
  // missing row is an error; a failing save is not reported.
  [[nodiscard]] norvane::Status StoreCookie(const std::string& cookie);
  [[nodiscard]] norvane::Status CreateTask(const dto::DLinkFileItem& item,
                                           const std::string& folder);
  [[nodiscard]] norvane::Result<std::vector<dto::DLinkFileItem>> LinksWith(
      const std::vector<std::string>& fids, const std::string& cookie);
  // The task's request for a direct link.
  static norvane::base::Request LinkRequest(const std::string& url, const std::string& cookie);
  std::chrono::seconds NextPause();

  HttpClient& http_;
  store::Settings& settings_;
  TaskEngine& engine_;
  store::DownloadFolder& folder_;
  const std::string api_url_;
  const std::string account_url_;

  std::mutex mu_;
  std::string cookie_;   // guarded by mu_
  std::mt19937 random_;  // guarded by mu_
};

}  // namespace corvel::service
