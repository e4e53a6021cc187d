/*
 * Checks LoadOrMakeToken against real files in a temporary folder: a first call creates the token
 * and a second call returns the same text, while unsuitable files give an error that is matched by
 * a part of its message. The end of the second test reuses the file the loop left behind for its
 * first case, so the order of its steps matters.
 */
#include "corvel/shell/token_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "support/temp_dir.h"

namespace corvel::shell {
namespace {

namespace fs = std::filesystem;

mode_t Mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type bits, so a regular file compares equal to plain 0600.
  return st.st_mode & 0777;
}

TEST(TokenFileTest, MadeOnceOwnerOnlyThenReadBack) {
  testing::TempDir dir;
  const fs::path file = dir / "config/corvel/headless-token";
  auto made = LoadOrMakeToken(file);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->size(), 32u);
  EXPECT_EQ(Mode(file), 0600u);
  EXPECT_EQ(Mode(file.parent_path()), 0700u);
  auto again = LoadOrMakeToken(file);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *made);
}

TEST(TokenFileTest, AFileThatCannotBeTrustedIsRefused) {
  struct Case {
    const char* name;
    const char* text;  // null: a folder
    mode_t mode;
    const char* error;
  };
  const Case cases[] = {
      {"readable", "abc\n", 0644, "can be read by others"},
      {"empty", "\n", 0600, "is empty"},
      {"two words", "abc def\n", 0600, "more than one word"},
      {"folder", nullptr, 0700, "is not a file"},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    const fs::path p = dir / c.name;
    if (c.text) {
      testing::WriteFile(p, c.text);
    } else {
      fs::create_directory(p);
    }
    // Set explicitly, because the umask would otherwise have a say in the mode of a new file.
    ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);
    auto got = LoadOrMakeToken(p);
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(got.error().message.find(c.error), std::string::npos)
        << c.name << ": " << got.error().message;
  }
  const fs::path link = dir / "link";
  fs::create_symlink(dir / "readable", link);
  EXPECT_FALSE(LoadOrMakeToken(link)) << "a link is not followed";
  // Narrowing the same file from 0644 to 0600 turns the refusal into success, and "abc\n" comes
  // back without its newline.
  ASSERT_EQ(::chmod((dir / "readable").c_str(), 0600), 0);
  auto kept = LoadOrMakeToken(dir / "readable");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "abc");
}

}  // namespace
}  // namespace corvel::shell
