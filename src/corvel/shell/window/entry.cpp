// The window module's entry (see corvel/shell/window_module.h).
#include <type_traits>

#include "corvel/shell/window/gio_desktop.h"
#include "corvel/shell/window/window.h"
#include "corvel/shell/window_module.h"

extern "C" void corvel_window_run(const corvel::shell::WindowRun* run, norvane::Status* result) {
  using namespace corvel;
  auto window = shell::Window::Create(run->options);
  if (!window) {
    *result = std::unexpected(window.error());
    return;
  }
  api::Services services = run->services;
  services.folder_chooser = &(*window)->folder_chooser();
  // Like the method table, it lives until the process ends: calls and
  // engine events may still reach it after the window closed.
  static shell::GioDesktop* desktop = new shell::GioDesktop();
  services.desktop = desktop;
  if (services.notices) services.notices->SetDesktop(desktop);
  static api::ApiGroup* api = new api::ApiGroup(services);  // lives until the process ends
  *result = (*window)->Run(*api, *run->assets);
  if (services.notices) services.notices->SetDesktop(nullptr);
  (void)window->release();  // calls still in flight end with the process
}

static_assert(std::is_same_v<decltype(&corvel_window_run), corvel::shell::WindowEntry>);
