// TextLogger: plain "time LEVEL msg name=value" lines on standard error, the
// process default until the log file is open. Safe from any thread.
#pragma once

#include <mutex>

#include "corvel/log/logger.h"

namespace corvel::log {

class TextLogger : public Logger {
 public:
  void Log(Level level, std::string_view msg, const Attrs& attrs) override;

 private:
  std::mutex mu_;  // keeps lines from interleaving
};

}  // namespace corvel::log
