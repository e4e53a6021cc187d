/*
 * Checks the folder helpers against real files in a fresh TempDir per test. Each test sets up
 * entries, calls one helper, then looks at both the returned Status and what is left on disk,
 * since a helper could report the right result and still delete or create too much. Failures are
 * asserted before error() is read, because a successful Status holds no error.
 */
#include "norvane/util/fs.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace norvane::util {
namespace {

namespace fs = std::filesystem;
using corvel::testing::TempDir;
using corvel::testing::WriteFile;

TEST(SafeRemoveTest, RemovesFilesAndEmptyFoldersOnly) {
  TempDir dir;
  WriteFile(dir / "f", "x");
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "full/sub");

  EXPECT_TRUE(SafeRemove(dir / "f"));
  EXPECT_TRUE(SafeRemove(dir / "empty"));
  EXPECT_TRUE(SafeRemove(dir / "missing"));
  EXPECT_FALSE(fs::exists(dir / "f"));
  EXPECT_FALSE(fs::exists(dir / "empty"));

  Status full = SafeRemove(dir / "full");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, ErrorKind::kIo);
  EXPECT_TRUE(fs::exists(dir / "full/sub"));
}

TEST(CreateDirIfNotExistTest, CreatesMissingParentsAndIgnoresTheRest) {
  TempDir dir;
  EXPECT_TRUE(CreateDirIfNotExist(dir / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(CreateDirIfNotExist(dir / "a/b/c"));

  // A plain file in the way separates "missing", which triggers creation, from the other lookup
  // results, which count as success.
  WriteFile(dir / "file", "x");
  EXPECT_TRUE(CreateDirIfNotExist(dir / "file"));        // exists, though not a folder
  EXPECT_TRUE(CreateDirIfNotExist(dir / "file/child"));  // lookup fails: not a folder
  EXPECT_FALSE(fs::exists(dir / "file/child"));

  // Creation itself failing is reported: a dangling link looks missing,
  // but mkdir finds its name taken.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  Status st = CreateDirIfNotExist(dir / "dangling");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind, ErrorKind::kIo);
}

TEST(MkdirAllTest, AppliesModeAndRejectsFiles) {
  TempDir dir;
  // The umask is cleared so that 0750 reaches the disk unmasked. It belongs to the whole process,
  // so it is restored before the first assertion can leave the test.
  const mode_t old = ::umask(0);
  Status made = MkdirAll(dir / "x/y", 0750);
  ::umask(old);
  ASSERT_TRUE(made);
  EXPECT_EQ(fs::status(dir / "x/y").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

  WriteFile(dir / "file", "x");
  // Here the file is the target itself; in the next call it stands where a parent folder is
  // needed.
  EXPECT_FALSE(MkdirAll(dir / "file", 0755));
  EXPECT_FALSE(MkdirAll(dir / "file/sub", 0755));
}

TEST(RmAndMkDirAllTest, LeavesAnEmptyFolder) {
  TempDir dir;
  fs::create_directories(dir / "clone/.git/objects");
  WriteFile(dir / "clone/.git/objects/pack", "x");
  WriteFile(dir / "clone/readme", "x");

  ASSERT_TRUE(RmAndMkDirAll(dir / "clone"));
  EXPECT_TRUE(fs::is_directory(dir / "clone"));
  EXPECT_TRUE(fs::is_empty(dir / "clone"));

  // Nothing exists here yet, and the trailing slash gives the path an empty last element.
  ASSERT_TRUE(RmAndMkDirAll(dir / "new/nested/"));
  EXPECT_TRUE(fs::is_directory(dir / "new/nested"));
}

TEST(RmAndMkDirAllTest, RefusesPathsThatNameAParentOrNothing) {
  TempDir dir;
  WriteFile(dir / "keep", "x");
  fs::create_directories(dir / "sub");
  // "sub/.." resolves to the temporary folder itself, so a reset that accepted it would delete
  // "keep".
  for (const std::string& bad :
       {std::string(""), dir / ".", dir / "sub/..", dir / "sub/../", std::string("/")}) {
    Status st = RmAndMkDirAll(bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().kind, ErrorKind::kInvalidArgument) << bad;
  }
  EXPECT_TRUE(fs::exists(dir / "keep"));
}

}  // namespace
}  // namespace norvane::util
