/*
 * Keeps the process-wide default logger and formats levels and times for the loggers. The level
 * helpers take a shared_ptr copy through Default and call Log after g_default_mu is released, so a
 * slow write does not hold up SetDefault, and a replaced logger lives until calls in progress end.
 */
#include "corvel/log/logger.h"

#include <ctime>
#include <mutex>

#include "corvel/log/text_logger.h"

namespace corvel::log {
namespace {

std::mutex g_default_mu;  // guards g_default
// Built on first use, so logging works even during static initialization. Callers hold
// g_default_mu while they use the returned reference.
std::shared_ptr<Logger>& DefaultSlot() {
  static std::shared_ptr<Logger> logger = std::make_shared<TextLogger>();
  return logger;
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  // Reached only by a value outside the enumeration.
  return "INFO";
}

std::string FormatTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs).count();
  // Casts truncate toward zero, so times before 1970 can leave a negative fraction: -0.25 s gives
  // 0 s and -250000000 ns, corrected to -1 s and 750000000 ns.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= seconds(1);
  }
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (nanos != 0) {
    char frac[32];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    // For 120 ms ".120000000" shrinks to ".12"; a nonzero digit stops the loop before the dot.
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  const long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    // The sign is written separately, so the division works on a positive number: -12600 gives
    // "-03:30".
    const long a = off < 0 ? -off : off;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600,
                  (a % 3600) / 60);
    out += zone;
  }
  return out;
}

void SetDefault(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(g_default_mu);
  DefaultSlot() = std::move(logger);
}

std::shared_ptr<Logger> Default() {
  std::lock_guard lock(g_default_mu);
  return DefaultSlot();
}

void Debug(std::string_view msg, const Attrs& attrs) { Default()->Log(Level::kDebug, msg, attrs); }
void Info(std::string_view msg, const Attrs& attrs) { Default()->Log(Level::kInfo, msg, attrs); }
void Warn(std::string_view msg, const Attrs& attrs) { Default()->Log(Level::kWarn, msg, attrs); }
void Error(std::string_view msg, const Attrs& attrs) { Default()->Log(Level::kError, msg, attrs); }

}  // namespace corvel::log
