// One page of a 123pan folder listing, decoded from the drive's reply and
// handed to the file browser page unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "corvel/model/lenient.h"
#include "norvane/base/json_codec.h"

namespace corvel::dto {

// One folder entry; every JSON key equals the member's name.
struct FileInfo123 {
  // FileId, FileName, Type, Size, Etag and S3KeyFlag have counterparts in DownloadReq123, so a
  // listed entry supplies what a link request needs except DriveId.
  std::int64_t FileId = 0;
  std::string FileName;
  int Type = 0;  // 1 for a folder
  std::int64_t Size = 0;
  std::string ContentType;
  // The key has a capital S and K here, whereas DownloadReq123 writes s3keyFlag. An entry
  // therefore has to be copied member by member into a link request and can't be passed on as its
  // own JSON.
  std::string S3KeyFlag;
  std::string CreateAt;
  std::string UpdateAt;
  bool Hidden = false;
  std::string Etag;
  int Status = 0;
  std::int64_t ParentFileId = 0;
  int Category = 0;
  int PunishFlag = 0;
  std::string ParentName;
  std::string DownloadUrl;
  int AbnormalAlert = 0;
  bool Trashed = false;
  std::string TrashedExpire;
  std::string TrashedAt;
  std::string StorageNode;
  int DirectLink = 0;
  std::string AbsPath;
  std::string PinYin;
  int BusinessType = 0;
  std::string Thumbnail;
  bool Operable = false;
  int StarredStatus = 0;
  std::string HighLight;
  int EnableAppeal = 0;
  std::string ToolTip;
  int RefuseReason = 0;
  int DirectTranscodeStatus = 0;
  int PreviewType = 0;
  bool IsLock = false;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    using F = FileInfo123;
    // Decoding looks members up by these key strings, and encoding goes through the same list in
    // this order. A member declared above but left out here would be neither read from the drive
    // nor passed to the page, so both places change together.
    return std::tuple{
        Field("FileId", &F::FileId),
        Field("FileName", &F::FileName),
        Field("Type", &F::Type),
        Field("Size", &F::Size),
        Field("ContentType", &F::ContentType),
        Field("S3KeyFlag", &F::S3KeyFlag),
        Field("CreateAt", &F::CreateAt),
        Field("UpdateAt", &F::UpdateAt),
        Field("Hidden", &F::Hidden),
        Field("Etag", &F::Etag),
        Field("Status", &F::Status),
        Field("ParentFileId", &F::ParentFileId),
        Field("Category", &F::Category),
        Field("PunishFlag", &F::PunishFlag),
        Field("ParentName", &F::ParentName),
        Field("DownloadUrl", &F::DownloadUrl),
        Field("AbnormalAlert", &F::AbnormalAlert),
        Field("Trashed", &F::Trashed),
        Field("TrashedExpire", &F::TrashedExpire),
        Field("TrashedAt", &F::TrashedAt),
        Field("StorageNode", &F::StorageNode),
        Field("DirectLink", &F::DirectLink),
        Field("AbsPath", &F::AbsPath),
        Field("PinYin", &F::PinYin),
        Field("BusinessType", &F::BusinessType),
        Field("Thumbnail", &F::Thumbnail),
        Field("Operable", &F::Operable),
        Field("StarredStatus", &F::StarredStatus),
        Field("HighLight", &F::HighLight),
        Field("EnableAppeal", &F::EnableAppeal),
        Field("ToolTip", &F::ToolTip),
        Field("RefuseReason", &F::RefuseReason),
        Field("DirectTranscodeStatus", &F::DirectTranscodeStatus),
        Field("PreviewType", &F::PreviewType),
        Field("IsLock", &F::IsLock),
    };
  }
};

struct Data123 {
  // Kept as text, so a test for the end compares with the string "-1" and not with a number.
  std::string Next;  // "-1" on the last page
  int Len = 0;
  bool IsFirst = false;
  // Counts beyond this page, so it can exceed the number of entries in InfoList and is no bound
  // for looping over it.
  int Total = 0;  // entries in the whole folder
  std::string SearchFileDesc;
  norvane::json::List<FileInfo123> InfoList;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("Next", &Data123::Next),
                      Field("Len", &Data123::Len),
                      Field("IsFirst", &Data123::IsFirst),
                      Field("Total", &Data123::Total),
                      Field("SearchFileDesc", &Data123::SearchFileDesc),
                      Field("InfoList", &Data123::InfoList)};
  }
};

// Apart from Code the members are strict: under the plain codec a text where Total expects a
// number fails the whole decode. Reply123 and DownloadInfo123 use lenient kinds that absorb such a
// mismatch.
struct Response123 {
  // A number or a text, written back to the page as it came.
  norvane::json::Json Code;
  std::string Message;
  Data123 Data;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("code", &Response123::Code), Field("message", &Response123::Message),
                      Field("data", &Response123::Data)};
  }
};

// The drive's answer where only its code and error text matter (the token
// check); code is read leniently.
struct Reply123 {
  // Numeric text counts as well, so 401 and "401" both read as 401. A missing code reads as 0 and
  // can't be told apart from a 0 the drive sent.
  model::LenientInt Code;
  model::LenientText Message;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("code", &Reply123::Code), Field("message", &Reply123::Message)};
  }
};

struct DownloadUrl123 {
  // Stays empty when the link is missing or isn't text, so a code of 0 alone doesn't prove that
  // there is a link.
  model::LenientText DownloadUrl;

  static constexpr auto JsonFields() {
    return std::tuple{norvane::json::Field("DownloadUrl", &DownloadUrl123::DownloadUrl)};
  }
};

// The answer to a link request.
struct DownloadInfo123 {
  model::LenientInt Code;
  model::LenientText Message;
  // If data is null, a text or a list, this reads as a record with an empty DownloadUrl, while
  // Code and Message keep what the drive sent. The link is reached as Data->DownloadUrl.
  model::LenientObject<DownloadUrl123> Data;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("code", &DownloadInfo123::Code),
                      Field("message", &DownloadInfo123::Message),
                      Field("data", &DownloadInfo123::Data)};
  }
};

}  // namespace corvel::dto
