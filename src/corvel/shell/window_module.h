// The window is a module of its own beside the executable, opened only when
// a window is asked for, so headless mode never loads the window toolkit.
// The module links the toolkit alone and takes everything of the
// application from the executable that loads it (the executable exports its
// symbols), so both share one copy of every library and global.
#pragma once

#include <string>

#include "corvel/api/api_group.h"
#include "corvel/shell/assets.h"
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

// What the window needs: its options, the services of the bound methods
// (the window supplies the folder chooser) and the page files.
struct WindowRun {
  WindowOptions options;
  api::Services services;
  const Assets* assets = nullptr;
};

// The module's one entry, looked up by this name. It shows the window and
// returns when it is closed; the outcome is written to *result.
inline constexpr const char* kWindowEntryName = "corvel_window_run";
using WindowEntry = void (*)(const WindowRun* run, norvane::Status* result);

// Opens the window module from the executable's folder and runs the window.
// A missing or broken module is an error that names --headless.
[[nodiscard]] norvane::Status RunWindow(const WindowRun& run);

}  // namespace corvel::shell
