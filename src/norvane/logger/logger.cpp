/*
 * Turns log calls into single text lines and writes them to standard output or a file. A Logger
 * holds a shared Output, a minimum level and preformatted context fields; WithLevel makes an Event
 * that starts from that context and settles at once whether it will write. Further fields are
 * appended to the event's string, and Msg puts time, level, message and fields together and hands
 * the finished line to Output::Write. Closing a file Output through one logger silences the others
 * that share it.
 */
#include "norvane/logger/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "norvane/util/fs.h"

namespace norvane::logger {

// Standard output, or a log file until it is closed. mu_ guards fd_ and
// keeps each line whole.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}  // -1: standard output
  ~Output() {
    if (fd_ >= 0) ::close(fd_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Write(std::string_view line) {
    std::lock_guard lock(mu_);
    if (to_stdout()) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
      return;
    }
    if (fd_ < 0) return;  // closed
    while (!line.empty()) {
      // One call may take only part of the line, so the rest goes out in further rounds; the lock
      // stays held, so no other record of this output lands in between.
      const ssize_t n = ::write(fd_, line.data(), line.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a log line that cannot be written is dropped
      line.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void Close() {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return;  // standard output, or closed already
    ::close(fd_);
    // Not -1, which would send later records to standard output. Being negative, it also keeps the
    // destructor from closing the descriptor a second time.
    fd_ = -2;
  }

 private:
  bool to_stdout() const { return fd_ == -1; }

  std::mutex mu_;
  int fd_;  // >= 0 open file, -1 standard output, -2 closed file
};

namespace {

std::string VFormat(const char* format, va_list args) {
  va_list copy;
  // vsnprintf uses up the list it is given, so the measuring pass gets a copy and args is still
  // fresh for the pass that writes.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  // n leaves out the terminating null, which still needs room: "50% done" gives n = 8 and a buffer
  // of 9, cut back to 8 below.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

void AppendEscaped(std::string& out, char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  const auto u = static_cast<unsigned char>(c);
  // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable, while a control byte such as
  // 0x1b becomes \x1b.
  if (u < 0x20 || u == 0x7f) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", u);
    out += hex;
    return;
  }
  out += c;
}

// Quoted when empty or when it holds what would make the line ambiguous.
void AppendValue(std::string& out, std::string_view value) {
  bool quote = value.empty();
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '"' || c == '=' || c == '\\') quote = true;
  }
  if (!quote) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) AppendEscaped(out, c);
  out += '"';
}

// Messages stay unquoted but keep the record on one line.
void AppendMessage(std::string& out, std::string_view msg) {
  for (char c : msg) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f)
      AppendEscaped(out, c);
    else
      out += c;
  }
}

std::string LocalTime() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

// kNoLevel ranks above kPanic, so such records pass any minimum but kDisabled. The separate test
// for kDisabled is needed because a record of level kDisabled would otherwise satisfy level >=
// min.
bool Writes(const std::shared_ptr<Output>& output, Level min, Level level) {
  return output != nullptr && min != Level::kDisabled && level >= min;
}

}  // namespace

std::string_view LevelAbbrev(Level level) {
  switch (level) {
    case Level::kTrace:
      return "TRC";
    case Level::kDebug:
      return "DBG";
    case Level::kInfo:
      return "INF";
    case Level::kWarn:
      return "WRN";
    case Level::kError:
      return "ERR";
    case Level::kFatal:
      return "FTL";
    case Level::kPanic:
      return "PNC";
    case Level::kNoLevel:
    case Level::kDisabled:
      break;
  }
  return "---";
}

// Only the value is quoted and escaped; the key goes in as given. Returning Self rather than
// Fields lets a chain go on to Msg on an event or Logger on a context.
template <class Self>
Self& Fields<Self>::Str(std::string_view key, std::string_view value) {
  if (enabled_) {
    fields_ += ' ';
    fields_ += key;
    fields_ += '=';
    AppendValue(fields_, value);
  }
  return static_cast<Self&>(*this);
}

template <class Self>
Self& Fields<Self>::Int(std::string_view key, std::int64_t value) {
  return Str(key, std::to_string(value));
}

