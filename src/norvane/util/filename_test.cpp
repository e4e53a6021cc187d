#include "norvane/util/filename.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace norvane::util {
namespace {

namespace fs = std::filesystem;
using corvel::testing::TempDir;
using corvel::testing::WriteFile;

TEST(ReplaceInvalidFilenameTest, ReplacesEachInvalidCharacter) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"a/b:c?.txt", "a_b_c_.txt"},
      {"a<b>|c", "a_b__c"},
      {"\\/:*?\"<>|", "_________"},
      {"普通 文件 (1).tar.gz", "普通 文件 (1).tar.gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceInvalidFilename(c.in), c.want) << c.in;
}

TEST(CheckDuplicateAndRenameTest, PicksFirstFreeName) {
  const struct {
    std::vector<std::string> existing;  // files made before the call
    std::string name;
    std::string want;
  } cases[] = {
      {{}, "new.txt", "new.txt"},
      {{"data", "data (1)"}, "data", "data (2)"},
      {{"report.pdf", "report (2).pdf"}, "report.pdf", "report (1).pdf"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz"},
      {{"100%.txt"}, "100%.txt", "100% (1).txt"},
      {{"%d %s.bin", "%d %s (1).bin"}, "%d %s.bin", "%d %s (2).bin"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const std::string& f : c.existing) WriteFile(dir / f, "x");
    Result<std::string> got = CheckDuplicateAndRename(dir / c.name);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(CheckDuplicateAndRenameTest, FoldersAndDanglingLinksAreTaken) {
  TempDir dir;
  fs::create_directory(dir / "album");
  // Writing to a dangling link would create the file wherever it points.
  fs::create_symlink(dir / "elsewhere.txt", dir / "link.txt");

  EXPECT_EQ(CheckDuplicateAndRename(dir / "album").value_or("?"), "album (1)");
  EXPECT_EQ(CheckDuplicateAndRename(dir / "link.txt").value_or("?"), "link (1).txt");
  EXPECT_FALSE(fs::exists(dir / "elsewhere.txt"));
}

TEST(CheckDuplicateAndRenameTest, UnsearchableNamesEndWithError) {
  TempDir dir;
  // The longest name the file system takes: every candidate is too long,
  // so every lookup fails and the search must give up.
  const std::string longest(255, 'a');
  WriteFile(dir / longest, "x");
  ASSERT_TRUE(fs::exists(dir / longest));
  Result<std::string> got = CheckDuplicateAndRename(dir / longest);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::kIo);

  // A lookup that fails for the path itself is returned at once.
  WriteFile(dir / "file", "x");
  EXPECT_FALSE(CheckDuplicateAndRename(dir / "file/inner.txt"));
}

}  // namespace
}  // namespace norvane::util
