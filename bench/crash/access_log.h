// AccessLog: the lines of the crash loop's nginx access log, written with
// kLogFormat: the connection's serial number, then the request and what was
// sent. nginx numbers connections in the order it accepts them, so a
// request made after a kill on a fresh connection (the loop's marker) splits
// the log exactly: every connection of the killed process was accepted
// before it, every connection of the restarted one after it, whatever order
// the lines were written in. A plain value; not shared between threads.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crash/byte_ranges.h"

namespace corvel::bench {

inline constexpr const char* kLogFormat =
    "log_format crash '$connection $request_method $uri \"$http_range\" $status "
    "$body_bytes_sent';";

struct LogLine {
  std::int64_t connection = 0;
  std::string method;
  std::string uri;
  std::string range;  // the Range header, "-" when none
  int status = 0;
  std::int64_t bytes = 0;  // body bytes sent

  // The file bytes this request delivered: from the range's first byte (0
  // without a range) as many as were sent. Nothing for an error status.
  ByteRanges Delivered() const {
    ByteRanges r;
    if (status != 200 && status != 206) return r;
    std::int64_t begin = 0;
    if (status == 206 && range.starts_with("bytes=")) {
      const char* first = range.data() + 6;
      if (std::from_chars(first, range.data() + range.size(), begin).ec != std::errc{}) return r;
    }
    r.Add(begin, begin + bytes);
    return r;
  }
};

// Lines that do not parse are skipped.
inline std::vector<LogLine> ParseAccessLog(const std::string& text) {
  std::vector<LogLine> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    LogLine l;
    std::istringstream f(line);
    if (!(f >> l.connection >> l.method >> l.uri >> l.range >> l.status >> l.bytes)) continue;
    if (l.range.size() >= 2 && l.range.front() == '"' && l.range.back() == '"')
      l.range = l.range.substr(1, l.range.size() - 2);
    out.push_back(std::move(l));
  }
  return out;
}

// The connection serial of the first request for uri, if there is one.
inline std::optional<std::int64_t> ConnectionOf(const std::vector<LogLine>& lines,
                                                const std::string& uri) {
  for (const auto& l : lines) {
    if (l.uri == uri) return l.connection;
  }
  return std::nullopt;
}

}  // namespace corvel::bench
