/*
 * Checks path cleaning on plain strings, then listing and the write check against the real file
 * system. The first test touches no files; the others build folders, links or a mount in a TempDir
 * of their own and compare results and refusal texts exactly or by their start.
 */
#include "corvel/store/local_folders.h"

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvel::store {
namespace {

namespace fs = std::filesystem;
using corvel::testing::TempDir;

TEST(LocalFoldersTest, PathsAreCleanedLexicallyAndMustBeAbsolute) {
  struct Case {
    std::string raw;
    std::string want;  // "" : refused
  };
  // The NUL case passes its length of 5, since a bare literal would end at the NUL and become the
  // valid path "/a".
  const Case cases[] = {
      {"/", "/"},
      {"/a/b", "/a/b"},
      {"/a/b/", "/a/b"},
      {"//a///b//", "/a/b"},
      {"/a/./b/../c", "/a/c"},
      {"/..", "/"},
      {"/a/../../..", "/"},
      {"/a/..b/...", "/a/..b/..."},  // names that merely start with dots
      {"/下载/文件", "/下载/文件"},
      {"", ""},
      {"a/b", ""},
      {"./a", ""},
      {"~/Downloads", ""},
      {std::string("/a\0/b", 5), ""},
  };
  for (const auto& c : cases) {
    auto got = CleanAbsolutePath(c.raw);
    if (c.want.empty()) {
      // *got is streamed only when the assertion fails, which is when a value exists.
      ASSERT_FALSE(got.has_value()) << c.raw << " -> " << *got;
      EXPECT_TRUE(got.error().Is(norvane::ErrorKind::kInvalidArgument)) << c.raw;
      EXPECT_FALSE(got.error().message.empty());
    } else {
      ASSERT_TRUE(got.has_value()) << c.raw << ": " << got.error().message;
      EXPECT_EQ(*got, c.want) << c.raw;
    }
  }
}

TEST(LocalFoldersTest, ListsVisibleSubFoldersSortedAndFollowsLinksToFolders) {
  TempDir dir;
  const fs::path root = dir.path();
  for (const char* d : {"b", "A", "a", "中文", ".hidden", "dir with space", "a/inner"}) {
    fs::create_directories(root / d);
  }
  corvel::testing::WriteFile(root / "file.txt", "x");
  fs::create_directory_symlink(root / "a", root / "link-to-a");
  fs::create_symlink(root / "file.txt", root / "link-to-file");
  fs::create_symlink(root / "gone", root / "dangling");

  // "/./a/../" cleans back to the root folder, so the listing must report the cleaned path and not
  // the text it was given.
  auto got = ListFolders(dir.path() + "/./a/../");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->path, dir.path());
  EXPECT_EQ(got->parent, fs::path(dir.path()).parent_path().string());
  // Byte order puts "A" (0x41) before "a" (0x61) and the UTF-8 name last. The hidden folder, the
  // plain file, the link to it and the dangling link are all missing.
  EXPECT_EQ(got->dirs,
            (std::vector<std::string>{"A", "a", "b", "dir with space", "link-to-a", "中文"}));

  auto inner = ListFolders(dir / "a/inner");
  ASSERT_TRUE(inner.has_value());
  // The parent keeps its full path and loses only the last name.
  EXPECT_EQ(inner->parent, dir / "a");
  EXPECT_TRUE(inner->dirs.empty());

  auto top = ListFolders("/");
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->path, "/");
  EXPECT_EQ(top->parent, "");
  // Relies on the machine having a /tmp folder.
  EXPECT_NE(std::ranges::find(top->dirs, "tmp"), top->dirs.end());
}

TEST(LocalFoldersTest, MissingFilesAndRelativePathsAreRefusedWithTheirReason) {
  TempDir dir;
  corvel::testing::WriteFile(dir / "file.txt", "x");
  struct Case {
    std::string path;
    std::string text;  // the refusal starts with it
  };
  // The second case has a file as its parent, which stat reports as ENOTDIR; it must read as
  // missing, like the first.
  const Case cases[] = {
      {dir / "missing", "文件夹不存在：" + dir / "missing"},
      {dir / "file.txt/below", "文件夹不存在："},
      {dir / "file.txt", "不是文件夹：" + dir / "file.txt"},
      {"relative", "不是绝对路径：relative"},
      {"", "路径为空"},
  };
  for (const auto& c : cases) {
    auto listed = ListFolders(c.path);
    ASSERT_FALSE(listed.has_value()) << c.path;
    EXPECT_TRUE(listed.error().message.starts_with(c.text)) << listed.error().message;
    auto checked = CheckWritableFolder(c.path);
    ASSERT_FALSE(checked.has_value()) << c.path;
    // Both functions refuse in the shared steps, before either does its own work, so the texts
    // must be identical.
    EXPECT_EQ(checked.error().message, listed.error().message);
  }
  auto ok = CheckWritableFolder(dir.path() + "/");
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(*ok, dir.path());
}

TEST(LocalFoldersTest, ReadOnlyFolderIsNotWritable) {
  // A read-only mount refuses writes even to root, who passes every
  // permission bit check.
  TempDir dir;
  if (::mount("tmpfs", dir.path().c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a read-only tmpfs here (needs root): " << std::strerror(errno);
  }
  // Declared after dir, so it is destroyed first: the mount is gone before the TempDir is. It also
  // runs when an ASSERT leaves the test early. MNT_DETACH takes the mount out of the tree even if
  // it is still in use.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir.path()};
  auto got = CheckWritableFolder(dir.path());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message.starts_with("文件夹不可写：" + dir.path()))
      << got.error().message;
  EXPECT_TRUE(ListFolders(dir.path()).has_value());  // still listed: it may hold writable folders
}

}  // namespace
}  // namespace corvel::store
