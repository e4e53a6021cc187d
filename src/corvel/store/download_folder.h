// DownloadFolder: the current download folder, the base folder of every task
// the drive resolvers create. Written at start-up and when the user picks a
// folder; read from any thread. mu_ guards value_, so a reader never sees a
// half-written text.
#pragma once

#include <mutex>
#include <string>

namespace corvel::store {

class DownloadFolder {
 public:
  std::string Get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void Set(std::string value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mu_;
  std::string value_ = ".";
};

}  // namespace corvel::store
