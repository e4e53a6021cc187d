/*
 * Talks to the Quark drive over HTTP with one held cookie and turns the user's choice of files and
 * folders into engine tasks. A cookie is accepted by GetUserInfo, held in memory under mu_ and
 * written to the settings; listings may later renew part of it. Chosen files go straight to a link
 * request, while a chosen folder is first walked into a tree, flattened to fids, and its links
 * matched back to the tree to find each target folder. Tasks carry labels from which RefreshLink
 * can later ask for a new link.
 */
#include "corvel/service/quark_service.h"

#include "corvel/model/lenient.h"
#include "corvel/service/checksum.h"
#include "corvel/service/drive_labels.h"
#include "corvel/utils/cookie.h"
#include "norvane/base/ascii.h"
#include "norvane/util/filename.h"

namespace corvel::service {
namespace {

using norvane::json::Json;

// Sent only when asking for links in LinksWith; the tasks that fetch those links present
// kTaskUserAgent instead, so changing one does not change the other.
constexpr const char* kLinkUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "quark-cloud-drive/2.5.20 "
    "Chrome/100.0.4896.160 Electron/18.3.5.4-b478491100 Safari/537.36 Channel/pckk_other_ch";
constexpr const char* kTaskUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/134.0.0.0 Safari/537.36";

// Whether a listing reply says more pages follow. The numbers come from the
// drive, so their product may not fit; an overflowing product is beyond any
// total when positive and below it when negative.
bool MorePages(const dto::Metadata& m) {
  // Compares what the pages so far could hold with the total, using the size the reply reports.
  // With Size 50 and Total 120, page 2 gives 100 and another page follows; page 3 gives 150 and
  // the folder is done.
  std::int64_t shown = 0;
  if (__builtin_mul_overflow(m.Page, m.Size, &shown)) return (m.Page < 0) != (m.Size < 0);
  return shown < m.Total;
}

// A folder name from the drive as one element of a local path: no
// separators, and never "." or "..", so the target stays inside the
// download folder.
std::string SafeElement(const std::string& name) {
  std::string out = norvane::util::ReplaceInvalidFilename(name);
  if (out == "." || out == "..") return "_";
  return out;
}

}  // namespace

// The held cookie starts empty and is not loaded from the settings here. QuarkGetCookie only
// returns the stored text; it is GetUserInfo that makes a cookie the held one.
QuarkService::QuarkService(HttpClient& http, store::Settings& settings, TaskEngine& engine,
                           store::DownloadFolder& folder, std::string api_url,
                           std::string account_url)
    : http_(http),
      settings_(settings),
      engine_(engine),
      folder_(folder),
      api_url_(std::move(api_url)),
      account_url_(std::move(account_url)),
      random_(
          static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count())) {
}

std::string QuarkService::Cookie() {
  std::lock_guard lock(mu_);
  return cookie_;
}

std::chrono::seconds QuarkService::NextPause() {
  // Drawing a number changes the generator's state, so it needs the lock as much as the cookie
  // does. The lock ends with this call, before the caller sleeps for the 1 to 3 seconds returned.
  std::lock_guard lock(mu_);
  return std::chrono::seconds(std::uniform_int_distribution<int>(1, 3)(random_));
}

norvane::Result<std::string> QuarkService::QuarkGetCookie() {
  auto row = settings_.Read(store::kQuarkCookie);
  if (!row) return std::unexpected(row.error());
  return row->Value;
}

norvane::Status QuarkService::StoreCookie(const std::string& cookie) {
  auto row = settings_.Read(store::kQuarkCookie);
  // A missing row is normal before the first cookie is stored, so only other lookup errors stop
  // here, before anything is written.
  if (!row && !row.error().Is(norvane::ErrorKind::kNotFound)) return std::unexpected(row.error());
  // The held cookie already works; a row that could not be saved only costs
  // the user a paste at the next start.
  (void)settings_.Write(store::kQuarkCookie, cookie);
  return norvane::Ok();
}

norvane::Status QuarkService::GetUserInfo(const std::string& cookie) {
  HttpRequest req;
  req.Url = account_url_ + "/account/info?fr=pc&platform=pc";
  req.Header = {{"Cookie", cookie}};
  auto reply = http_.Do(req);
  if (!reply) return std::unexpected(reply.error());
  const auto account = model::DecodeReply<dto::AccountInfoRes>(reply->Body);
  // The type is tested before the value is read, so a reply whose code is missing or a number
  // counts as a refusal.
  if (!account.Code.is_string() || account.Code.get<std::string>() != "OK")
    return norvane::Fail("cookie不对");
  {
    // The block releases mu_ before the settings are touched. The cookie is held first, so when
    // StoreCookie reports an error, later requests already use the new cookie.
    std::lock_guard lock(mu_);
    cookie_ = cookie;
  }
  return StoreCookie(cookie);
}

