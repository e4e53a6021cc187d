/*
 * Connects an online drive to the download engine: it checks and keeps a login token, lists
 * folders, asks for download links and turns them into engine tasks. Single files go straight from
 * link to task; folders are first walked into a tree, flattened to leaves and then handled like
 * files. Each task carries the description of its file in its labels, from which RefreshLink can
 * ask for a new link later. The token in memory and the random generator are shared between
 * threads and guarded by one mutex.
 */
#include "corvel/service/one_two_three_pan_service.h"

#include <string_view>
#include <utility>

#include "corvel/model/lenient.h"
#include "corvel/service/checksum.h"
#include "corvel/service/drive_labels.h"
#include "corvel/utils/query.h"
#include "norvane/util/filename.h"

namespace corvel::service {
namespace {

using norvane::json::Json;

// A listing's own code as the walk judges it: a text other than "0" or a
// number other than 0 is a refusal; anything else is not.
bool ListingRefused(const Json& code) {
  // Only the exact text "0" passes, so "00" is a refusal. A null or absent code reaches the last
  // line and counts as accepted.
  if (code.is_string()) return code.get<std::string>() != "0";
  if (code.is_number()) return code.get<double>() != 0;
  return false;
}

// A folder name from the drive as one path element that cannot leave the
// folder it is joined to.
std::string SafeElement(std::string_view name) {
  std::string out = norvane::util::ReplaceInvalidFilename(name);
  // Compared after the replacement, on the text that will really be joined. ".." becomes "_",
  // while a name such as "a..b" is not touched by this check.
  if (out == "." || out == "..") return "_";
  return out;
}

}  // namespace

// The clock seeds a generator that only spreads the pauses of a walk, so its numbers need not be
// hard to predict.
OneTwoThreePanService::OneTwoThreePanService(HttpClient& http, store::Settings& settings,
                                             TaskEngine& engine,
                                             const store::DownloadFolder& folder,
                                             std::string base_url)
    : http_(http),
      settings_(settings),
      engine_(engine),
      folder_(folder),
      base_(std::move(base_url)),
      random_(static_cast<std::mt19937::result_type>(
          std::chrono::system_clock::now().time_since_epoch().count())) {}

// Returns a copy, so the lock is not held while a request that uses the token is on its way.
std::string OneTwoThreePanService::Token() const {
  std::lock_guard lock(mu_);
  return token_;
}

void OneTwoThreePanService::SetToken(std::string token) {
  std::lock_guard lock(mu_);
  token_ = std::move(token);
}

norvane::Result<std::string> OneTwoThreePanService::StoredToken() {
  auto row = settings_.Read(store::kOneTwoThreeToken);
  if (!row) return std::unexpected(row.error());
  return row->Value;
}

// The drive has to accept the token first; a refused one changes neither the saved row nor the
// token in memory.
norvane::Status OneTwoThreePanService::Login(const std::string& token) {
  if (auto st = CheckToken(token); !st) return st;
  auto row = settings_.Read(store::kOneTwoThreeToken);
  if (!row && !row.error().Is(norvane::ErrorKind::kNotFound))
    return norvane::Fail(kSaveTokenFailed);
  static_cast<void>(settings_.Write(store::kOneTwoThreeToken, token));
  // Runs whatever the write gave, so List and GetDownloadUrl use the new token even when the row
  // could not be saved.
  SetToken(token);
  return norvane::Ok();
}

// Takes the token as an argument because Login tries it before adopting it.
norvane::Status OneTwoThreePanService::CheckToken(const std::string& token) {
  HttpRequest req;
  req.Url = base_ + "/b/api/user/info";
  req.Header = {{"Authorization", token}, {"App-Version", "3"}, {"Platform", "web"}};
  auto reply = http_.Do(req);
  if (!reply) return std::unexpected(reply.error());
  const auto res = model::DecodeReply<dto::Reply123>(reply->Body);
  if (res.Code != 0) return norvane::Fail(res.Message);
  return norvane::Ok();
}

// Fetches one page and passes the drive's own code on without judging it; WalkFolder does that for
// a walk, and other callers have to look at Code themselves. Only a failed exchange or a body that
// does not parse or decode is an error.
norvane::Result<dto::Response123> OneTwoThreePanService::List(const std::string& parent_file_id,
                                                              const std::string& page) {
  HttpRequest req;
  req.Url = base_ + "/b/api/file/list/new?" +
            utils::EncodeQuery({{"driveId", "0"},
                                {"limit", "100"},
                                {"next", "0"},
                                {"orderBy", "update_time"},
                                {"orderDirection", "desc"},
                                {"parentFileId", parent_file_id},
                                {"trashed", "false"},
                                {"page", page},
                                {"SearchData", ""},
                                {"OnlyLookAbnormalFile", "0"},
                                {"event", "homeListFile"},
                                {"operateType", "1"},
                                {"inDirectSpace", "false"}});
  req.Header = {{"Authorization", Token()}};
  auto reply = http_.Do(req);
  if (!reply) return std::unexpected(reply.error());
  auto parsed = norvane::json::Parse(reply->Body);
  if (!parsed) return std::unexpected(parsed.error());
  dto::Response123 res;
  if (auto st = norvane::json::Decode(*parsed, res); !st) return std::unexpected(st.error());
  // The code is a number or a text; numbers are carried as floating-point
  // values, which the page sees without a fraction when they are whole.
  if (res.Code.is_number()) res.Code = norvane::json::EncodeDouble(res.Code.get<double>());
  return res;
}

norvane::Result<std::string> OneTwoThreePanService::GetDownloadUrl(
    const dto::DownloadReq123& file) {
  return DownloadUrlWith(file, Token());
}

// Rebuilds a task's request from the "drive.file" label that CreateTask wrote.
norvane::Result<norvane::base::Request> OneTwoThreePanService::RefreshLink(
    const norvane::base::Request& old) {
  dto::DownloadReq123 file;
  auto parsed = norvane::json::Parse(labels::Get(old.Labels, "drive.file"));
  if (!parsed || !norvane::json::Decode(*parsed, file)) return norvane::Fail(labels::kNoSource);
  auto stored = StoredToken();
  // The saved row comes first because it does not depend on a login made in this process; the
  // token in memory is used when the row cannot be read.
  auto link = DownloadUrlWith(file, stored ? *stored : Token());
  if (!link) return std::unexpected(link.error());
  // DownloadUrlWith can succeed with an empty link, so that is caught here, before it becomes a
  // request without an address.
  if (link->empty()) return norvane::Fail("未获取到下载链接");
  norvane::base::Request fresh = LinkRequest(*link);
  // LinkRequest sets no labels. Without this copy the next refresh would find no file description.
  fresh.Labels = old.Labels;
  return fresh;
}

// The token is a parameter because the callers take it from different places: GetDownloadUrl from
// memory, RefreshLink from the saved row first.
norvane::Result<std::string> OneTwoThreePanService::DownloadUrlWith(const dto::DownloadReq123& file,
                                                                    const std::string& token) {
  HttpRequest req;
  req.Method = "POST";
  req.Url = base_ + "/b/api/file/download_info";
  req.Header = {{"Authorization", token},
                {"User-Agent", "123pan/v2.4.0(Android_7.1.2;Xiaomi)"},
                {"Platform", "android"},
                {"App-Version", "61"},
                {"X-App-Version", "2.4.0"}};
  // The same encoding is stored as "drive.file", so a refresh sends the drive the same question
  // again.
  req.Body = norvane::json::Dump(norvane::json::Encode(file));
  auto reply = http_.Do(req);
  if (!reply) return std::unexpected(reply.error());
  const auto res = model::DecodeReply<dto::DownloadInfo123>(reply->Body);
  if (res.Code != 0) return norvane::Fail(res.Message);
  return res.Data->DownloadUrl.value;
}

norvane::Status OneTwoThreePanService::CreateTask(const std::string& link,
                                                  const dto::DownloadReq123& file,
                                                  const std::string& folder) {
  norvane::base::Request dl = LinkRequest(link);
  labels::SetDrive(dl.Labels, labels::kPan123,
                   {{"drive.file", norvane::json::Dump(norvane::json::Encode(file))}});
  // The Etag from the listing is used as the file's MD5. It has to be on the request before the
  // engine receives it.
  SetChecksum(dl, "md5", file.Etag);
  return engine_.CreateTask(dl, kOneTwoThreeConnections, folder);
}

// The file host gets a browser identity only: neither the token nor a
// cookie travels with the download.
norvane::base::Request OneTwoThreePanService::LinkRequest(const std::string& link) {
  norvane::base::Request dl;
  dl.URL = link;
  dl.Extra = norvane::Extra::FromJsonValue(
      Json{{"header", {{"User-Agent", kOneTwoThreeDownloadUserAgent}}}, {"body", ""}});
  return dl;
}

// Each file gets its link right before its task. The first failure ends the loop, and tasks
// created up to then stay. The folder is read again for every file, so a change made meanwhile
// applies to the files that follow.
norvane::Status OneTwoThreePanService::DownloadFile(const std::vector<dto::DownloadReq123>& files) {
  for (const auto& file : files) {
    auto link = GetDownloadUrl(file);
    if (!link) return std::unexpected(link.error());
    if (auto st = CreateTask(*link, file, folder_.Get()); !st) return st;
  }
  return norvane::Ok();
}

norvane::Status OneTwoThreePanService::DownloadCatalog(
    const std::vector<dto::DownloadReq123>& folders) {
  for (const auto& folder : folders) {
    // The whole tree is read before the first task, so a walk that fails creates nothing for this
    // folder; earlier folders keep their tasks. Starting the path with the folder's own name makes
    // it the top directory on disk.
    auto tree = GetAllFid(folder.FileId, {folder.FileName});
    if (!tree) return std::unexpected(tree.error());
    for (const auto& leaf : getFile(*tree)) {
      // An empty sub-folder has nothing to fetch; asking the link interface
      // for it would only risk ending the rest of the download.
      if (leaf.DownloadReq123.Type == 1) continue;
      auto link = GetDownloadUrl(leaf.DownloadReq123);
      if (!link) return std::unexpected(link.error());
      if (auto st = CreateTask(*link, leaf.DownloadReq123, TargetFolder(folder_.Get(), leaf.Path));
          !st)
        return st;
    }
  }
  return norvane::Ok();
}

norvane::Result<std::vector<OneTwoThreePanService::Node>> OneTwoThreePanService::GetAllFid(
    std::int64_t fid, const std::vector<std::string>& path) {
  // A fresh count for each call, so MaxListings limits one chosen folder and not the whole
  // selection.
  Walk walk;
  return WalkFolder(fid, path, 0, walk);
}

// Goes depth first: a sub-folder is read to its end before the next entry of its parent. The same
// Walk is passed down by reference, so its listing count covers the whole tree, while the page
// limit starts over in every folder. An error at any level discards all the nodes.
norvane::Result<std::vector<OneTwoThreePanService::Node>> OneTwoThreePanService::WalkFolder(
    std::int64_t fid, const std::vector<std::string>& path, int depth, Walk& walk) {
  // The chosen folder is depth 0, so a MaxDepth of 2 allows three levels and refuses the fourth.
  if (depth > limits.MaxDepth) return norvane::Fail(kOneTwoThreeTooDeep);
  std::vector<Node> nodes;
  for (int page = 1;; ++page) {
    if (page > limits.MaxPagesPerFolder) return norvane::Fail(kOneTwoThreeTooManyPages);
    // Tested before the count goes up, hence >=: with a limit of 10 the tenth listing still runs
    // and the eleventh is refused.
    if (walk.listings >= limits.MaxListings) return norvane::Fail(kOneTwoThreeTooManyListings);
    ++walk.listings;
    auto reply = List(std::to_string(fid), std::to_string(page));
    // Every listing of a walk, a failed one too, is followed by a pause so
    // that the drive does not see a burst of requests.
    sleep(NextPause());
    if (!reply) return std::unexpected(reply.error());

    for (const auto& entry : reply->Data.InfoList) {
      Node node;
      // The node's path is the parent's plus its own name: {"Films"} and "a.mkv" give {"Films",
      // "a.mkv"}.
      node.Path = norvane::json::List<std::string>(path.begin(), path.end());
      node.Path.push_back(entry.FileName);
      node.DownloadReq123 = dto::DownloadReq123{.DriveId = 0,
                                                .Etag = entry.Etag,
                                                .FileId = entry.FileId,
                                                .S3keyFlag = entry.S3KeyFlag,
                                                .Type = entry.Type,
                                                .FileName = entry.FileName,
                                                .Size = entry.Size};
      if (entry.Type == 1) {
        auto sub = WalkFolder(entry.FileId, node.Path, depth + 1, walk);
        if (!sub) return std::unexpected(sub.error());
        // An empty folder keeps an empty Child, so getFile returns it as a leaf; DownloadCatalog
        // sorts it out by its Type of 1.
        if (!sub->empty()) {
          node.Child = norvane::json::List<Node>(std::make_move_iterator(sub->begin()),
                                                 std::make_move_iterator(sub->end()));
        }
      }
      nodes.push_back(std::move(node));
    }
    if (ListingRefused(reply->Code)) return norvane::Fail(reply->Message);
    // "-1" marks the last page. Any other value only means "go on": the next request counts up the
    // page number and does not send this value back.
    if (reply->Data.Next == "-1") return nodes;
  }
}

// Flattens the tree in listing order. A file a, a folder D holding b and c, and an empty folder E
// give a, b, c, E; D itself is dropped.
std::vector<OneTwoThreePanService::Node> OneTwoThreePanService::getFile(
    const std::vector<Node>& nodes) {
  std::vector<Node> leaves;
  for (const auto& node : nodes) {
    if (node.Child.empty()) {
      leaves.push_back(node);
      continue;
    }
    for (auto& leaf : getFile(node.Child)) leaves.push_back(std::move(leaf));
  }
  return leaves;
}

// The last element is the file's own name and is left out: "/dl" with {"Films", "2020", "a.mkv"}
// gives "/dl/Films/2020".
std::string OneTwoThreePanService::TargetFolder(const std::string& base,
                                                const std::vector<std::string>& path) {
  // An empty base becomes ".", which also keeps back() below valid.
  std::string out = base.empty() ? "." : base;
  if (out.back() != '/') out += '/';
  // Written as i + 1 < size because size - 1 would wrap round to a huge number for an empty path.
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (i > 0) out += '/';
    out += SafeElement(path[i]);
  }
  return out;
}

// One, two or three seconds, both ends included, so a walk of 50 listings waits about 100 seconds
// in all. The lock covers only the draw from the shared generator; the caller sleeps after it is
// released, so walks on other threads are not held up.
std::chrono::seconds OneTwoThreePanService::NextPause() {
  std::lock_guard lock(mu_);
  return std::chrono::seconds(std::uniform_int_distribution<int>(1, 3)(random_));
}

}  // namespace corvel::service
