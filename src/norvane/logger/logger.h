// The engine's log: structured records written as human-readable lines,
//
//   2025-03-01 12:34:56 INF task started id=abc connections=8
//
// (local time, three-letter level, message, then the fields as name=value,
// a value with blanks, quotes, "=" or control characters quoted).
//
// A Logger is a cheap handle: copies and the loggers made by With() and
// Level() share one output, so they may be used from any thread; the
// output's mutex keeps lines whole and in order. An Event is built and
// sent by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "norvane/base/error.h"

namespace norvane::logger {

enum class Level : std::int8_t {
  kTrace = -1,
  kDebug,
  kInfo,
  kWarn,
  kError,
  kFatal,
  kPanic,
  kNoLevel,   // records made by Log() and Write(): always written, shown as "---"
  kDisabled,  // as a minimum level: nothing is written
};

// "TRC", "DBG", "INF", "WRN", "ERR", "FTL", "PNC", or "---".
[[nodiscard]] std::string_view LevelAbbrev(Level level);

class Output;  // where lines go; shared by a logger and the loggers made from it

// Name=value pairs in the order they were added. Shared by events and by the
// context builder of With().
template <class Self>
class Fields {
 public:
  Self& Str(std::string_view key, std::string_view value);
  Self& Int(std::string_view key, std::int64_t value);
  Self& Uint(std::string_view key, std::uint64_t value);
  Self& Float(std::string_view key, double value);
  Self& Bool(std::string_view key, bool value);
  // The error's text under "error".
  Self& Err(const Error& error);

 protected:
  bool enabled_ = true;
  std::string fields_;  // " name=value" per field
};

class Logger;

// One record in the making: add fields, then send it with Msg, Msgf or Send.
// An event that is never sent writes nothing. After a sent Fatal event the
// process exits with status 1; after a Panic event it aborts.
class Event : public Fields<Event> {
 public:
  Event(Event&&) = default;
  Event& operator=(Event&&) = default;

  [[nodiscard]] bool Enabled() const { return enabled_; }
  void Msg(std::string_view msg);
  [[gnu::format(printf, 2, 3)]] void Msgf(const char* format, ...);
  void Send() { Msg({}); }

 private:
  friend class Logger;
  Event(std::shared_ptr<Output> output, Level level, bool enabled, const std::string& context);

  std::shared_ptr<Output> output_;
  Level level_;
};

class Logger {
 public:
  // Builds the fields of a child logger: logger.With().Str("task", id).Logger().
  class Context : public Fields<Context> {
   public:
    [[nodiscard]] logger::Logger Logger() const;

   private:
    friend class logger::Logger;
    Context(std::shared_ptr<Output> output, logger::Level min, const std::string& context);
    std::shared_ptr<Output> output_;
    logger::Level min_;
  };

  // A logger that writes nothing (the zero value).
  Logger() = default;

  [[nodiscard]] Event Trace() const { return WithLevel(logger::Level::kTrace); }
  [[nodiscard]] Event Debug() const { return WithLevel(logger::Level::kDebug); }
  [[nodiscard]] Event Info() const { return WithLevel(logger::Level::kInfo); }
  [[nodiscard]] Event Warn() const { return WithLevel(logger::Level::kWarn); }
  [[nodiscard]] Event Error() const { return WithLevel(logger::Level::kError); }
  [[nodiscard]] Event Fatal() const { return WithLevel(logger::Level::kFatal); }
  [[nodiscard]] Event Panic() const { return WithLevel(logger::Level::kPanic); }
  // An error-level event carrying the failure, or an info-level event when
  // there is none.
  template <class T>
  [[nodiscard]] Event Err(const Result<T>& result) const {
    if (result) return Info();
    Event e = Error();
    e.Err(result.error());
    return e;
  }
  // A record without a level.
  [[nodiscard]] Event Log() const { return WithLevel(logger::Level::kNoLevel); }
  [[nodiscard]] Event WithLevel(logger::Level level) const;

  // Debug-level records with just a message.
  void Print(std::string_view msg) const;
  [[gnu::format(printf, 2, 3)]] void Printf(const char* format, ...) const;
  // Writes text as a record without a level (one trailing newline dropped),
  // so that a library that only knows how to write text can log here.
  std::size_t Write(std::string_view text) const;

  [[nodiscard]] Context With() const { return Context(output_, min_, context_); }
  // A child logger that drops records below min.
  [[nodiscard]] Logger Level(logger::Level min) const;
  [[nodiscard]] logger::Level GetLevel() const { return min_; }

  // Closes the log file, if the logger writes to one; later records are
  // dropped. Affects every logger sharing the output.
  void CLose() const;

 private:
  friend Result<Logger> NewLogger(bool to_file, const std::string& path);
  Logger(std::shared_ptr<Output> output, logger::Level min, std::string context)
      : output_(std::move(output)), min_(min), context_(std::move(context)) {}

  std::shared_ptr<Output> output_;
  logger::Level min_ = logger::Level::kTrace;
  std::string context_;  // fields added to every record, formatted as in Fields
};

// With to_file, appends to the file at path (created 0666, its folder
// created when missing); otherwise writes to standard output. Every level is
// written. Fails when the folder or the file cannot be made or opened.
[[nodiscard]] Result<Logger> NewLogger(bool to_file, const std::string& path);

}  // namespace norvane::logger
