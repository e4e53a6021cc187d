/*
 * Builds the complete line first and takes the lock only for the write and the flush.
 */
#include "corvel/log/text_logger.h"

#include <cstdio>

namespace corvel::log {

void TextLogger::Log(Level level, std::string_view msg, const Attrs& attrs) {
  std::string line = FormatTime(std::chrono::system_clock::now());
  line += ' ';
  line += LevelName(level);
  line += ' ';
  line += msg;
  for (const auto& [name, value] : attrs) {
    line += ' ';
    line += name;
    line += '=';
    // Texts are written bare, since dump would add quotes; other values appear as compact JSON.
    line += value.is_string()
                ? value.get<std::string>()
                : value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  line += '\n';
  std::lock_guard lock(mu_);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace corvel::log
