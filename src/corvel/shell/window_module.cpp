#include "corvel/shell/window_module.h"

#include <filesystem>

#include <dlfcn.h>

namespace corvel::shell {

norvane::Status RunWindow(const WindowRun& run) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return norvane::Fail("cannot find the executable's folder: " + ec.message());
  const auto path = exe.parent_path() / CORVEL_WINDOW_MODULE;
  const auto fail = [&](const std::string& why) {
    return norvane::Fail("cannot open a window: the window module " + path.string() +
                             " cannot be loaded (" + why +
                             "); start with --headless to use the application from a browser",
                         norvane::ErrorKind::kUnavailable);
  };
  // Every symbol is bound now, so a module that does not match this
  // executable fails here rather than in the middle of a call. It stays
  // loaded until the process ends.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return fail(::dlerror());
  auto entry = reinterpret_cast<WindowEntry>(::dlsym(module, kWindowEntryName));
  if (!entry) return fail(std::string("no entry ") + kWindowEntryName);
  norvane::Status result = norvane::Ok();
  entry(&run, &result);
  return result;
}

}  // namespace corvel::shell
