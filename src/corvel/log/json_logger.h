// JsonLogger: one JSON object per line appended to an open file:
// "time", "level", "msg", the fixed attributes, then the call's attributes.
// Every level is written. Each line goes out in one write(2) so lines from
// several threads never interleave; mu_ orders them.
#pragma once

#include <mutex>
#include <string>

#include "corvel/log/logger.h"
#include "norvane/base/error.h"

namespace corvel::log {

class JsonLogger : public Logger {
 public:
  // Opens (creating, permission 0666 before the umask) and appends to path.
  [[nodiscard]] static norvane::Result<std::shared_ptr<JsonLogger>> OpenFile(
      const std::string& path, Attrs fixed, Clock clock = nullptr);
  ~JsonLogger() override;
  JsonLogger(const JsonLogger&) = delete;
  JsonLogger& operator=(const JsonLogger&) = delete;

  void Log(Level level, std::string_view msg, const Attrs& attrs) override;
  // The line Log would write, without its newline.
  std::string Format(Level level, std::string_view msg, const Attrs& attrs) const;
  void Close();

 private:
  JsonLogger(int fd, Attrs fixed, Clock clock);

  std::mutex mu_;  // guards fd_
  int fd_;
  const Attrs fixed_;
  const Clock clock_;
};

}  // namespace corvel::log
