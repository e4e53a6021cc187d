// Window: the desktop window, a WebKitGTK web view showing the embedded
// pages from "app://localhost/". The pages call bound methods through the
// script message handler "corvel" (with reply): each call is decoded on the
// GTK main thread, run on the worker pool, and its Response handed back to
// the main thread for the reply. No network port is opened.
// Everything but the worker jobs runs on the GTK main thread.
#pragma once

#include <memory>
#include <string>

#include "corvel/api/api_group.h"
#include "corvel/shell/assets.h"
#include "corvel/shell/window/gtk_folder_chooser.h"
#include "corvel/shell/window_module.h"
#include "norvane/base/error.h"

namespace corvel::shell {

class Window {
 public:
  // Fails when there is no display.
  [[nodiscard]] static norvane::Result<std::unique_ptr<Window>> Create(WindowOptions options);
  ~Window();

  api::FolderChooser& folder_chooser() { return chooser_; }
  // Shows the window and returns when it is closed.
  [[nodiscard]] norvane::Status Run(api::ApiGroup& api, const Assets& assets);

  struct Impl;

 private:
  explicit Window(WindowOptions options);

  WindowOptions options_;
  GtkFolderChooser chooser_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvel::shell
