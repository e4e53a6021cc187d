/*
 * Converts between calendar text, Unix nanoseconds and a Time that holds seconds since 0001-01-01
 * UTC, a nanosecond part and a zone offset in seconds. The offset does not shift the stored
 * instant: Parse subtracts it, Format adds it back, and UnixNanos ignores it. Divisions of values
 * before 1970 are corrected to round down, so nanoseconds and seconds of the day stay
 * non-negative.
 */
#include "norvane/base/time.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

namespace norvane {
namespace {

using namespace std::chrono;

// Seconds from 0001-01-01 to 1970-01-01.
constexpr std::int64_t kUnixToInternal = 62135596800;

// Days relative to 1970-01-01, negative before it; callers must pass a date that exists.
std::int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  return sys_days(year{y} / month{m} / day{d}).time_since_epoch().count();
}

// Reads exactly n digits, with no sign or blanks. On failure out may be untouched or half built,
// so it counts only after true.
bool Digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

}  // namespace

Time Time::Now() {
  const auto now = system_clock::now();
  const std::int64_t ns = duration_cast<nanoseconds>(now.time_since_epoch()).count();
  const std::time_t tt = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // The offset is the local zone's at this very instant, daylight saving included.
  return FromUnixNanos(ns, static_cast<std::int32_t>(tm.tm_gmtoff));
}

Time Time::FromUnixNanos(std::int64_t unix_nanos, std::int32_t offset) {
  std::int64_t secs = unix_nanos / 1'000'000'000;
  std::int64_t rem = unix_nanos % 1'000'000'000;
  // Division truncates toward zero, so -1 ns first gives 0 s and -1; the correction makes it -1 s
  // and 999,999,999 ns.
  if (rem < 0) {
    rem += 1'000'000'000;
    --secs;
  }
  return Time{secs + kUnixToInternal, static_cast<std::int32_t>(rem), offset};
}

std::int64_t Time::UnixNanos() const {
  const std::int64_t secs = seconds - kUnixToInternal;
  // One second short of the limit, so adding nanos cannot overflow; instants beyond it are clamped
  // to the largest or smallest value.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (secs > kMax) return std::numeric_limits<std::int64_t>::max();
  if (secs < -kMax) return std::numeric_limits<std::int64_t>::min();
  return secs * 1'000'000'000 + nanos;
}

std::string Time::Format() const {
  const std::int64_t local = seconds - kUnixToInternal + offset;
  std::int64_t days = local / 86400;
  std::int64_t sod = local % 86400;
  // One second before 1970 gives local = -1, which becomes day -1 and second 86399, printed as
  // 1969-12-31T23:59:59.
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(sod / 3600), static_cast<int>(sod % 3600 / 60),
                static_cast<int>(sod % 60));
  std::string out = buf;
  if (nanos != 0) {
    // Nine digits first, then trailing zeros go: 500000000 becomes ".5". A non-zero digit is
    // certain to remain, so the loop stops.
    std::snprintf(buf, sizeof buf, ".%09d", nanos);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (offset == 0) return out + "Z";
  // The sign is printed separately, so -19800 comes out as "-05:30".
  const int a = offset < 0 ? -offset : offset;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
  return out + buf;
}

Result<Time> Time::Parse(std::string_view s) {
  auto bad = [&] { return Fail("parsing time \"" + std::string(s) + "\" as RFC 3339: invalid"); };
  int y, mo, d, h, mi, se;
  // The shortest valid text has 19 characters plus 'Z'. The size test precedes the direct
  // indexing, which relies on it.
  if (!Digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, h) ||
      s[13] != ':' || !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se)) {
    return bad();
  }
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59) return bad();
  // Catches days the month does not have, such as 30 February.
  if (!year_month_day{year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)}}
           .ok()) {
    return bad();
  }
  std::size_t pos = 19;
  std::int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are consumed but dropped, so the value is cut off, not rounded.
      if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return bad();
    // Scales short fractions to nanoseconds: ".5" reads as 5 and gains eight zeros.
    for (std::size_t i = n; i < 9; ++i) nanos *= 10;
  }
  std::int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  // Anything after the zone makes the text invalid.
  if (pos != s.size()) return bad();
  const std::int64_t local =
      DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
      mi * 60 + se;
  // 12:00+02:00 is stored as 10:00 UTC, with the offset 7200 kept for Format.
  return Time{local - offset + kUnixToInternal, nanos, offset};
}

}  // namespace norvane
