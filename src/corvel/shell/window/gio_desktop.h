// GioDesktop: the desktop of window mode — notifications through GLib's
// GNotification (the application registers on the session bus; without one
// notices are dropped) and folders opened with the system's default handler
// for their file: URI (never through a shell).
//
// Made and destroyed on the GTK main thread; Notify and OpenFolder may come
// from any thread: a notice is handed to the main loop, opening a folder
// runs on the caller's thread.
#pragma once

#include <gio/gio.h>

#include "corvel/service/desktop.h"

namespace corvel::shell {

class GioDesktop final : public service::Desktop {
 public:
  GioDesktop();
  ~GioDesktop() override;
  GioDesktop(const GioDesktop&) = delete;
  GioDesktop& operator=(const GioDesktop&) = delete;

  void Notify(const std::string& title, const std::string& body) override;
  [[nodiscard]] norvane::Status OpenFolder(const std::string& path) override;

 private:
  GApplication* app_ = nullptr;  // null when it could not register
};

}  // namespace corvel::shell
