// CapturedLog: while alive, the application's default logger is one that
// keeps every record in memory (the one before it is put back at the end).
// Thread-safe: mu_ guards the records.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corvel/log/logger.h"

namespace corvel::testing {

struct LogRecord {
  log::Level level;
  std::string msg;
  log::Attrs attrs;
};

class CapturedLog {
 public:
  CapturedLog() : sink_(std::make_shared<Sink>()), previous_(log::Default()) {
    log::SetDefault(sink_);
  }
  ~CapturedLog() { log::SetDefault(previous_); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<LogRecord> Records() const {
    std::lock_guard lock(sink_->mu);
    return sink_->records;
  }
  // Every record as one line of text: level, message and attributes as JSON.
  std::string Text() const {
    std::string out;
    for (const auto& r : Records()) {
      nlohmann::ordered_json attrs = nlohmann::ordered_json::object();
      for (const auto& [k, v] : r.attrs) attrs[k] = v;
      out += std::string(log::LevelName(r.level)) + " " + r.msg + " " + attrs.dump() + "\n";
    }
    return out;
  }
  void Clear() {
    std::lock_guard lock(sink_->mu);
    sink_->records.clear();
  }

 private:
  struct Sink : log::Logger {
    void Log(log::Level level, std::string_view msg, const log::Attrs& attrs) override {
      std::lock_guard lock(mu);
      records.push_back({level, std::string(msg), attrs});
    }
    std::mutex mu;
    std::vector<LogRecord> records;
  };
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<log::Logger> previous_;
};

}  // namespace corvel::testing
