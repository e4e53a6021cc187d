// What the Quark file browser asks to download, and the folder tree a chosen
// folder is walked into before its links are requested.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "norvane/base/json_codec.h"

namespace corvel::dto {

// One entry the user picked.
struct QuarkDownloadReq {
  std::string Fid;
  bool IsFile = false;  // false for a folder
  std::string FileName;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("fid", &QuarkDownloadReq::Fid),
                      Field("isFile", &QuarkDownloadReq::IsFile),
                      Field("file_name", &QuarkDownloadReq::FileName)};
  }
};

// One node of a walked folder. Path runs from the chosen folder's name down
// to the entry's own name; Child is null for a file.
struct QuarkFileListDto {
  std::string Fid;
  std::vector<std::string> Path;
  norvane::json::List<QuarkFileListDto> Child;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("fid", &QuarkFileListDto::Fid), Field("path", &QuarkFileListDto::Path),
                      Field("child", &QuarkFileListDto::Child)};
  }
};

}  // namespace corvel::dto
