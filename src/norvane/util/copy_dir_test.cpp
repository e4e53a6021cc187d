/*
 * Builds small source and target trees in a temporary folder, runs CopyDir on them and reads the
 * outcome back from disk. Besides plain mirroring it covers skipped folders, symbolic links on
 * both sides and returned errors.
 */
#include "norvane/util/copy_dir.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace norvane::util {
namespace {

namespace fs = std::filesystem;
using corvel::testing::ReadFile;
using corvel::testing::TempDir;
using corvel::testing::WriteFile;

const std::vector<std::string> kSkip = {".git", "node_modules"};

class CopyDirTest : public ::testing::Test {
 protected:
  // Takes a path relative to root_ and makes the parent folders first, so a test can lay out a
  // tree file by file.
  void Put(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(root_ / path).parent_path());
    WriteFile(root_ / path, data);
  }
  std::string src() const { return root_ / "src"; }
  std::string dst() const { return root_ / "dst"; }

  TempDir root_;
};

TEST_F(CopyDirTest, MirrorsFilesAndLeavesSkippedFoldersAlone) {
  // The length is given because the data begins with a zero byte, where a plain C string would
  // end.
  const std::string binary("\x00\x01\xff\n", 4);
  Put("src/a.txt", "A");
  Put("src/deep/nested/c.bin", binary);
  Put("src/.git/HEAD", "ref");
  Put("src/sub/.git/config", "cfg");
  Put("src/sub/node_modules/x.js", "js");
  Put("src/sub/b.txt", "B");
  // Longer than the new content on purpose: without truncation the file would read "An older and
  // longer text" instead of "A".
  Put("dst/a.txt", "an older and longer text");
  Put("dst/stale.txt", "old");
  Put("dst/sub/stale", "old");
  Put("dst/.git/keep", "mine");
  Put("dst/sub/.git/keep", "mine");
  fs::create_directories(dst() + "/emptydir");

  Status st = CopyDir(src(), dst(), kSkip);
  ASSERT_TRUE(st) << st.error().message;

  EXPECT_EQ(ReadFile(dst() + "/a.txt"), "A");
  EXPECT_EQ(ReadFile(dst() + "/sub/b.txt"), "B");
  EXPECT_EQ(ReadFile(dst() + "/deep/nested/c.bin"), binary);
  EXPECT_FALSE(fs::exists(dst() + "/stale.txt"));
  EXPECT_FALSE(fs::exists(dst() + "/sub/stale"));
  EXPECT_TRUE(fs::is_directory(dst() + "/emptydir"));
  // Skipped folders: nothing copied in, nothing cleaned out.
  EXPECT_FALSE(fs::exists(dst() + "/.git/HEAD"));
  EXPECT_FALSE(fs::exists(dst() + "/sub/.git/config"));
  EXPECT_FALSE(fs::exists(dst() + "/sub/node_modules"));
  EXPECT_EQ(ReadFile(dst() + "/.git/keep"), "mine");
  EXPECT_EQ(ReadFile(dst() + "/sub/.git/keep"), "mine");
}

TEST_F(CopyDirTest, CreatesMissingTargetWithParents) {
  Put("src/f", "1");
  ASSERT_TRUE(CopyDir(src(), root_ / "a/b/dst", {}));
  EXPECT_EQ(ReadFile(root_ / "a/b/dst/f"), "1");
}

TEST_F(CopyDirTest, NeverWritesThroughTargetLinks) {
  Put("src/a.txt", "new");
  Put("src/sub/b.txt", "new");
  Put("outside/a.txt", "precious");
  Put("outside/b.txt", "precious");
  fs::create_directories(dst());
  // Writing through this link would change the file outside the target, which must still read
  // "precious" after the copy.
  fs::create_symlink(root_ / "outside/a.txt", dst() + "/a.txt");

  ASSERT_TRUE(CopyDir(src(), dst(), {}));
  EXPECT_FALSE(fs::is_symlink(dst() + "/a.txt"));
  EXPECT_EQ(ReadFile(dst() + "/a.txt"), "new");
  EXPECT_EQ(ReadFile(root_ / "outside/a.txt"), "precious");

  // A link where a folder belongs would lead the copy out of the target.
  fs::remove_all(dst() + "/sub");
  // The first copy made sub as a real folder, so it had to go before the link could take its
  // place. Followed, the link would turn sub/b.txt into outside/b.txt and overwrite it.
  fs::create_directory_symlink(root_ / "outside", dst() + "/sub");
  Status st = CopyDir(src(), dst(), {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind, ErrorKind::kIo);
  EXPECT_EQ(ReadFile(root_ / "outside/b.txt"), "precious");
}

TEST_F(CopyDirTest, SourceLinksToFilesAreCopiedAsFiles) {
  Put("real/data", "content");
  fs::create_directories(src());
  fs::create_symlink(root_ / "real/data", src() + "/file-link");
  // The walk does not enter this link and the copy passes over it without an error, so nothing by
  // that name reaches the target.
  fs::create_directory_symlink(root_ / "real", src() + "/folder-link");

  ASSERT_TRUE(CopyDir(src(), dst(), {}));
  EXPECT_FALSE(fs::is_symlink(dst() + "/file-link"));
  EXPECT_EQ(ReadFile(dst() + "/file-link"), "content");
  EXPECT_FALSE(fs::exists(dst() + "/folder-link"));
}

TEST_F(CopyDirTest, FailuresAreReturned) {
  Put("src/a", "1");
  Put("file", "x");
  EXPECT_FALSE(CopyDir(root_ / "missing", dst(), {}));  // source cannot be walked
  EXPECT_FALSE(CopyDir(src(), root_ / "file", {}));     // target is a file
  Put("dst2/a/inner", "x");                             // a folder where a file goes
  EXPECT_FALSE(CopyDir(src(), root_ / "dst2", {}));
  // Added last because src serves the cases above too, and a dangling link there could make them
  // fail for the wrong reason.
  fs::create_symlink(root_ / "gone", src() + "/dangling");
  Status st = CopyDir(src(), dst(), {});
  ASSERT_FALSE(st);
  // The message has to name the entry, which shows that the link itself caused the failure.
  EXPECT_NE(st.error().message.find("dangling"), std::string::npos) << st.error().message;
}

}  // namespace
}  // namespace norvane::util
