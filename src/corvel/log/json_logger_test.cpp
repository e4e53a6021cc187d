/*
 * Checks the time format and JsonLogger's output byte for byte. ZoneGuard fixes the time zone for
 * a scope and a clock returning kT0 stands in for the system clock, so the expected lines are
 * constant.
 */
#include "corvel/log/json_logger.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace corvel::log {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

// Sets TZ for one scope and restores it at the end, calling tzset after each change because
// localtime_r need not read TZ again by itself. The environment belongs to the whole process, so
// nothing else may depend on the zone meanwhile.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // Copied, because the setenv below may invalidate the pointer getenv returned.
    if (had_) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (had_)
      ::setenv("TZ", old_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// 2025-03-01T12:34:56Z
const system_clock::time_point kT0{std::chrono::seconds(1740832496)};

TEST(FormatTimeTest, Rfc3339WithLocalOffset) {
  struct Case {
    const char* tz;
    nanoseconds extra;
    const char* want;
  };
  const Case cases[] = {
      {"UTC", nanoseconds(0), "2025-03-01T12:34:56Z"},
      {"UTC", nanoseconds(120'000'000), "2025-03-01T12:34:56.12Z"},
      {"UTC", nanoseconds(1), "2025-03-01T12:34:56.000000001Z"},
      {"Asia/Shanghai", nanoseconds(500'000'000), "2025-03-01T20:34:56.5+08:00"},
      {"America/New_York", nanoseconds(0), "2025-03-01T07:34:56-05:00"},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.tz);
    // The cast is needed where the system clock's tick is coarser than a nanosecond.
    EXPECT_EQ(FormatTime(kT0 + std::chrono::duration_cast<system_clock::duration>(c.extra)), c.want)
        << c.tz;
  }
}

TEST(JsonLoggerTest, LinesHaveFixedKeyOrderAndAppend) {
  ZoneGuard zone("UTC");
  testing::TempDir dir;
  const std::string path = dir / "logfile.json";
  testing::WriteFile(path, "{\"earlier\":\"run\"}\n");
  {
    // The inner scope ends the logger, which closes the file before it is read back.
    auto logger = JsonLogger::OpenFile(path, {{"service", "myapp"}}, [] { return kT0; });
    ASSERT_TRUE(logger.has_value()) << logger.error().message;
    (*logger)->Log(Level::kError, "连接数据库失败：", {{"errors", "disk I/O error"}});
    (*logger)->Log(Level::kDebug, "d", {{"n", 3}, {"ok", true}});
  }
  EXPECT_EQ(testing::ReadFile(path),
            "{\"earlier\":\"run\"}\n"
            "{\"time\":\"2025-03-01T12:34:56Z\",\"level\":\"ERROR\",\"msg\":\"连接数据库失败：\","
            "\"service\":\"myapp\",\"errors\":\"disk I/O error\"}\n"
            "{\"time\":\"2025-03-01T12:34:56Z\",\"level\":\"DEBUG\",\"msg\":\"d\","
            "\"service\":\"myapp\",\"n\":3,\"ok\":true}\n");
}

TEST(JsonLoggerTest, NewFileIsWorldWritableBeforeUmaskAndMissingFolderFails) {
  testing::TempDir dir;
  // With the umask cleared the file shows the exact mode passed to open; the old mask returns
  // before any assertion can leave the test.
  const mode_t old = ::umask(0);
  auto logger = JsonLogger::OpenFile(dir / "logfile.json", {});
  ::umask(old);
  ASSERT_TRUE(logger.has_value());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "logfile.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  // Opening creates the file but not the folders above it.
  auto missing = JsonLogger::OpenFile(dir / "no/such/folder/logfile.json", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("No such file"), std::string::npos);
}

}  // namespace
}  // namespace corvel::log
