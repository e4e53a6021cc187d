/*
 * Picks the drive client that can renew a task's link, going by the drive name in the request's
 * labels. Renew serves the engine and returns an error for Baidu without calling its client.
 * RenewByUser first checks that the task failed on an expired link, then calls Baidu directly or
 * goes through Renew, and passes the new request to RelinkTask.
 */
#include "corvel/service/drive_links.h"

#include "corvel/service/drive_labels.h"
#include "norvane/downloader/downloader.h"

namespace corvel::service {

norvane::Result<norvane::base::Request> DriveLinks::Renew(
    const norvane::download::LinkRefreshAsk& ask) {
  const std::string drive = labels::Get(ask.Req.Labels, labels::kDrive);
  if (drive == labels::kQuark) return quark_.RefreshLink(ask.Req, ask.Size);
  if (drive == labels::kPan123) return pan123_.RefreshLink(ask.Req);
  if (drive == labels::kUc) return uc_.RefreshLink(ask.Req);
  if (drive == labels::kBaidu) {
    return norvane::Fail("链接已过期", norvane::ErrorKind::kLinkExpired);
  }
  return norvane::Fail("no drive made this task", norvane::ErrorKind::kNotFound);
}

norvane::Status DriveLinks::RenewByUser(const std::string& task_id) {
  auto task = norvane::downloader::ViewTask(task_id);
  if (!task) return std::unexpected(task.error());
  if (task->Status != "error" || task->FailureCode != norvane::download::kFailureLinkExpired) {
    return norvane::Fail("该任务的链接未过期");
  }
  auto req = norvane::downloader::TaskRequest(task_id);
  if (!req) return std::unexpected(req.error());
  const std::string drive = labels::Get(req->Labels, labels::kDrive);
  // Starts out as a failure, so a task without a drive label drops through to the error return
  // below.
  norvane::Result<norvane::base::Request> fresh = norvane::Fail(labels::kNoSource);
  if (drive == labels::kBaidu) {
    fresh = baidu_.RefreshLink(*req);
  } else if (!drive.empty()) {
    fresh = Renew({.TaskID = task_id, .Req = *req, .Size = task->Size});
  }
  if (!fresh) {
    // Renew also gives kNotFound for a drive name it does not know; the page gets its own text
    // instead.
    if (fresh.error().Is(norvane::ErrorKind::kNotFound)) return norvane::Fail(labels::kNoSource);
    return std::unexpected(fresh.error());
  }
  auto st = norvane::downloader::RelinkTask(task_id, *fresh);
  if (!st && st.error().Is(norvane::ErrorKind::kFileChanged))
    return norvane::Fail(labels::kFileChanged);
  return st;
}

}  // namespace corvel::service