template <class Self>
Self& Fields<Self>::Uint(std::string_view key, std::uint64_t value) {
  return Str(key, std::to_string(value));
}

template <class Self>
Self& Fields<Self>::Float(std::string_view key, double value) {
  char buf[32];
  // %g keeps six significant digits: 0.5 stays "0.5", 1234567 becomes "1.23457e+06".
  std::snprintf(buf, sizeof buf, "%g", value);
  return Str(key, buf);
}

template <class Self>
Self& Fields<Self>::Bool(std::string_view key, bool value) {
  return Str(key, value ? "true" : "false");
}

template <class Self>
Self& Fields<Self>::Err(const norvane::Error& error) {
  return Str("error", error.message);
}

// The template's members are defined in this source file, so each class built on Fields needs its
// instantiation here, or its calls do not link.
template class Fields<Event>;
template class Fields<Logger::Context>;

Event::Event(std::shared_ptr<Output> output, Level level, bool enabled, const std::string& context)
    : output_(std::move(output)), level_(level) {
  enabled_ = enabled;
  // The context goes first, so a logger's own fields precede those added to the event. A filtered
  // event skips the copy.
  if (enabled_) fields_ = context;
}

void Event::Msg(std::string_view msg) {
  if (enabled_ && output_ != nullptr) {
    std::string line = LocalTime();
    line += ' ';
    line += LevelAbbrev(level_);
    if (!msg.empty()) {
      line += ' ';
      AppendMessage(line, msg);
    }
    // Each field brings its own leading blank, as in " id=abc", so no separator is added here.
    line += fields_;
    line += '\n';
    output_->Write(line);
    enabled_ = false;  // sent once
  }
  // Like an unrecoverable failure, these end the process even when their
  // level is filtered out.
  if (level_ == Level::kFatal) std::exit(1);
  if (level_ == Level::kPanic) std::abort();
}

void Event::Msgf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string msg = VFormat(format, args);
  va_end(args);
  Msg(msg);
}

Logger::Context::Context(std::shared_ptr<Output> output, logger::Level min,
                         const std::string& context)
    : output_(std::move(output)), min_(min) {
  // enabled_ keeps its default of true, so fields are collected even under a minimum of kDisabled
  // and are there if the child's level is changed later.
  fields_ = context;
}

logger::Logger Logger::Context::Logger() const { return logger::Logger(output_, min_, fields_); }

Event Logger::WithLevel(logger::Level level) const {
  return Event(output_, level, Writes(output_, min_, level), context_);
}

void Logger::Print(std::string_view msg) const { Debug().Msg(msg); }

void Logger::Printf(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  const std::string msg = VFormat(format, args);
  va_end(args);
  Debug().Msg(msg);
}

std::size_t Logger::Write(std::string_view text) const {
  // Only one newline goes; a second one would show up escaped in the record. The full length is
  // returned, so the caller sees all its text as taken.
  std::string_view msg = text;
  if (msg.ends_with('\n')) msg.remove_suffix(1);
  Log().Msg(msg);
  return text.size();
}

// min replaces the current minimum instead of adding to it, so a child may also write more than
// its parent.
Logger Logger::Level(logger::Level min) const { return logger::Logger(output_, min, context_); }

void Logger::CLose() const {
  if (output_) output_->Close();
}

Result<Logger> NewLogger(bool to_file, const std::string& path) {
  if (!to_file) return Logger(std::make_shared<Output>(-1), Level::kTrace, {});
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare file name such as "core.log" has no parent path and means the current folder.
  if (folder.empty()) folder = ".";
  if (Status made = util::CreateDirIfNotExist(folder); !made) return std::unexpected(made.error());
  // O_APPEND puts every write at the current end of the file and keeps earlier content; O_CLOEXEC
  // keeps the descriptor out of programs started by exec.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    // errno is read before the message is built, since later calls could overwrite it.
    const std::error_code ec(errno, std::generic_category());
    return Fail("open log file " + path + ": " + ec.message(), ErrorKind::kIo);
  }
  return Logger(std::make_shared<Output>(fd), Level::kTrace, {});
}

}  // namespace norvane::logger