norvane::Result<dto::Response> QuarkService::List(const std::string& pdir_fid,
                                                  const std::string& page) {
  HttpRequest req;
  req.Url = api_url_ + "/1/clouddrive/file/sort?pr=ucpro&fr=pc&uc_param_str=&pdir_fid=" + pdir_fid +
            "&_page=" + page +
            "&_size=50&_fetch_total=1&_fetch_sub_dirs=0&_sort=file_type:asc,updated_at:desc";
  req.Header = {{"Cookie", Cookie()}};
  auto reply = http_.Do(req);
  if (!reply) return std::unexpected(reply.error());

  // The drive renews its session cookie "__puus" on listings; the rest of
  // the held cookie stays as the user pasted it.
  for (const auto& c : utils::ReadSetCookies(reply->Header)) {
    // This runs before the body is decoded, so a renewal is kept even when the reply itself turns
    // out to be an error. Only the first "__puus" is taken.
    if (c.Name != "__puus") continue;
    std::string renewed;
    {
      // The value is merged into the cookie held now, not the copy sent with the request, because
      // another thread may have replaced it meanwhile. The merged text is copied out so that
      // storing it needs no lock.
      std::lock_guard lock(mu_);
      cookie_ = utils::SetStr(cookie_, "__puus", c.Value);
      renewed = cookie_;
    }
    if (auto st = StoreCookie(renewed); !st) return std::unexpected(st.error());
    break;
  }

  auto res = norvane::json::FromText<dto::Response>(reply->Body);
  if (!res) return std::unexpected(res.error());
  if (res->Code != 0) return norvane::Fail(res->Message);
  return res;
}

norvane::Result<std::vector<dto::DLinkFileItem>> QuarkService::GetDLinkFile(
    const std::vector<std::string>& fids) {
  return LinksWith(fids, Cookie());
}

// The cookie is a parameter because the callers differ: GetDLinkFile passes the held one,
// RefreshLink the stored one.
norvane::Result<std::vector<dto::DLinkFileItem>> QuarkService::LinksWith(
    const std::vector<std::string>& fids, const std::string& cookie) {
  HttpRequest req;
  req.Method = "POST";
  req.Url = api_url_ + "/1/clouddrive/file/download?pr=ucpro&fr=pc&uc_param_str=";
  req.Header = {
      {"Cookie", cookie}, {"Content-Type", "application/json"}, {"User-Agent", kLinkUserAgent}};
  req.Body = norvane::json::Dump(Json{{"fids", fids}});
  auto reply = http_.Do(req);
  if (!reply) return std::unexpected(reply.error());
  auto res = norvane::json::FromText<dto::DLinkResponse>(reply->Body);
  if (!res) return std::unexpected(res.error());
  if (res->Code != 0) return norvane::Fail(res->Message);
  // The cast to the plain vector lets the items be moved into the result instead of copied.
  return std::move(static_cast<std::vector<dto::DLinkFileItem>&>(res->Data));
}

norvane::Status QuarkService::CreateTask(const dto::DLinkFileItem& item,
                                         const std::string& folder) {
  norvane::base::Request req = LinkRequest(item.DownloadURL, Cookie());
  // These labels are what RefreshLink reads later: without "drive.fid" it cannot ask for a new
  // link, and "drive.md5" lets it notice a changed file.
  labels::SetDrive(req.Labels, labels::kQuark, {{"drive.fid", item.Fid}, {"drive.md5", item.MD5}});
  SetChecksum(req, "md5", item.MD5);
  return engine_.CreateTask(req, kQuarkConnections, folder);
}

