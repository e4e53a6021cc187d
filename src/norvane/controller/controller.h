// Controller: what a fetcher may ask of the engine — its protocol's
// configuration entry, the proxy for a request, and a sized target file.
// FileController makes target files; DefaultFileController uses the disk.
// Every member is set before the controller is handed to a fetcher and not
// changed afterwards, so a controller is safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "norvane/base/json_codec.h"
#include "norvane/base/request.h"
#include "norvane/controller/file.h"

namespace norvane::controller {

class FileController {
 public:
  virtual ~FileController() = default;
  // Creates missing parent folders (0777 before the umask), opens the file
  // read-write, created (0666) and truncated to 0, then sized when size > 0.
  [[nodiscard]] virtual Result<File> Touch(const std::string& path, std::int64_t size) = 0;
};

class DefaultFileController : public FileController {
 public:
  Result<File> Touch(const std::string& path, std::int64_t size) override;
};

class Controller {
 public:
  // The protocol's configuration entry as stored, if any.
  std::function<std::optional<json::Json>()> ConfigSource;
  // The engine's proxy setting, for requests that follow it.
  std::function<std::optional<base::ProxyFunc>()> EngineProxy;
  // Told when a configuration entry cannot be read.
  std::function<void(const std::string& msg, const Error& err)> Warn;
  std::shared_ptr<FileController> Files = std::make_shared<DefaultFileController>();

  // Fills target from the configuration entry; unchanged when there is none
  // or it does not decode ("get protocol config failed" is reported).
  template <class T>
  void GetConfig(T& target) const {
    if (!ConfigSource) return;
    const auto entry = ConfigSource();
    if (!entry) return;
    T fresh = target;
    if (auto st = json::Decode(*entry, fresh); !st) {
      if (Warn) Warn("get protocol config failed", st.error());
      return;
    }
    target = std::move(fresh);
  }

  // "none": no proxy; "custom": the request's own; otherwise the engine's.
  std::optional<base::ProxyFunc> GetProxy(const std::optional<base::RequestProxy>& p) const;

  [[nodiscard]] Result<File> Touch(const std::string& path, std::int64_t size) const {
    return Files->Touch(path, size);
  }
};

}  // namespace norvane::controller
