// Desktop: what only the desktop window can do for the application — show a
// notification and open a folder in the system's file manager. Window mode
// supplies one; headless mode has none.
//
// Implementations are called from any thread and must not block on the
// window's main loop.
#pragma once

#include <string>

#include "norvane/base/error.h"

namespace corvel::service {

class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual void Notify(const std::string& title, const std::string& body) = 0;
  [[nodiscard]] virtual norvane::Status OpenFolder(const std::string& path) = 0;
};

}  // namespace corvel::service
