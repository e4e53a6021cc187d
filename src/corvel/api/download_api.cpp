/*
 * Shows, browses and changes the folder that downloads go to. The dialog and the page's picker
 * both end in Store, which keeps the saved setting and the folder in use in step. Listing folders
 * only reads and changes neither of them.
 */
#include "corvel/api/download_api.h"

#include "corvel/store/local_folders.h"

namespace corvel::api {

using response::FailWithMessage;

response::Response DownloadApi::DownloadPath() {
  auto row = s_.settings->Read(store::kDownloadPath);
  if (row) return response::OkWithData(row->Value);
  // A setting that was never written is no error: the answer succeeds with an empty message and no
  // path. Other read errors are reported.
  if (row.error().Is(norvane::ErrorKind::kNotFound)) return response::OkWithMessage("");
  return FailWithMessage(row.error().message);
}

response::Response DownloadApi::DownloadSelectDirectory() {
  auto chosen = s_.folder_chooser->ChooseFolder("选择文件夹");
  if (!chosen) return FailWithMessage(chosen.error().message);
  if (chosen->empty()) return FailWithMessage("未选择文件夹");
  return Store(*chosen);
}

namespace {

response::Response Listing(const store::FolderListing& l) {
  nlohmann::ordered_json data;
  data["path"] = l.path;
  data["parent"] = l.parent;
  data["dirs"] = l.dirs;
  return response::OkWithData(std::move(data));
}

}  // namespace

response::Response DownloadApi::DownloadListDirectories(const std::string& path) {
  std::string start = path;
  if (start.empty()) {
    // The picker opens at the current folder. "./" (never chosen) is the
    // data folder, which the user did not pick and rarely wants to browse;
    // a chosen folder that has gone since is no place to start either.
    const std::string current = s_.download_folder->Get();
    if (!current.empty() && current != "." && current != "./") {
      // A failure here is not reported; control falls through to the home folder. A path the
      // caller named gets no such fallback and its error is returned.
      if (auto listing = store::ListFolders(current)) return Listing(*listing);
    }
    const std::string home = store::HomeFolder();
    // The root stands in when no home folder is known.
    start = home.empty() ? std::string("/") : home;
  }
  auto listing = store::ListFolders(start);
  if (!listing) return FailWithMessage(listing.error().message);
  return Listing(*listing);
}

response::Response DownloadApi::DownloadSetDirectory(const std::string& path) {
  if (path.empty()) return FailWithMessage("未选择文件夹");
  return Store(path);
}

response::Response DownloadApi::Store(const std::string& path) {
  auto folder = store::CheckWritableFolder(path);
  if (!folder) return FailWithMessage(folder.error().message);
  // The setting is written before the folder in use is switched, so a failed write leaves both at
  // the old folder. What is stored, set and returned is the form given back by
  // CheckWritableFolder, not the path as passed in.
  if (auto st = s_.settings->Write(store::kDownloadPath, *folder); !st) {
    return FailWithMessage(st.error().message);
  }
  s_.download_folder->Set(*folder);
  return response::OkWithData(*folder);
}

}  // namespace corvel::api
