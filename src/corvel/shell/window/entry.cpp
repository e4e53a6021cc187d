// The window module's entry (see corvel/shell/window_module.h).
#include <type_traits>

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
  static api::ApiGroup* api = new api::ApiGroup(services);  // lives until the process ends
  *result = (*window)->Run(*api, *run->assets);
  (void)window->release();  // calls still in flight end with the process
}

static_assert(std::is_same_v<decltype(&corvel_window_run), corvel::shell::WindowEntry>);
