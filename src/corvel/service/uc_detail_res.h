// One page of a shared UC Cloud Drive folder, as the drive answers it. The
// page receives Data re-encoded, so every member keeps the drive's key and
// the order below. The "_extra" members are empty records: whatever the drive
// sends there is dropped and written back as {}.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "norvane/base/json_codec.h"

namespace corvel::service {

// Shared by UcFirstFile and UcShareEntry, so a field added to this tuple would be read and written
// in both.
struct UcEmptyRecord {
  static constexpr auto JsonFields() { return std::tuple{}; }
};

// The file record nested in a share. Its keys are a subset of UcShareEntry's, with the same types
// and order, but it has no file_name, size or share_fid_token, so a link request cannot be built
// from it alone.
struct UcFirstFile {
  std::string Fid;
  std::int64_t Category = 0;
  std::int64_t FileType = 0;
  std::string FormatType;
  std::int64_t NameSpace = 0;
  bool SeriesDir = false;
  bool AlbumDir = false;
  bool MoreThanOneLayer = false;
  bool UploadCameraRootDir = false;
  // Floating point, unlike the other numbers here: a value such as 23.976 would lose its fraction
  // in an int64 and go back to the page changed.
  double Fps = 0;
  std::int64_t Like = 0;
  std::int64_t RiskType = 0;
  std::int64_t FileNameHlStart = 0;
  std::int64_t FileNameHlEnd = 0;
  std::int64_t Duration = 0;
  std::int64_t ScrapeStatus = 0;
  bool Ban = false;
  std::int64_t CurVersionOrDefault = 0;
  bool SaveAsSource = false;
  bool BackupSource = false;
  bool OfflineSource = false;
  std::int64_t OwnerDriveTypeOrDefault = 0;
  bool Dir = false;
  bool File = false;
  UcEmptyRecord Extra;

  // The codec cannot list a struct's members by itself, so this tuple is that list. A member
  // declared above but left out here would keep its default and never be written; a new member
  // needs both edits.
  static constexpr auto JsonFields() {
    using norvane::json::Field;
    using F = UcFirstFile;
    // Each key is paired with its member by hand. Crossing two of one type, such as Dir and File,
    // still compiles, and the page's JSON would even look right, because reading and writing cross
    // them alike; only C++ code using the members would get the wrong value.
    return std::tuple{Field("fid", &F::Fid),
                      Field("category", &F::Category),
                      Field("file_type", &F::FileType),
                      Field("format_type", &F::FormatType),
                      Field("name_space", &F::NameSpace),
                      Field("series_dir", &F::SeriesDir),
                      Field("album_dir", &F::AlbumDir),
                      Field("more_than_one_layer", &F::MoreThanOneLayer),
                      Field("upload_camera_root_dir", &F::UploadCameraRootDir),
                      Field("fps", &F::Fps),
                      Field("like", &F::Like),
                      Field("risk_type", &F::RiskType),
                      Field("file_name_hl_start", &F::FileNameHlStart),
                      Field("file_name_hl_end", &F::FileNameHlEnd),
                      Field("duration", &F::Duration),
                      Field("scrape_status", &F::ScrapeStatus),
                      Field("ban", &F::Ban),
                      Field("cur_version_or_default", &F::CurVersionOrDefault),
                      Field("save_as_source", &F::SaveAsSource),
                      Field("backup_source", &F::BackupSource),
                      Field("offline_source", &F::OfflineSource),
                      Field("owner_drive_type_or_default", &F::OwnerDriveTypeOrDefault),
                      Field("dir", &F::Dir),
                      Field("file", &F::File),
                      Field("_extra", &F::Extra)};
  }
};

// Describes the share as a whole; its entries are in UcDetailData's List. FirstFile is held by
// value, so UcFirstFile has to be defined before this type.
struct UcShare {
  std::string Title;
  std::int64_t ShareType = 0;
  std::string ShareId;
  // Has the same key that UCService sends in its requests. The service matches its held token
  // against the caller's pwd_id, not against this member.
  std::string PwdId;
  std::int64_t UrlType = 0;
  std::string Passcode;
  std::string FirstFid;
  std::int64_t ExpiredType = 0;
  std::int64_t FileNum = 0;
  // This and the other time members stay the numbers the drive sent; nothing here converts them or
  // assumes a unit.
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t ExpiredAt = 0;
  std::int64_t ExpiredLeft = 0;
  std::int64_t AuditStatus = 0;
  std::int64_t Status = 0;
  UcFirstFile FirstFile;
  std::string PathInfo;
  bool PartialViolation = false;
  // The elements stay raw JSON, so topics of any shape reach the page without a type of their own;
  // FirstLayerFileCategories, in contrast, accepts numbers only.
  norvane::json::List<norvane::json::Json> TopicList;
  std::int64_t Size = 0;
  std::int64_t ShareDownloadStatus = 0;
  norvane::json::List<std::int64_t> FirstLayerFileCategories;
  std::int64_t PicTotal = 0;
  std::int64_t VideoTotal = 0;
  // This and IsOwner are numbers although their names read like flags. A bool would change the
  // JSON type the page receives, true in place of 1.
  std::int64_t IsAllImageFile = 0;
  std::int64_t IsOwner = 0;
  std::int64_t FileOnlyNum = 0;
  bool DownloadPvlimited = false;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    using F = UcShare;
    // The keys are written out, not derived from the member names. Renaming a member leaves the
    // JSON as it is, while changing a string breaks the match with the drive's reply and changes
    // what the page receives.
    return std::tuple{Field("title", &F::Title),
                      Field("share_type", &F::ShareType),
                      Field("share_id", &F::ShareId),
                      Field("pwd_id", &F::PwdId),
                      Field("url_type", &F::UrlType),
                      Field("passcode", &F::Passcode),
                      Field("first_fid", &F::FirstFid),
                      Field("expired_type", &F::ExpiredType),
                      Field("file_num", &F::FileNum),
                      Field("created_at", &F::CreatedAt),
                      Field("updated_at", &F::UpdatedAt),
                      Field("expired_at", &F::ExpiredAt),
                      Field("expired_left", &F::ExpiredLeft),
                      Field("audit_status", &F::AuditStatus),
                      Field("status", &F::Status),
                      Field("first_file", &F::FirstFile),
                      Field("path_info", &F::PathInfo),
                      Field("partial_violation", &F::PartialViolation),
                      Field("topic_list", &F::TopicList),
                      Field("size", &F::Size),
                      Field("share_download_status", &F::ShareDownloadStatus),
                      Field("first_layer_file_categories", &F::FirstLayerFileCategories),
                      Field("pic_total", &F::PicTotal),
                      Field("video_total", &F::VideoTotal),
                      Field("is_all_image_file", &F::IsAllImageFile),
                      Field("is_owner", &F::IsOwner),
                      Field("file_only_num", &F::FileOnlyNum),
                      Field("download_pvlimited", &F::DownloadPvlimited)};
  }
};

