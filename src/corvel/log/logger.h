// The application log: structured records with a level, a fixed Chinese or
// English message per call site, and name/value attributes.
//
// One process-wide default logger. Before the log file is open it is a plain
// text logger on standard error; start-up then installs the JSON-lines
// logger writing "logfile.json". Loggers are safe to use from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvel::log {

enum class Level { kDebug, kInfo, kWarn, kError };
std::string_view LevelName(Level level);  // "DEBUG", "INFO", "WARN", "ERROR"

using Attr = std::pair<std::string, nlohmann::ordered_json>;
using Attrs = std::vector<Attr>;
using Clock = std::function<std::chrono::system_clock::time_point()>;

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Log(Level level, std::string_view msg, const Attrs& attrs) = 0;
};

// RFC 3339 with nanoseconds (trailing zeros dropped) in the local zone;
// "Z" when the local zone is UTC.
std::string FormatTime(std::chrono::system_clock::time_point t);

void SetDefault(std::shared_ptr<Logger> logger);
std::shared_ptr<Logger> Default();

void Debug(std::string_view msg, const Attrs& attrs = {});
void Info(std::string_view msg, const Attrs& attrs = {});
void Warn(std::string_view msg, const Attrs& attrs = {});
void Error(std::string_view msg, const Attrs& attrs = {});

}  // namespace corvel::log
