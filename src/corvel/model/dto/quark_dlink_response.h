// The Quark Cloud Drive's answer to a link request: one item per asked fid,
// each with its direct link. Only fid and download_url are read; the other
// members are kept so a reply decodes under the same type rules as a listing.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "norvane/base/json_codec.h"

namespace corvel::dto {

// Holds a single key where the listing's FileStruct has four. The prefix keeps the two apart,
// since both headers declare their types in corvel::dto and may be included together.
struct DLinkFileStruct {
  std::string PlatformSource;

  static constexpr auto JsonFields() {
    return std::tuple{norvane::json::Field("platform_source", &DLinkFileStruct::PlatformSource)};
  }
};

// Same shape as the listing's LastPlayInfo but declared again, so this header doesn't depend on
// the listing's.
struct DLinkLastPlayInfo {
  std::int64_t Time = 0;

  static constexpr auto JsonFields() {
    return std::tuple{norvane::json::Field("time", &DLinkLastPlayInfo::Time)};
  }
};

// Close to the listing's FileItem but not interchangeable with it: obj_key, download_url, md5,
// range_size and sec_archive_preview exist only here, and file_struct and event_extra have other
// types. A value of the wrong type fails the plain decode of the whole reply even in a member
// nobody reads, so changing a type or dropping a member changes which replies are accepted.
struct DLinkFileItem {
  // Names the file this item answers for, so a link can be paired with its request by this value
  // without relying on the order of the items.
  std::string Fid;
  std::string FileName;
  std::string PdirFid;
  std::int64_t Category = 0;
  std::int64_t FileType = 0;
  std::string ObjKey;
  std::int64_t Size = 0;
  std::string FormatType;
  std::int64_t Status = 0;
  std::string Tags;
  std::int64_t LCreatedAt = 0;
  std::int64_t LUpdatedAt = 0;
  std::string Source;
  std::string FileSource;
  std::int64_t NameSpace = 0;
  std::int64_t LShotAt = 0;
  // The codec leaves this empty when the key is missing or null, so an item being present doesn't
  // prove that it has a link.
  std::string DownloadURL;  // the direct link
  std::string MD5;
  std::string SourceDisplay;
  bool SeriesDir = false;
  bool AlbumDir = false;
  bool MoreThanOneLayer = false;
  bool UploadCameraRootDir = false;
  // A double, so that a fractional rate such as 29.97 keeps its fraction.
  double Fps = 0;
  std::int64_t Like = 0;
  std::int64_t OperatedAt = 0;
  std::int64_t RiskType = 0;
  std::int64_t RangeSize = 0;
  std::int64_t BackupSign = 0;
  std::string ObjCategory;
  std::int64_t FileNameHlStart = 0;
  std::int64_t FileNameHlEnd = 0;
  // Decoded through its own field list; when the object is missing, PlatformSource simply stays
  // empty.
  DLinkFileStruct FileStruct;
  std::int64_t Duration = 0;
  DLinkLastPlayInfo LastPlayInfo;
  // An open dictionary: keys and value types are free here, whereas the listing's EventExtra fixes
  // recent_created_at as an integer.
  norvane::json::Dict<norvane::json::Json> EventExtra;
  std::int64_t ScrapeStatus = 0;
  std::int64_t UpdateViewAt = 0;
  bool SecArchivePreview = false;
  bool Ban = false;
  std::int64_t RawNameSpace = 0;
  bool SaveAsSource = false;
  bool BackupSource = false;
  std::int64_t OwnerDriveTypeOrDefault = 0;
  std::int64_t CurVersionOrDefault = 0;
  bool OfflineSource = false;
  // Dir and File are two independent flags that both start as false. A reply that carries neither
  // leaves both false, so one can't be taken as the opposite of the other.
  bool Dir = false;
  bool File = false;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  // Its key starts with an underscore, unlike the other keys of this record.
  norvane::json::Dict<norvane::json::Json> Extra;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    using F = DLinkFileItem;
    // Ties each drive key to its member. The keys are spelled out because they can't be derived
    // from the names in a uniform way: DownloadURL is download_url, MD5 is md5 and Extra is
    // _extra. A mistyped key raises no error, since the codec treats it as missing and the member
    // keeps its default.
    return std::tuple{Field("fid", &F::Fid),
                      Field("file_name", &F::FileName),
                      Field("pdir_fid", &F::PdirFid),
                      Field("category", &F::Category),
                      Field("file_type", &F::FileType),
                      Field("obj_key", &F::ObjKey),
                      Field("size", &F::Size),
                      Field("format_type", &F::FormatType),
                      Field("status", &F::Status),
                      Field("tags", &F::Tags),
                      Field("l_created_at", &F::LCreatedAt),
                      Field("l_updated_at", &F::LUpdatedAt),
                      Field("source", &F::Source),
                      Field("file_source", &F::FileSource),
                      Field("name_space", &F::NameSpace),
                      Field("l_shot_at", &F::LShotAt),
                      Field("download_url", &F::DownloadURL),
                      Field("md5", &F::MD5),
                      Field("source_display", &F::SourceDisplay),
                      Field("series_dir", &F::SeriesDir),
                      Field("album_dir", &F::AlbumDir),
                      Field("more_than_one_layer", &F::MoreThanOneLayer),
                      Field("upload_camera_root_dir", &F::UploadCameraRootDir),
                      Field("fps", &F::Fps),
                      Field("like", &F::Like),
                      Field("operated_at", &F::OperatedAt),
                      Field("risk_type", &F::RiskType),
                      Field("range_size", &F::RangeSize),
                      Field("backup_sign", &F::BackupSign),
                      Field("obj_category", &F::ObjCategory),
                      Field("file_name_hl_start", &F::FileNameHlStart),
                      Field("file_name_hl_end", &F::FileNameHlEnd),
                      Field("file_struct", &F::FileStruct),
                      Field("duration", &F::Duration),
                      Field("last_play_info", &F::LastPlayInfo),
                      Field("event_extra", &F::EventExtra),
                      Field("scrape_status", &F::ScrapeStatus),
                      Field("update_view_at", &F::UpdateViewAt),
                      Field("sec_archive_preview", &F::SecArchivePreview),
                      Field("ban", &F::Ban),
                      Field("raw_name_space", &F::RawNameSpace),
                      Field("save_as_source", &F::SaveAsSource),
                      Field("backup_source", &F::BackupSource),
                      Field("owner_drive_type_or_default", &F::OwnerDriveTypeOrDefault),
                      Field("cur_version_or_default", &F::CurVersionOrDefault),
                      Field("offline_source", &F::OfflineSource),
                      Field("dir", &F::Dir),
                      Field("file", &F::File),
                      Field("created_at", &F::CreatedAt),
                      Field("updated_at", &F::UpdatedAt),
                      Field("_extra", &F::Extra)};
  }
};

struct DLinkMetadata {
  std::string Acc2;
  std::string Acc1;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    // The key acc2 comes before acc1, matching the order of the members.
    return std::tuple{Field("acc2", &DLinkMetadata::Acc2), Field("acc1", &DLinkMetadata::Acc1)};
  }
};

// Code is 0 on success, otherwise Message says why.
struct DLinkResponse {
  // Separate from Code, which is the member that decides success.
  std::int64_t Status = 0;
  std::int64_t Code = 0;
  std::string Message;
  std::int64_t Timestamp = 0;
  // The items sit directly under data here. In the listing reply data is an object and the entries
  // are one level lower, under its list key, so the two replies can't share a decoder type.
  norvane::json::List<DLinkFileItem> Data;
  DLinkMetadata Metadata;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    using F = DLinkResponse;
    return std::tuple{Field("status", &F::Status),   Field("code", &F::Code),
                      Field("message", &F::Message), Field("timestamp", &F::Timestamp),
                      Field("data", &F::Data),       Field("metadata", &F::Metadata)};
  }
};

}  // namespace corvel::dto
