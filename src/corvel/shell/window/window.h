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
#include "norvane/base/error.h"

namespace corvel::shell {

struct WindowOptions {
  std::string title = "Corvel";
  int width = 1296;
  int height = 900;
  std::string data_dir;  // the web view's storage lives in data_dir + "/webview"
  // When set: wait until the page shows the footer's version (a bound-method
  // round trip), save a snapshot of the page to this PNG file and close.
  std::string self_test_png;
};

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
