// What the one-byte probe answer says about a resource: range support, size,
// modification time and file name; and whether a chunk's answer may be
// written where the chunk asked. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvane/base/error.h"
#include "norvane/base/time.h"

namespace norvane::protocol::http {

// Response headers as received; names compare without regard to case.
class ResponseHeaders {
 public:
  ResponseHeaders() = default;
  explicit ResponseHeaders(std::vector<std::pair<std::string, std::string>> h) : h_(std::move(h)) {}
  // The first value of name, if present.
  std::optional<std::string_view> Get(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> h_;
};

struct ProbeResult {
  bool Range = false;
  std::int64_t Size = 0;  // 0 when unknown
  std::optional<Time> Ctime;
  std::string Name;
  std::string ETag;  // "" when the server sent none
};

// Reads the answer to "Range: bytes=0-0". A total size of "*" is treated as
// no range support, so the download runs as one chunk to the end instead of
// ending at once as an empty file.
[[nodiscard]] Result<ProbeResult> ReadProbe(long status, std::string_view status_text,
                                            const ResponseHeaders& headers, std::string_view url);

// RFC 1123 dates ("Mon, 02 Jan 2006 15:04:05 GMT").
[[nodiscard]] std::optional<Time> ParseHttpDate(std::string_view text);

// A ranged chunk request may only be written when the answer is 206, its
// Content-Range starts at the offset asked for, and the total it states (if
// it states one) is size, the size the probe found; anything else would put
// bytes at the wrong place, or bytes of another file (a link that now
// redirects elsewhere, a file replaced since the probe) into this one.
[[nodiscard]] bool RangeAnswerFits(long status, std::optional<std::string_view> content_range,
                                   std::int64_t offset, std::int64_t size);

// "bytes <first>-<last>/<total>"; total is absent for "*".
struct ContentRange {
  std::int64_t First = 0;
  std::int64_t Last = 0;
  std::optional<std::int64_t> Total;
};
[[nodiscard]] std::optional<ContentRange> ParseContentRange(std::string_view text);

}  // namespace norvane::protocol::http
