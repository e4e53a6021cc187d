// One page of a Quark Cloud Drive folder listing, as the drive answers it.
// The page receives the record re-encoded, so every member keeps the drive's
// key and the order below; the walk reads only fid, file_name and dir.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "norvane/base/json_codec.h"

namespace corvel::dto {

// Four separate texts, each empty when the drive omits it. The link reply has its own smaller type
// with platform_source alone.
struct FileStruct {
  std::string FirSource;
  std::string SecSource;
  std::string ThiSource;
  std::string PlatformSource;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("fir_source", &FileStruct::FirSource),
                      Field("sec_source", &FileStruct::SecSource),
                      Field("thi_source", &FileStruct::ThiSource),
                      Field("platform_source", &FileStruct::PlatformSource)};
  }
};

struct LastPlayInfo {
  std::int64_t Time = 0;

  static constexpr auto JsonFields() {
    return std::tuple{norvane::json::Field("time", &LastPlayInfo::Time)};
  }
};

// Fixes the one key that is kept. Since the codec ignores unknown keys, anything else the drive
// puts into event_extra is lost when the record is encoded again for the page.
struct EventExtra {
  std::int64_t RecentCreatedAt = 0;

  static constexpr auto JsonFields() {
    return std::tuple{norvane::json::Field("recent_created_at", &EventExtra::RecentCreatedAt)};
  }
};

// One folder entry; Dir is true for a folder.
struct FileItem {
  // The identity of the entry; the walk copies it into a QuarkFileListDto node, which has a member
  // of the same name for it.
  std::string Fid;
  std::string FileName;
  std::string PdirFid;
  std::int64_t Category = 0;
  std::int64_t FileType = 0;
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
  std::string SourceDisplay;
  bool SeriesDir = false;
  bool AlbumDir = false;
  bool MoreThanOneLayer = false;
  bool UploadCameraRootDir = false;
  // A double because a frame rate can have a fraction; an integer member would not hold 23.976.
  double Fps = 0;
  std::int64_t Like = 0;
  std::int64_t OperatedAt = 0;
  std::int64_t RiskType = 0;
  std::int64_t BackupSign = 0;
  std::string ObjCategory;
  std::int64_t FileNameHlStart = 0;
  std::int64_t FileNameHlEnd = 0;
  // The dto:: prefix is needed because the member has the same name as its type. Unqualified,
  // FileStruct would mean the type in this line and the member afterwards, which C++ doesn't allow
  // within one class. LastPlayInfo and EventExtra below follow the same rule.
  dto::FileStruct FileStruct;
  std::int64_t Duration = 0;
  dto::LastPlayInfo LastPlayInfo;
  dto::EventExtra EventExtra;
  std::int64_t ScrapeStatus = 0;
  std::int64_t UpdateViewAt = 0;
  bool Ban = false;
  std::int64_t CurVersionOrDefault = 0;
  std::int64_t RawNameSpace = 0;
  bool SaveAsSource = false;
  bool BackupSource = false;
  std::int64_t OwnerDriveTypeOrDefault = 0;
  bool OfflineSource = false;
  // This flag decides whether the walk goes down into the entry. If the key is missing it stays
  // false, and the entry counts as not being a folder.
  bool Dir = false;
  bool File = false;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  // Values stay raw JSON, so keys that this header doesn't know still reach the page through this
  // member.
  norvane::json::Dict<norvane::json::Json> Extra;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    using F = FileItem;
    // The page sees exactly the keys listed here: a key the drive adds is dropped on re-encoding
    // until it gets both a member and a Field. The order isn't the same as in DLinkFileItem, so
    // lines can't be copied over blindly; cur_version_or_default, for example, comes before
    // raw_name_space here and after owner_drive_type_or_default there.
    return std::tuple{Field("fid", &F::Fid),
                      Field("file_name", &F::FileName),
                      Field("pdir_fid", &F::PdirFid),
                      Field("category", &F::Category),
                      Field("file_type", &F::FileType),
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
                      Field("source_display", &F::SourceDisplay),
                      Field("series_dir", &F::SeriesDir),
                      Field("album_dir", &F::AlbumDir),
                      Field("more_than_one_layer", &F::MoreThanOneLayer),
                      Field("upload_camera_root_dir", &F::UploadCameraRootDir),
                      Field("fps", &F::Fps),
                      Field("like", &F::Like),
                      Field("operated_at", &F::OperatedAt),
                      Field("risk_type", &F::RiskType),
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
                      Field("ban", &F::Ban),
                      Field("cur_version_or_default", &F::CurVersionOrDefault),
                      Field("raw_name_space", &F::RawNameSpace),
                      Field("save_as_source", &F::SaveAsSource),
                      Field("backup_source", &F::BackupSource),
                      Field("owner_drive_type_or_default", &F::OwnerDriveTypeOrDefault),
                      Field("offline_source", &F::OfflineSource),
                      Field("dir", &F::Dir),
                      Field("file", &F::File),
                      Field("created_at", &F::CreatedAt),
                      Field("updated_at", &F::UpdatedAt),
                      Field("_extra", &F::Extra)};
  }
};

// The three lists of one page. Only List is decoded into FileItem records, and it is the one that
// holds the folder's entries.
struct Data {
  // The elements of this list and the next stay raw JSON, so they pass to the page in whatever
  // shape the drive sends, and a change in their members can't fail the decode.
  norvane::json::List<norvane::json::Json> LastViewList;
  norvane::json::List<norvane::json::Json> RecentFileList;
  norvane::json::List<FileItem> List;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("last_view_list", &Data::LastViewList),
                      Field("recent_file_list", &Data::RecentFileList), Field("list", &Data::List)};
  }
};

struct Metadata {
  // Together with Page and Total this tells where a listing ends: with 50 entries per page and 120
  // in the folder, page 3 is the last and holds 20.
  std::int64_t Size = 0;  // page size
  std::string ReqID;
  std::int64_t Page = 0;  // page number, from 1
  std::int64_t Count = 0;
  std::int64_t Total = 0;  // entries in the whole folder

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    // Four of the five keys carry a leading underscore and req_id doesn't. A key written without
    // its underscore would not be found, and the member would stay 0.
    return std::tuple{Field("_size", &Metadata::Size), Field("req_id", &Metadata::ReqID),
                      Field("_page", &Metadata::Page), Field("_count", &Metadata::Count),
                      Field("_total", &Metadata::Total)};
  }
};

// The listing reply; Code is 0 on success, otherwise Message says why.
struct Response {
  // Separate from Code; success is judged by Code and not by this value.
  std::int64_t Status = 0;
  std::int64_t Code = 0;
  std::string Message;
  std::int64_t Timestamp = 0;
  // Qualified, as is Metadata below, because the member's name would otherwise hide the type of
  // the same name inside this record.
  dto::Data Data;
  dto::Metadata Metadata;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{
        Field("status", &Response::Status),   Field("code", &Response::Code),
        Field("message", &Response::Message), Field("timestamp", &Response::Timestamp),
        Field("data", &Response::Data),       Field("metadata", &Response::Metadata)};
  }
};

// The account check's answer: the cookie is good only when "code" is the
// text "OK".
struct AccountInfoRes {
  // Raw JSON, so that a reply with a numeric code still decodes and merely compares unequal to the
  // text "OK". A missing key leaves this null, which is unequal too, so the cookie then counts as
  // not good.
  norvane::json::Json Code;

  static constexpr auto JsonFields() {
    return std::tuple{norvane::json::Field("code", &AccountInfoRes::Code)};
  }
};

}  // namespace corvel::dto
