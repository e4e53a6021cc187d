/*
 * Turns the status and headers of an HTTP answer into what a download needs to know, and checks
 * that a later ranged answer belongs where it was asked for. ReadProbe looks headers up through
 * ResponseHeaders::Get, settles range support and size first, and only then adds date, ETag and
 * file name. A bad size fails the whole probe, while an unreadable date is merely left out.
 * RangeAnswerFits and ParseContentRange work on the Content-Range text alone, and every number
 * goes through ParseInt64.
 */
#include "norvane/protocol/http/probe.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstring>

#include "norvane/base/ascii.h"
#include "norvane/protocol/http/chunk.h"
#include "norvane/protocol/http/file_name.h"

namespace norvane::protocol::http {
namespace {

// The whole text must be one number that fits: "12x" stops at the x and gives nothing, as do "", a
// leading space or "+", and a value beyond 64 bits.
std::optional<std::int64_t> ParseInt64(std::string_view s) {
  std::int64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::string_view> ResponseHeaders::Get(std::string_view name) const {
  for (const auto& [k, v] : h_) {
    if (EqualFoldAscii(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::optional<Time> ParseHttpDate(std::string_view s) {
  // "Mon, 02 Jan 2006 15:04:05 GMT"
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length test comes first, so the fixed offsets here and below stay inside the text. The day
  // name is not compared with the date.
  if (s.size() != 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s[25] != ' ') {
    return std::nullopt;
  }
  const std::string_view zone = s.substr(26);
  if (zone != "GMT" && zone != "UTC") return std::nullopt;
  int month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (s.substr(8, 3) == kMonths[i]) month = static_cast<int>(i) + 1;
  }
  const auto day = ParseInt64(s.substr(5, 2)), year = ParseInt64(s.substr(12, 4)),
             h = ParseInt64(s.substr(17, 2)), m = ParseInt64(s.substr(20, 2)),
             sec = ParseInt64(s.substr(23, 2));
  if (!month || !day || !year || !h || !m || !sec) return std::nullopt;
  char buf[32];
  // Rewritten in ISO form so that Time::Parse judges the calendar: "Sun, 06 Nov 1994 08:49:37 GMT"
  // becomes "1994-11-06T08:49:37Z".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(*year), month,
                static_cast<int>(*day), static_cast<int>(*h), static_cast<int>(*m),
                static_cast<int>(*sec));
  auto t = Time::Parse(buf);
  if (!t) return std::nullopt;
  return *t;
}

Result<ProbeResult> ReadProbe(long status, std::string_view, const ResponseHeaders& headers,
                              std::string_view url) {
  ProbeResult r;
  const auto content_range = headers.Get("Content-Range");
  // A 206 counts as range support by itself; a 200 must both advertise bytes and carry a bytes
  // Content-Range.
  r.Range =
      status == 206 ||
      (status == 200 && headers.Get("Accept-Ranges") == std::optional<std::string_view>("bytes") &&
       content_range && content_range->starts_with("bytes"));
  bool sized = false;
  if (r.Range) {
    const std::string_view cr = content_range.value_or("");
    const auto slash = cr.rfind('/');
    // "bytes 0-0/62" leaves "62". Without a slash the whole value is taken as the total, so a 206
    // with no Content-Range ends in the error below.
    const std::string_view total = slash == std::string_view::npos ? cr : cr.substr(slash + 1);
    if (total == "*") {
      r.Range = false;  // size unknown: one chunk to the end
    } else {
      const auto size = ParseInt64(total);
      if (!size) return Fail("invalid Content-Range total: \"" + std::string(cr) + "\"");
      r.Size = *size;
      sized = true;
    }
  }
  if (!r.Range && !sized) {
    if (status != 200 && status != 206) return Fail(RequestErrorMessage(status));
    // On a 206, Content-Length would give the length of the part sent, not of the resource, so
    // Size stays 0 there.
    if (status == 200) {
      if (const auto len = headers.Get("Content-Length")) {
        const auto size = ParseInt64(*len);
        if (!size) return Fail("invalid Content-Length: \"" + std::string(*len) + "\"");
        r.Size = *size;
      }
    }
  }
  if (const auto lm = headers.Get("Last-Modified")) r.Ctime = ParseHttpDate(*lm);
  if (const auto etag = headers.Get("ETag")) r.ETag = *etag;
  r.Name = FileNameFromResponse(headers.Get("Content-Disposition").value_or(""), url);
  return r;
}

bool RangeAnswerFits(long status, std::optional<std::string_view> content_range,
                     std::int64_t offset, std::int64_t size) {
  if (status != 206 || !content_range || !content_range->starts_with("bytes ")) return false;
  const std::string_view rest = content_range->substr(6);
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return false;
  const auto begin = ParseInt64(rest.substr(0, dash));
  if (!begin || *begin != offset) return false;
  const auto slash = rest.rfind('/');
  // A missing total is treated like "*": the start offset alone then decides.
  const std::string_view total = slash == std::string_view::npos ? "*" : rest.substr(slash + 1);
  return total == "*" || ParseInt64(total) == std::optional<std::int64_t>(size);
}

std::optional<ContentRange> ParseContentRange(std::string_view text) {
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  // Rejecting a slash before the dash keeps slash - dash - 1 below from wrapping around.
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return std::nullopt;
  const auto first = ParseInt64(text.substr(0, dash));
  const auto last = ParseInt64(text.substr(dash + 1, slash - dash - 1));
  const std::string_view total = text.substr(slash + 1);
  // Both ends are inclusive, so first equal to last is a valid one-byte range.
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange r{*first, *last, std::nullopt};
  if (total != "*") {
    r.Total = ParseInt64(total);
    if (!r.Total) return std::nullopt;
  }
  return r;
}

}  // namespace norvane::protocol::http