norvane::Result<norvane::base::Request> QuarkService::RefreshLink(const norvane::base::Request& old,
                                                                  std::int64_t size) {
  const std::string fid = labels::Get(old.Labels, "drive.fid");
  if (fid.empty()) return norvane::Fail(labels::kNoSource);
  auto stored = QuarkGetCookie();
  // Any failed read of the stored cookie, not just a missing row, falls back to the held one. The
  // same cookie then asks for the link and goes into the new request.
  const std::string cookie = stored ? *stored : Cookie();
  auto items = LinksWith({fid}, cookie);
  if (!items) return std::unexpected(items.error());
  if (items->empty() || items->front().DownloadURL.empty())
    return norvane::Fail("未获取到下载链接");
  const dto::DLinkFileItem& item = items->front();
  const std::string md5 = labels::Get(old.Labels, "drive.md5");
  // Each comparison counts only when both sides are known: a size of 0 or an empty checksum on
  // either side proves nothing and lets the link through.
  if ((size > 0 && item.Size > 0 && item.Size != size) ||
      (!md5.empty() && !item.MD5.empty() && md5 != item.MD5)) {
    return norvane::Fail(labels::kFileChanged, norvane::ErrorKind::kFileChanged);
  }
  norvane::base::Request fresh = LinkRequest(item.DownloadURL, cookie);
  fresh.Labels = old.Labels;
  return fresh;
}

norvane::base::Request QuarkService::LinkRequest(const std::string& url,
                                                 const std::string& cookie) {
  norvane::base::Request req;
  req.URL = url;
  req.Extra = norvane::Extra::FromJsonValue(
      Json{{"header",
            {{"Accept",
              "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/"
              "apng,*/*;q=0.8,"
              "application/signed-exchange;v=b3;q=0.7"},
             {"Accept-Language", "zh-CN,zh;q=0.9"},
             {"Cache-Control", "no-cache"},
             {"Connection", "keep-alive"},
             {"Pragma", "no-cache"},
             {"Sec-Fetch-Dest", "document"},
             {"Sec-Fetch-Mode", "navigate"},
             {"Sec-Fetch-Site", "none"},
             {"Sec-Fetch-User", "?1"},
             {"Upgrade-Insecure-Requests", "1"},
             {"User-Agent", kTaskUserAgent},
             {"sec-ch-ua",
              "\"Chromium\";v=\"134\", \"Not:A-Brand\";v=\"24\", \"Google Chrome\";v=\"134\""},
             {"sec-ch-ua-mobile", "?0"},
             {"sec-ch-ua-platform", "\"macOS\""},
             {"cookie", cookie}}},
           {"body", ""}});
  return req;
}

norvane::Status QuarkService::Download(const std::vector<dto::QuarkDownloadReq>& choice) {
  std::vector<dto::QuarkDownloadReq> files, folders;
  for (const auto& c : choice) (c.IsFile ? files : folders).push_back(c);
  // Without this test, a choice of folders alone would send a link request with no fids. A failure
  // among the files returns before any folder is walked.
  if (!files.empty()) {
    if (auto st = DownloadFile(files); !st) return st;
  }
  return DownloadCatalog(folders);
}

norvane::Status QuarkService::DownloadFile(const std::vector<dto::QuarkDownloadReq>& files) {
  std::vector<std::string> fids;
  for (const auto& f : files) fids.push_back(f.Fid);
  auto items = GetDLinkFile(fids);
  if (!items) return std::unexpected(items.error());
  // Read once, so all tasks of this call land in the same folder even if the setting changes while
  // they are created.
  const std::string folder = folder_.Get();
  for (const auto& item : *items) {
    if (auto st = CreateTask(item, folder); !st) return st;
  }
  return norvane::Ok();
}

norvane::Status QuarkService::DownloadCatalog(const std::vector<dto::QuarkDownloadReq>& folders) {
  for (const auto& chosen : folders) {
    // The path starts with the chosen folder's own name, so its content lands below a folder of
    // that name.
    auto tree = GetAllFid(chosen.Fid, {chosen.FileName});
    if (!tree) return std::unexpected(tree.error());
    // The index points into tree, so tree must stay alive and unchanged until the last item has
    // been placed.
    std::map<std::string, const dto::QuarkFileListDto*> index;
    const auto fids = getFids(*tree, index);
    auto items = GetDLinkFile(fids);
    if (!items) return std::unexpected(items.error());
    // Read after the walk, which pauses after every listing and can take long; a folder changed
    // meanwhile applies to this tree.
    const std::string base = folder_.Get();
    for (const auto& item : *items) {
      // The reply's items are matched by fid rather than by position. An item the walk did not see
      // has no path and goes directly into the download folder.
      const auto it = index.find(item.Fid);
      const std::string target =
          TargetFolder(base, it == index.end() ? std::vector<std::string>{} : it->second->Path);
      if (auto st = CreateTask(item, target); !st) return st;
    }
  }
  return norvane::Ok();
}

