// OneTwoThreePanService: the client of the user's own 123pan account — the
// access token it carries, folder listings page by page, one direct link per
// file, and the download of chosen files and folder trees through the
// engine.
//
// One instance lives for the process (owned by the bound-method layer) and
// is called from any number of page threads at once. mu_ guards the held
// token, so every request reads a whole token, and the random source of
// the walk's pauses. Requests, pauses and task creation run without it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "corvel/model/dto/one_two_three_download_req.h"
#include "corvel/model/dto/one_two_three_list.h"
#include "corvel/service/http_client.h"
#include "corvel/service/task_engine.h"
#include "corvel/store/download_folder.h"
#include "corvel/store/settings.h"

namespace corvel::service {

// Every task asks the file host with this browser identity and nothing else.
inline constexpr const char* kOneTwoThreeDownloadUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/134.0.0.0 Safari/537.36";
inline constexpr int kOneTwoThreeConnections = 32;

// How far one walk of a chosen folder may go before it gives up, so that a
// broken or looping listing cannot keep a download call busy forever.
struct OneTwoThreeWalkLimits {
  int MaxPagesPerFolder = 1000;  // 100,000 entries in one folder
  int MaxDepth = 64;             // folder levels below the chosen folder
  int MaxListings = 10000;       // listing requests for one chosen folder
};

inline constexpr const char* kSaveTokenFailed = "保存token失败";
inline constexpr const char* kOneTwoThreeTooManyPages = "文件夹列表页数超出上限";
inline constexpr const char* kOneTwoThreeTooDeep = "文件夹层级超出上限";
inline constexpr const char* kOneTwoThreeTooManyListings = "文件夹列表请求次数超出上限";

class OneTwoThreePanService {
 public:
  using Sleep = std::function<void(std::chrono::milliseconds)>;
  using Node = dto::OneTwoThreeFileListDto;

  // base_url: scheme://host[:port] of the 123pan web interface.
  OneTwoThreePanService(HttpClient& http, store::Settings& settings, TaskEngine& engine,
                        const store::DownloadFolder& folder, std::string base_url);

  // The held token, empty until the first successful login.
  std::string Token() const;
  void SetToken(std::string token);
  // The remembered token (kNotFound before the first login).
  [[nodiscard]] norvane::Result<std::string> StoredToken();
  // Checks token with the drive, then holds and remembers it. A token the
  // drive accepted stands even when remembering it fails (that only costs
  // the page its prefilled field at the next start); a settings lookup
  // that fails is kSaveTokenFailed.
  [[nodiscard]] norvane::Status Login(const std::string& token);

  // Asks the user-information interface whether token is accepted. A
  // transport failure and a refusal (the reply's message) are errors.
  [[nodiscard]] norvane::Status CheckToken(const std::string& token);

  // One page (from "1") of the folder parent_file_id ("0" is the root). The
  // reply's own code is not judged.
  [[nodiscard]] norvane::Result<dto::Response123> List(const std::string& parent_file_id,
                                                       const std::string& page);
  // The direct link of one file.
  [[nodiscard]] norvane::Result<std::string> GetDownloadUrl(const dto::DownloadReq123& req);
  // A fresh link for the task made from old (its "drive.file" label), asked
  // with the token stored at this moment; labels kept.
  [[nodiscard]] norvane::Result<norvane::base::Request> RefreshLink(
      const norvane::base::Request& old);

  // One task per file into the current download folder; stops at the first
  // failure (tasks already created stay).
  [[nodiscard]] norvane::Status DownloadFile(const std::vector<dto::DownloadReq123>& files);
  // Walks each folder and creates one task per file found, into folders
  // below the current download folder that repeat the tree.
  [[nodiscard]] norvane::Status DownloadCatalog(const std::vector<dto::DownloadReq123>& folders);

  // The tree below folder fid; path holds the names leading to it.
  [[nodiscard]] norvane::Result<std::vector<Node>> GetAllFid(std::int64_t fid,
                                                             const std::vector<std::string>& path);
  // Depth first, in order: a node with children gives way to its children's
  // leaves.
  static std::vector<Node> getFile(const std::vector<Node>& nodes);

  // The target folder of a walked leaf: base, then each folder name of
  // path (the last element is the file's own name) as one safe element.
  static std::string TargetFolder(const std::string& base, const std::vector<std::string>& path);

  // Seams for tests: the pause after each walked listing and the walk's
  // bounds.
  Sleep sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  OneTwoThreeWalkLimits limits;

 private:
  struct Walk {
    int listings = 0;
  };
  [[nodiscard]] norvane::Result<std::vector<Node>> WalkFolder(std::int64_t fid,
                                                              const std::vector<std::string>& path,
                                                              int depth, Walk& walk);
  [[nodiscard]] norvane::Status CreateTask(const std::string& link, const dto::DownloadReq123& file,
                                           const std::string& folder);
  [[nodiscard]] norvane::Result<std::string> DownloadUrlWith(const dto::DownloadReq123& file,
                                                             const std::string& token);
  static norvane::base::Request LinkRequest(const std::string& link);
  std::chrono::seconds NextPause();

  HttpClient& http_;
  store::Settings& settings_;
  TaskEngine& engine_;
  const store::DownloadFolder& folder_;
  const std::string base_;

  mutable std::mutex mu_;
  std::string token_;    // guarded by mu_
  std::mt19937 random_;  // guarded by mu_
};

}  // namespace corvel::service
