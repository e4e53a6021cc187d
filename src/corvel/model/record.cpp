/*
 * Turns an engine task view into the row the downloads page shows. MakeRecord copies the figures,
 * takes the percentage from RecordProgress and leaves Verify at its empty default.
 */
#include "corvel/model/record.h"

#include <algorithm>
#include <cmath>

namespace corvel::model {

double RecordProgress(std::int64_t downloaded, std::int64_t size, bool done) {
  if (size <= 0) return done ? 100 : 0;
  // Rounding happens in hundredths of a percent: 1 of 3 gives 3333.33, rounds to 3333 and comes
  // out as 33.33.
  const double basis =
      std::round(static_cast<double>(downloaded) / static_cast<double>(size) * 10000);
  // More bytes than the size still reads as full: 9 of 8 gives 112.5, cut to 100.
  return std::clamp(basis / 100, 0.0, 100.0);
}

Record MakeRecord(const norvane::download::Downloader::TaskView& task) {
  Record r;
  r.ID = task.ID;
  r.FileName = task.Name;
  r.FileSize = static_cast<double>(task.Size);
  r.Progress = RecordProgress(task.Downloaded, task.Size, task.Status == "done");
  r.Status = task.Status;
  r.UpdateAt = task.UpdatedAt;
  r.Speed = task.Speed;
  r.Limit = task.Limit;
  r.Seeding = task.Status == "done" && task.Uploading;
  r.Uploaded = task.Uploaded;
  if (task.Status == "error") {
    const std::string_view code = task.FailureCode;
    r.LinkExpired = code == norvane::download::kFailureLinkExpired;
    if (r.LinkExpired) {
      r.Msg = "链接已过期";
    } else if (code == norvane::download::kFailureFileChanged) {
      r.Msg = "文件已变化";
    } else if (code == norvane::download::kFailureExpiredAgain) {
      r.Msg = "链接在重新获取后一分钟内再次过期";
    } else {
      r.Msg = task.Failure;
    }
  }
  return r;
}

}  // namespace corvel::model
