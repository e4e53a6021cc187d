// DownloadApi: the download-folder setting, shown and chosen by the user.
//
// The folder is chosen either in the shell's dialog (DownloadSelectDirectory,
// window mode) or in the page's own folder picker, which lists folders with
// DownloadListDirectories and stores its choice with DownloadSetDirectory
// (headless mode, where there is no dialog). Both ways store the same way
// and refuse folders that downloads could not be written to.
#pragma once

#include <string>

#include "corvel/api/services.h"
#include "corvel/model/response/response.h"

namespace corvel::api {

class DownloadApi {
 public:
  explicit DownloadApi(const Services& s) : s_(s) {}

  response::Response DownloadPath();
  response::Response DownloadSelectDirectory();
  // data {"path", "parent", "dirs"}; "" lists the current download folder
  // (the home folder while none was chosen, or when it has gone).
  response::Response DownloadListDirectories(const std::string& path);
  // data the stored (cleaned) path.
  response::Response DownloadSetDirectory(const std::string& path);

 private:
  // Checks the folder, writes the setting, then makes it current; on any
  // refusal nothing has changed.
  response::Response Store(const std::string& path);

  const Services& s_;
};

}  // namespace corvel::api
