#include "corvel/api/download_api.h"

namespace corvel::api {

using response::FailWithMessage;

response::Response DownloadApi::DownloadPath() {
  auto row = s_.settings->Read(store::kDownloadPath);
  if (row) return response::OkWithData(row->Value);
  if (row.error().Is(norvane::ErrorKind::kNotFound)) return response::OkWithMessage("");
  return FailWithMessage(row.error().message);
}

response::Response DownloadApi::DownloadSelectDirectory() {
  auto chosen = s_.folder_chooser->ChooseFolder("选择文件夹");
  if (!chosen) return FailWithMessage(chosen.error().message);
  if (chosen->empty()) return FailWithMessage("未选择文件夹");
  if (auto st = s_.settings->Write(store::kDownloadPath, *chosen); !st) {
    return FailWithMessage(st.error().message);
  }
  s_.download_folder->Set(*chosen);
  return response::OkWithData(*chosen);
}

}  // namespace corvel::api
