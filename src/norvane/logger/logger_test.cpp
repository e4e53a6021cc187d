/*
 * Tests the logger from the outside: records are sent through a Logger, then the log file or the
 * captured standard output is read back and compared line by line. Lines splits the text and
 * AfterTime checks and strips the time, which differs from run to run, so the rest can be compared
 * exactly. Each test works in its own TempDir, so no log file is shared between tests.
 */
#include "norvane/logger/logger.h"

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace norvane::logger {
namespace {

namespace fs = std::filesystem;
using corvel::testing::ReadFile;
using corvel::testing::TempDir;
using corvel::testing::WriteFile;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "2025-03-01 12:34:56 " then the rest of the line.
std::string AfterTime(const std::string& line) {
  static const std::regex kTime(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
  std::smatch m;
  // The marked text cannot equal an expected line, so a missing time fails the comparison and
  // shows the line at fault.
  if (!std::regex_search(line, m, kTime)) return "no time: " + line;
  return m.suffix();
}

TEST(LoggerTest, WritesReadableLinesToFile) {
  TempDir dir;
  const std::string path = dir / "logs/core.log";
  Result<Logger> made = NewLogger(true, path);
  ASSERT_TRUE(made) << made.error().message;
  const Logger log = *made;

  // Fields are added before the message, yet the line shows the message first, because Msg puts
  // the parts in order.
  log.Info().Str("id", "abc").Int("connections", 8).Msg("task started");
  log.Warn()
      .Bool("retry", true)
      .Float("ratio", 0.5)
      .Uint("size", 18446744073709551615u)
      .Msgf("task download failed, task id: %s", "abc");
  // A failed result becomes an error-level record with the error's text as a field; the successful
  // one below becomes a plain info record.
  log.Err(Status(Fail("disk full"))).Msg("persist task failed");
  log.Err(Ok()).Msg("fine");
  // Send passes an empty message, so the level is followed directly by the fields, first those of
  // the context and then the event's own.
  log.With().Str("ext", "demo").Logger().Debug().Str("k", "v").Send();
  log.Printf("%d%% done", 50);
  // 13 counts the newline too, although the record drops it: "library line" alone is 12.
  EXPECT_EQ(log.Write("library line\n"), 13u);
  log.CLose();
  // Dropped because the file is closed, so it is absent from the list of expected lines.
  log.Info().Msg("after close");

  const std::vector<std::string> want = {
      "INF task started id=abc connections=8",
      "WRN task download failed, task id: abc retry=true ratio=0.5 size=18446744073709551615",
      "ERR persist task failed error=\"disk full\"",
      "INF fine",
      "DBG ext=demo k=v",
      "DBG 50% done",
      "--- library line",
  };
  const std::vector<std::string> lines = Lines(ReadFile(path));
  // The count comes first and stops the test, as the loop below would otherwise index past the end
  // of lines.
  ASSERT_EQ(lines.size(), want.size()) << ReadFile(path);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(AfterTime(lines[i]), want[i]);
}

TEST(LoggerTest, EveryLevelHasItsAbbreviation) {
  TempDir dir;
  const Logger log = NewLogger(true, dir / "all.log").value();
  const struct {
    Level level;
    // Fatal and Panic are left out because sending them would end the test process.
    const char* abbrev;
  } cases[] = {{Level::kTrace, "TRC"}, {Level::kDebug, "DBG"}, {Level::kInfo, "INF"},
               {Level::kWarn, "WRN"},  {Level::kError, "ERR"}, {Level::kNoLevel, "---"}};
  for (const auto& c : cases) log.WithLevel(c.level).Msg("m");
  const std::vector<std::string> lines = Lines(ReadFile(dir / "all.log"));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(AfterTime(lines[i]), std::string(cases[i].abbrev) + " m");
  }
}

TEST(LoggerTest, ValuesThatWouldBreakTheLineAreQuoted) {
  TempDir dir;
  const Logger log = NewLogger(true, dir / "q.log").value();
  log.Info()
      .Str("plain", "a/b:c")
      .Str("empty", "")
      .Str("blank", "two words")
      .Str("quote", "say \"hi\"")
      .Str("eq", "a=b")
      .Str("nl", "x\ny")
      .Msg("first\nsecond");
  const std::vector<std::string> lines = Lines(ReadFile(dir / "q.log"));
  // Two values with line breaks went in, one of them the message; a single line shows that both
  // were escaped.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      AfterTime(lines[0]),
      R"(INF first\nsecond plain=a/b:c empty="" blank="two words" quote="say \"hi\"" eq="a=b" nl="x\ny")");
}

TEST(LoggerTest, AppendsToExistingFile) {
  TempDir dir;
  WriteFile(dir / "old.log", "earlier\n");
  // The logger and the event are temporaries, so the shared output is gone and its file closed by
  // the end of this statement, before the file is read.
  NewLogger(true, dir / "old.log").value().Info().Msg("later");
  const std::vector<std::string> lines = Lines(ReadFile(dir / "old.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier");
  EXPECT_EQ(AfterTime(lines[1]), "INF later");
}

TEST(LoggerTest, WritesToStandardOutputWhenNotToFile) {
  TempDir dir;
  // The path is passed but must be ignored, which the check for the missing logs folder at the end
  // confirms.
  const Logger log = NewLogger(false, dir / "logs/core.log").value();
  ::testing::internal::CaptureStdout();
  log.Info().Str("id", "x").Msg("hello");
  log.CLose();  // nothing to close: standard output stays usable
  log.Info().Msg("still");
  const std::vector<std::string> lines = Lines(::testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(AfterTime(lines[0]), "INF hello id=x");
  EXPECT_EQ(AfterTime(lines[1]), "INF still");
  EXPECT_FALSE(fs::exists(dir / "logs"));
}

TEST(LoggerTest, MinimumLevelFiltersRecords) {
  TempDir dir;
  const Logger log = NewLogger(true, dir / "f.log").value();
  EXPECT_EQ(log.GetLevel(), Level::kTrace);
  // Both loggers write to the same file, but the higher minimum belongs to the child alone; log
  // itself stays at kTrace.
  const Logger warn = log.Level(Level::kWarn);
  EXPECT_EQ(warn.GetLevel(), Level::kWarn);
  EXPECT_FALSE(warn.Info().Enabled());
  warn.Info().Msg("dropped");
  // Print makes debug-level records, which also lie below kWarn.
  warn.Print("dropped too");
  warn.Error().Msg("kept");
  log.Level(Level::kDisabled).Error().Msg("dropped");
  Logger().Error().Msg("a logger without output writes nothing");
  const std::vector<std::string> lines = Lines(ReadFile(dir / "f.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(AfterTime(lines[0]), "ERR kept");
}

TEST(LoggerTest, FileThatCannotBeOpenedIsAnError) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  fs::create_directory(dir / "folder");
  // In the first path a regular file stands where the folder should be, so the folder cannot be
  // made; the second path is itself a folder and cannot be opened for writing.
  for (const std::string& path : {dir / "file/core.log", dir / "folder"}) {
    Result<Logger> made = NewLogger(true, path);
    ASSERT_FALSE(made) << path;
    EXPECT_EQ(made.error().kind, ErrorKind::kIo) << path;
  }
}

TEST(LoggerTest, ConcurrentRecordsStayWhole) {
  TempDir dir;
  const Logger log = NewLogger(true, dir / "c.log").value();
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      // Each thread has its own child logger, but all share one output, so the test exercises the
      // lock in Output::Write.
      const Logger mine = log.With().Int("thread", t).Logger();
      for (int i = 0; i < kRecords; ++i) mine.Info().Int("i", i).Msg(std::string(100, 'x'));
    });
  }
  // Every thread must have finished before the file is read, or the count of 4 * 200 = 800 lines
  // could fall short.
  for (std::thread& th : threads) th.join();
  const std::vector<std::string> lines = Lines(ReadFile(dir / "c.log"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecords));
  // regex_match must cover the whole line, so two records mixed together or a cut one would not
  // pass.
  const std::regex whole("INF x{100} thread=[0-3] i=\\d+");
  for (const std::string& line : lines)
    ASSERT_TRUE(std::regex_match(AfterTime(line), whole)) << line;
}

TEST(LoggerDeathTest, FatalWritesThenExits) {
  TempDir dir;
  const std::string path = dir / "fatal.log";
  // The statement runs in a child process, which exits with status 1 while the test goes on. The
  // record is read back from the file, which outlives the child.
  EXPECT_EXIT(NewLogger(true, path).value().Fatal().Msg("cannot go on"),
              ::testing::ExitedWithCode(1), "");
  const std::vector<std::string> lines = Lines(ReadFile(path));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(AfterTime(lines[0]), "FTL cannot go on");
}

}  // namespace
}  // namespace norvane::logger
