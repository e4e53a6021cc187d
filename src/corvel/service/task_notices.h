// TaskNotices: tells the user that a download finished or failed, with the
// file's name, through the desktop's notifications (window mode; headless
// mode has no desktop and nothing is shown — the page's own toasts remain).
//
// Threads: the engine's watcher threads call OnEvent; the window sets and
// clears the desktop from its own thread. mu_ guards desktop_ and is held
// while a notice is handed over, so the window clears it only between two.
#pragma once

#include <mutex>

#include "corvel/service/desktop.h"
#include "norvane/download/task.h"

namespace corvel::service {

class TaskNotices {
 public:
  // Null: no notices from now on.
  void SetDesktop(Desktop* desktop);
  void OnEvent(const norvane::download::Event& e);

 private:
  std::mutex mu_;
  Desktop* desktop_ = nullptr;
};

}  // namespace corvel::service
