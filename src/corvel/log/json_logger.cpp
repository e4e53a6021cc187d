/*
 * Appends log records to a file as JSON lines. Log formats the whole line before it takes the lock
 * and holds the lock while writing; Close takes the same lock, so the descriptor cannot be closed
 * halfway through a line. After Close fd_ is -1 and later records are dropped.
 */
#include "corvel/log/json_logger.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace corvel::log {

norvane::Result<std::shared_ptr<JsonLogger>> JsonLogger::OpenFile(const std::string& path,
                                                                  Attrs fixed, Clock clock) {
  // O_APPEND keeps the lines of earlier runs, and O_CLOEXEC keeps the descriptor out of programs
  // started by exec.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    return norvane::Fail("open " + path + ": " + std::strerror(errno), norvane::ErrorKind::kIo);
  }
  if (!clock) clock = [] { return std::chrono::system_clock::now(); };
  return std::shared_ptr<JsonLogger>(new JsonLogger(fd, std::move(fixed), std::move(clock)));
}

JsonLogger::JsonLogger(int fd, Attrs fixed, Clock clock)
    : fd_(fd), fixed_(std::move(fixed)), clock_(std::move(clock)) {}

JsonLogger::~JsonLogger() { Close(); }

void JsonLogger::Close() {
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string JsonLogger::Format(Level level, std::string_view msg, const Attrs& attrs) const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["time"] = FormatTime(clock_());
  j["level"] = LevelName(level);
  j["msg"] = msg;
  // Assigning by name means a repeated name overwrites the earlier value in its original position.
  for (const auto& [name, value] : fixed_) j[name] = value;
  for (const auto& [name, value] : attrs) j[name] = value;
  // Invalid UTF-8 is replaced; the default handler would throw out of the log call.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void JsonLogger::Log(Level level, std::string_view msg, const Attrs& attrs) {
  std::string line = Format(level, msg, attrs);
  line += '\n';
  std::lock_guard lock(mu_);
  if (fd_ < 0) return;
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk must not take the program down
    // After a short write the loop goes on with the bytes that are left.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace corvel::log
