// The 123pan records of a download: the identity of one drive file as the
// link interface wants it, one choice of the file browser page, and one node
// of a walked folder tree.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "norvane/base/json_codec.h"

namespace corvel::dto {

// Encoded as the link request's body, members in this order.
struct DownloadReq123 {
  std::int64_t DriveId = 0;  // the page and the walk send 0
  std::string Etag;
  std::int64_t FileId = 0;
  std::string S3keyFlag;
  int Type = 0;  // 1 for a folder, 0 for a file
  std::string FileName;
  std::int64_t Size = 0;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{
        Field("driveId", &DownloadReq123::DriveId), Field("etag", &DownloadReq123::Etag),
        Field("fileId", &DownloadReq123::FileId),   Field("s3keyFlag", &DownloadReq123::S3keyFlag),
        Field("type", &DownloadReq123::Type),       Field("fileName", &DownloadReq123::FileName),
        Field("size", &DownloadReq123::Size)};
  }
};

struct DownloadReq123List {
  // Qualified: the member shares its type's name.
  dto::DownloadReq123 DownloadReq123;
  bool IsFile = false;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("downloadReq123", &DownloadReq123List::DownloadReq123),
                      Field("is_file", &DownloadReq123List::IsFile)};
  }
};

// Path: the chosen folder's name, the folders between, the entry's own name.
// Child stays null when the entry has nothing below it.
struct OneTwoThreeFileListDto {
  dto::DownloadReq123 DownloadReq123;
  norvane::json::List<std::string> Path;
  norvane::json::List<OneTwoThreeFileListDto> Child;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("downloadReq123s", &OneTwoThreeFileListDto::DownloadReq123),
                      Field("path", &OneTwoThreeFileListDto::Path),
                      Field("child", &OneTwoThreeFileListDto::Child)};
  }
};

}  // namespace corvel::dto
