/*
 * Turns the engine's done and error events into desktop notices; other events are dropped, as is
 * everything while no desktop is set.
 */
#include "corvel/service/task_notices.h"

#include "norvane/download/downloader.h"

namespace corvel::service {

namespace nd = norvane::download;

void TaskNotices::SetDesktop(Desktop* desktop) {
  std::lock_guard lock(mu_);
  desktop_ = desktop;
}

void TaskNotices::OnEvent(const nd::Event& e) {
  if (!e.Task) return;
  const bool done = e.Key == nd::kEventKeyDone;
  if (!done && e.Key != nd::kEventKeyError) return;
  // Read before mu_ is taken, so the lock covers only the desktop.
  const std::string name = nd::Downloader::View(*e.Task).Name;
  std::lock_guard lock(mu_);
  if (!desktop_) return;
  if (done) {
    desktop_->Notify("下载完成", name);
  } else {
    desktop_->Notify("下载失败", e.Err ? name + "：" + e.Err->message : name);
  }
}

}  // namespace corvel::service