// Held by value in UcShareEntry, so these strings form a nested object under file_struct and not
// keys of the entry itself.
struct UcFileStruct {
  std::string FirSource;
  std::string SecSource;
  std::string ThiSource;
  std::string PlatformSource;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("fir_source", &UcFileStruct::FirSource),
                      Field("sec_source", &UcFileStruct::SecSource),
                      Field("thi_source", &UcFileStruct::ThiSource),
                      Field("platform_source", &UcFileStruct::PlatformSource)};
  }
};

// One number gets a record of its own because it is nested: recent_created_at lies inside
// event_extra, and moving it into the entry would change the JSON shape.
struct UcEventExtra {
  std::int64_t RecentCreatedAt = 0;

  static constexpr auto JsonFields() {
    // A single field is still wrapped in a tuple, the form the other records return.
    return std::tuple{norvane::json::Field("recent_created_at", &UcEventExtra::RecentCreatedAt)};
  }
};

// One shared entry; FileType is 0 for a folder. ShareFidToken is what the
// link request needs alongside the fid.
struct UcShareEntry {
  // Goes into a link request together with ShareFidToken. UCService also saves the first such pair
  // as task labels, to ask for a new link later.
  std::string Fid;
  std::string FileName;
  // Has the same key as the query parameter that UCService::Detail sends with a listing.
  std::string PdirFid;
  std::int64_t Category = 0;
  // The default is also the folder value, so an entry whose FileType was never set counts as a
  // folder.
  std::int64_t FileType = 0;
  // Needs 64 bits: a signed 32-bit number ends at 2147483647, short of the 3221225472 bytes of a 3
  // GiB file.
  std::int64_t Size = 0;
  std::string FormatType;
  std::int64_t Status = 0;
  std::string Tags;
  // LCreatedAt and LUpdatedAt are separate from CreatedAt and UpdatedAt near the end. Each has its
  // own key, and none is worked out from another here.
  std::int64_t LCreatedAt = 0;
  std::int64_t LUpdatedAt = 0;
  // Plain text under the key extra, not the empty record under _extra, which is Extra1 below.
  std::string Extra;
  std::string Source;
  std::string FileSource;
  std::int64_t NameSpace = 0;
  std::int64_t LShotAt = 0;
  std::string SourceDisplay;
  std::int64_t IncludeItems = 0;
  bool SeriesDir = false;
  bool AlbumDir = false;
  bool MoreThanOneLayer = false;
  bool UploadCameraRootDir = false;
  double Fps = 0;
  std::int64_t Like = 0;
  std::int64_t OperatedAt = 0;
  std::int64_t RiskType = 0;
  std::int64_t BackupSign = 0;
  std::int64_t FileNameHlStart = 0;
  std::int64_t FileNameHlEnd = 0;
  UcFileStruct FileStruct;
  std::int64_t Duration = 0;
  UcEventExtra EventExtra;
  std::int64_t ScrapeStatus = 0;
  std::int64_t UpdateViewAt = 0;
  std::int64_t LastUpdateAt = 0;
  std::string ShareFidToken;
  bool Ban = false;
  std::int64_t CurVersionOrDefault = 0;
  std::int64_t RawNameSpace = 0;
  bool SaveAsSource = false;
  bool BackupSource = false;
  bool OfflineSource = false;
  std::int64_t OwnerDriveTypeOrDefault = 0;
  bool Dir = false;
  bool File = false;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  // Numbered because the string member above already has the name Extra; in UcFirstFile, which has
  // no such string, the same record is simply Extra.
  UcEmptyRecord Extra1;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    using F = UcShareEntry;
    // Keep extra bound to the string Extra and _extra to Extra1. With the two crossed, the drive's
    // text would meet a record that has no fields to hold it.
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
                      Field("extra", &F::Extra),
                      Field("source", &F::Source),
                      Field("file_source", &F::FileSource),
                      Field("name_space", &F::NameSpace),
                      Field("l_shot_at", &F::LShotAt),
                      Field("source_display", &F::SourceDisplay),
                      Field("include_items", &F::IncludeItems),
                      Field("series_dir", &F::SeriesDir),
                      Field("album_dir", &F::AlbumDir),
                      Field("more_than_one_layer", &F::MoreThanOneLayer),
                      Field("upload_camera_root_dir", &F::UploadCameraRootDir),
                      Field("fps", &F::Fps),
                      Field("like", &F::Like),
                      Field("operated_at", &F::OperatedAt),
                      Field("risk_type", &F::RiskType),
                      Field("backup_sign", &F::BackupSign),
                      Field("file_name_hl_start", &F::FileNameHlStart),
                      Field("file_name_hl_end", &F::FileNameHlEnd),
                      Field("file_struct", &F::FileStruct),
                      Field("duration", &F::Duration),
                      Field("event_extra", &F::EventExtra),
                      Field("scrape_status", &F::ScrapeStatus),
                      Field("update_view_at", &F::UpdateViewAt),
                      Field("last_update_at", &F::LastUpdateAt),
                      Field("share_fid_token", &F::ShareFidToken),
                      Field("ban", &F::Ban),
                      Field("cur_version_or_default", &F::CurVersionOrDefault),
                      Field("raw_name_space", &F::RawNameSpace),
                      Field("save_as_source", &F::SaveAsSource),
                      Field("backup_source", &F::BackupSource),
                      Field("offline_source", &F::OfflineSource),
                      Field("owner_drive_type_or_default", &F::OwnerDriveTypeOrDefault),
                      Field("dir", &F::Dir),
                      Field("file", &F::File),
                      Field("created_at", &F::CreatedAt),
                      Field("updated_at", &F::UpdatedAt),
                      Field("_extra", &F::Extra1)};
  }
};

