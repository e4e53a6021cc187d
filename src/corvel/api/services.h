// Services: the process-wide objects the bound methods work with. Set up
// once during start-up, before the first call, and only read afterwards;
// each object locks internally. The method groups keep references to
// settings, download_folder, http and engine from their construction on, so
// those four must be set before an ApiGroup is made.
#pragma once

#include "corvel/api/folder_chooser.h"
#include "corvel/config/endpoints.h"
#include "corvel/service/desktop.h"
#include "corvel/service/http_client.h"
#include "corvel/service/task_engine.h"
#include "corvel/service/task_notices.h"
#include "corvel/service/task_verifier.h"
#include "corvel/store/download_folder.h"
#include "corvel/store/settings.h"

namespace corvel::api {

struct Services {
  store::Settings* settings = nullptr;
  store::DownloadFolder* download_folder = nullptr;
  FolderChooser* folder_chooser = nullptr;
  service::HttpClient* http = nullptr;
  service::TaskEngine* engine = nullptr;      // where the drives start their downloads
  service::TaskVerifier* verifier = nullptr;  // checks finished files; none: no checks
  service::TaskNotices* notices = nullptr;    // finished/failed notices; the window feeds it
  service::Desktop* desktop = nullptr;        // window mode only: notices, open a folder
  config::Endpoints endpoints;
  const char* platform_suffix = nullptr;  // release files for this platform end with this
};

}  // namespace corvel::api
