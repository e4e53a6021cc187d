// Record: one row of the downloads page, made from an engine task at each
// call (nothing of it is stored).
#pragma once

#include <cstdint>
#include <string>

#include "norvane/base/json_codec.h"
#include "norvane/download/downloader.h"

namespace corvel::model {

struct Record {
  std::string ID;
  std::string FileName;
  double FileSize = 0;
  double Progress = 0;  // percent, two decimals, 0 … 100
  std::string Status;
  norvane::Time UpdateAt;
  std::int64_t Speed = 0;  // bytes per second, for the page to show
  std::int64_t Limit = 0;  // the task's own speed limit, bytes per second; 0: none
  // A finished task that still shares its data (BitTorrent), and what it
  // has sent to peers over its life; the page shows the ratio to the size.
  bool Seeding = false;
  std::int64_t Uploaded = 0;
  // The check of the file against its listed checksum: "" (none known),
  // "pending", "checking", "ok" or "failed"; beside Status, never changing it.
  std::string Verify;
  // Why the task failed (empty otherwise), and whether that was a link that
  // expired and waits for the user to get a new one (a drive whose links
  // cost something).
  std::string Msg;
  bool LinkExpired = false;

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("id", &Record::ID),
                      Field("file_name", &Record::FileName),
                      Field("file_size", &Record::FileSize),
                      Field("progress", &Record::Progress),
                      Field("status", &Record::Status),
                      Field("update_at", &Record::UpdateAt),
                      Field("speed", &Record::Speed),
                      Field("limit", &Record::Limit),
                      Field("seeding", &Record::Seeding),
                      Field("uploaded", &Record::Uploaded),
                      Field("verify", &Record::Verify),
                      Field("msg", &Record::Msg),
                      Field("link_expired", &Record::LinkExpired)};
  }
};

// downloaded / size as a percentage rounded to two decimals (halves away
// from zero). An unknown size (0) reads 0 until the task is done, then 100;
// the result always lies in 0 … 100.
double RecordProgress(std::int64_t downloaded, std::int64_t size, bool done);

// From a task's figures as read under the engine's locks.
Record MakeRecord(const norvane::download::Downloader::TaskView& task);

}  // namespace corvel::model