// One page of the listing along with the share it belongs to. UCService::Detail asks for 50
// entries at a time, so List may hold only part of a larger folder.
struct UcDetailData {
  // Separate from Share.IsOwner: each is read from its own level of the reply, and nothing here
  // makes the two agree.
  std::int64_t IsOwner = 0;
  UcShare Share;
  // From this line on the bare name List means the member within this struct, so the container
  // type has to be written with its namespace.
  norvane::json::List<UcShareEntry> List;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("is_owner", &UcDetailData::IsOwner),
                      Field("share", &UcDetailData::Share), Field("list", &UcDetailData::List)};
  }
};

// Paging figures that lie beside Data, not in it, so encoding Data alone leaves them out. Code
// that wants to pass them on has to take them from DetailRes.
struct UcDetailMetadata {
  std::int64_t Size = 0;
  std::int64_t Page = 0;
  std::int64_t Count = 0;
  std::int64_t Total = 0;
  std::int64_t CheckFidToken = 0;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    using F = UcDetailMetadata;
    // Only check_fid_token lacks the leading underscore. The keys _size and _page are also the
    // names of query parameters in UCService::Detail.
    return std::tuple{Field("_size", &F::Size), Field("_page", &F::Page),
                      Field("_count", &F::Count), Field("_total", &F::Total),
                      Field("check_fid_token", &F::CheckFidToken)};
  }
};

// The listing reply; Code is 0 on success, otherwise Message says why.
struct DetailRes {
  // Carried along with the reply; success is judged by Code, not by this.
  std::int64_t Status = 0;
  // The default equals the success value, so a DetailRes that was never filled also looks like a
  // success. UCService::Detail returns the reply without testing Code, which leaves that test to
  // its caller.
  std::int64_t Code = 0;
  std::string Message;
  std::int64_t Timestamp = 0;
  UcDetailData Data;
  UcDetailMetadata Metadata;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    using F = DetailRes;
    // These are the outermost keys of the reply; data and metadata hold the nested records, each
    // decoded through its own JsonFields.
    return std::tuple{Field("status", &F::Status),   Field("code", &F::Code),
                      Field("message", &F::Message), Field("timestamp", &F::Timestamp),
                      Field("data", &F::Data),       Field("metadata", &F::Metadata)};
  }
};

}  // namespace corvel::service