std::string QuarkService::TargetFolder(const std::string& folder,
                                       const std::vector<std::string>& path) {
  std::string out = folder + "/";
  // Stops before the last element, the file's own name: "/dl" with {"Show", "S1", "e1.mkv"} gives
  // "/dl/Show/S1". Writing i + 1 < size() rather than i < size() - 1 keeps an empty path from
  // wrapping round; it yields "/dl/".
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (i > 0) out += '/';
    out += SafeElement(path[i]);
  }
  return out;
}

std::vector<std::string> QuarkService::getFids(
    const std::vector<dto::QuarkFileListDto>& nodes,
    std::map<std::string, const dto::QuarkFileListDto*>& index) {
  std::vector<std::string> fids;
  for (const auto& node : nodes) {
    fids.push_back(node.Fid);
    index[node.Fid] = &node;
    if (!node.Child.empty()) {
      auto below = getFids(node.Child, index);
      fids.insert(fids.end(), std::make_move_iterator(below.begin()),
                  std::make_move_iterator(below.end()));
    }
  }
  return fids;
}

// Depth first, in the order the drive lists the entries: a sub-folder is
// walked completely as soon as it is met, before the rest of its parent's
// page. The folders being walked are kept on an explicit stack rather than
// the call stack, which keeps the depth bound a matter of memory only.
norvane::Result<std::vector<dto::QuarkFileListDto>> QuarkService::GetAllFid(
    const std::string& pdir_fid, const std::vector<std::string>& path) {
  // One folder in progress. items holds just the current page, while nodes gathers the entries of
  // all its pages until the folder is finished.
  struct Frame {
    std::string fid;
    std::vector<std::string> path;
    std::int64_t page = 0;             // the last page requested; 0 before the first
    bool more = true;                  // whether a page after `page` exists
    std::vector<dto::FileItem> items;  // entries of `page`
    std::size_t next = 0;              // the next of items to visit
    norvane::json::List<dto::QuarkFileListDto> nodes =
        norvane::json::List<dto::QuarkFileListDto>::Empty();
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{.fid = pdir_fid, .path = path});
  int requests = 0;
  while (true) {
    Frame& top = stack.back();
    // Entries in hand come before the next page. For a page of a, folder D and b, with c inside D,
    // the walk adds a and D, lists D and adds c, then returns for b: the result is a, D with child
    // c, b.
    if (top.next < top.items.size()) {
      const dto::FileItem& item = top.items[top.next++];
      dto::QuarkFileListDto node;
      node.Fid = item.Fid;
      node.Path = top.path;
      node.Path.push_back(item.FileName);
      // Copied now because the flag is still needed after the node has been moved into the list.
      const bool dir = item.Dir;
      top.nodes.push_back(std::move(node));
      if (!dir) continue;
      // The starting folder's frame counts too. With MaxDepth 2, the start and its direct
      // sub-folders are walked, and meeting a folder inside one of those ends the whole walk with
      // an error.
      if (stack.size() >= limits.MaxDepth) {
        return norvane::Fail("文件夹层级超过 " + std::to_string(limits.MaxDepth) + " 层，已停止");
      }
      // Its children are filled in when its own walk finishes.
      stack.push_back(Frame{.fid = top.nodes.back().Fid, .path = top.nodes.back().Path});
      // Pushing a frame may move the others in memory, so top and item must not be used after it;
      // the next round takes the new top.
      continue;
    }
    if (top.more) {
      // Counts over the whole walk, not per folder. The request numbered MaxPages is still sent;
      // the one after it is refused unsent.
      if (++requests > limits.MaxPages) {
        return norvane::Fail("文件夹列表超过 " + std::to_string(limits.MaxPages) + " 页，已停止");
      }
      ++top.page;
      auto res = List(top.fid, std::to_string(top.page));
      // The pause comes before the result is checked, so a failed listing is followed by one as
      // well.
      sleep(NextPause());
      if (!res) return std::unexpected(res.error());
      top.items = std::move(res->Data.List);
      top.next = 0;
      top.more = MorePages(res->Metadata);
      continue;
    }
    // Moved out first, because pop_back destroys the frame that top refers to.
    auto nodes = std::move(top.nodes);
    stack.pop_back();
    if (stack.empty()) return std::move(static_cast<std::vector<dto::QuarkFileListDto>&>(nodes));
    // The parent adds no node while a sub-folder is being walked, so its last node is still the
    // folder just finished.
    stack.back().nodes.back().Child = std::move(nodes);
  }
}

}  // namespace corvel::service
