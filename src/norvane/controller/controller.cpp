/*
 * Chooses the proxy for a request and opens download targets at a wanted size. GetProxy lets the
 * request's own mode decide before the engine's setting, and Touch returns the descriptor in a
 * File, so a failed resize closes it on return.
 */
#include "norvane/controller/controller.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>

namespace norvane::controller {

std::optional<base::ProxyFunc> Controller::GetProxy(
    const std::optional<base::RequestProxy>& p) const {
  if (p && p->Mode == base::kRequestProxyModeNone) return std::nullopt;
  if (p && p->Mode == base::kRequestProxyModeCustom) return p->ToHandler();
  // No request proxy, or a mode such as "follow", ends here.
  return EngineProxy ? EngineProxy() : std::nullopt;
}

Result<File> DefaultFileController::Touch(const std::string& path, std::int64_t size) {
  const auto parent = std::filesystem::path(path).parent_path();
  // A bare name such as "c.bin" has an empty parent, so no folder is made.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return Fail("mkdir " + parent.string() + ": " + ec.message(), ErrorKind::kIo);
  }
  File f(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!f.valid()) return Fail("open " + path + ": " + std::strerror(errno), ErrorKind::kIo);
  if (size > 0 && ::ftruncate(f.fd(), size) != 0) {
    return Fail("truncate " + path + ": " + std::strerror(errno), ErrorKind::kIo);
  }
  return f;
}

}  // namespace norvane::controller
