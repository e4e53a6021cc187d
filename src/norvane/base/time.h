// Time: an instant with nanosecond precision and the zone offset it is shown
// in, so that a stored time is written back exactly as it was read. The zero
// value is 0001-01-01T00:00:00Z, the "no time" of stored records.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "norvane/base/error.h"

namespace norvane {

struct Time {
  // Seconds since 0001-01-01T00:00:00Z (so the zero value is that instant).
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;   // 0 … 999,999,999
  std::int32_t offset = 0;  // zone offset in seconds east of UTC

  static Time Now();  // local zone
  static Time FromUnixNanos(std::int64_t unix_nanos, std::int32_t offset);
  std::int64_t UnixNanos() const;  // saturates outside ±292 years of 1970
  bool IsZero() const { return seconds == 0 && nanos == 0; }

  // RFC 3339, up to nine fractional digits (trailing zeros dropped), "Z"
  // for a zero offset.
  std::string Format() const;
  [[nodiscard]] static Result<Time> Parse(std::string_view text);

  // Instants compare by the moment, not by the zone.
  friend bool operator==(const Time& a, const Time& b) {
    return a.seconds == b.seconds && a.nanos == b.nanos;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.seconds <=> b.seconds; c != 0) return c;
    return a.nanos <=> b.nanos;
  }
};

}  // namespace norvane
