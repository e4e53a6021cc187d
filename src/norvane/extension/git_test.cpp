#include "norvane/extension/git.h"

#include <gtest/gtest.h>

#include <mutex>

#include "support/git_http_server.h"
#include "support/http_fixture.h"
#include "support/temp_dir.h"

namespace norvane::extension {
namespace {

using corvel::testing::GitHttpServer;
using corvel::testing::HttpFixture;
using corvel::testing::ReadFile;
using corvel::testing::TempDir;
using corvel::testing::WriteFile;
using namespace std::chrono_literals;

std::string GitOut(const std::vector<std::string>& args, const std::string& cwd) {
  auto run = RunGit(args, cwd, 30s);
  EXPECT_TRUE(run) << (run ? "" : run.error().message);
  if (!run) return "";
  EXPECT_EQ(run->ExitCode, 0) << run->Err;
  std::string out = run->Out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void Commit(const std::string& repo, const std::string& message) {
  GitOut({"add", "-A"}, repo);
  GitOut({"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", message},
         repo);
}

TEST(GitAddressTest, SplitsFolderFirstThenRepository) {
  struct Case {
    std::string address, clone, name, dir;
  };
  const Case cases[] = {
      {"example.com/a/repo", "https://example.com/a/repo.git", "repo", ""},
      {"http://h:8080/a/repo.git", "http://h:8080/a/repo.git", "repo", ""},
      {"https://h/a/repo#ext/sub", "https://h/a/repo.git", "repo", "ext/sub"},
      {"https://h/a/repo.git#/ext/sub/", "https://h/a/repo.git", "repo", "ext/sub"},
      {"https://h/repo#", "https://h/repo.git", "repo", ""},
  };
  for (const auto& c : cases) {
    auto a = ParseGitAddress(c.address);
    ASSERT_TRUE(a) << c.address << ": " << a.error().message;
    EXPECT_EQ(a->CloneUrl, c.clone) << c.address;
    EXPECT_EQ(a->Name, c.name) << c.address;
    EXPECT_EQ(a->Directory, c.dir) << c.address;
  }
  for (const char* bad : {"https://h/a/", "https://h/.git", "https://h/a/..", "https://",
                          "https://h/repo#../x", "https://h/repo#ext/../../x"}) {
    auto a = ParseGitAddress(bad);
    EXPECT_FALSE(a) << bad;
    if (!a) {
      EXPECT_TRUE(a.error().Is(ErrorKind::kInvalidArgument)) << bad;
    }
  }
}

class GitCloneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = server.root() + "/ext.git";
    ASSERT_EQ(GitOut({"init", "-q", repo}, ""), "");
    WriteFile(repo + "/a.txt", "one");
    Commit(repo, "first");
    WriteFile(repo + "/a.txt", "two");
    std::filesystem::create_symlink("/etc/hostname", repo + "/link");
    Commit(repo, "second");
  }

  GitHttpServer server;
  std::string repo;
  TempDir out;
};

TEST_F(GitCloneTest, ShallowCloneOfTheDefaultBranch) {
  const std::string into = out / "clone";
  auto st = Clone(server.url() + "/ext.git", into, {});
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(ReadFile(into + "/a.txt"), "two");
  EXPECT_EQ(GitOut({"rev-parse", "--is-shallow-repository"}, into), "true");
  EXPECT_EQ(GitOut({"rev-list", "--count", "HEAD"}, into), "1");
  // A link of the repository arrives as a plain file holding its target.
  EXPECT_FALSE(std::filesystem::is_symlink(into + "/link"));
  EXPECT_EQ(ReadFile(into + "/link"), "/etc/hostname");
}

TEST_F(GitCloneTest, FailuresCarryGitsWordsOrTheTimeLimit) {
  auto missing = Clone(server.url() + "/nope.git", out / "a", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("git clone failed: fatal:"))
      << missing.error().message;
  EXPECT_NE(missing.error().message.find("not found"), std::string::npos)
      << missing.error().message;

  // A server that never answers: git is killed at the limit.
  auto stalled = Clone(server.url() + "/stall/ext.git", out / "b", {.Timeout = 500ms});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().message, "git clone failed: git timed out after 500 ms");
}

TEST_F(GitCloneTest, GoesThroughTheEngineProxyWithItsCredentials) {
  std::mutex mu;
  std::vector<std::string> seen;  // request target and credentials
  HttpFixture proxy;
  proxy.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_header("Proxy-Authorization")) {
      res.status = 407;
      res.set_header("Proxy-Authenticate", "Basic realm=\"p\"");
      return;
    }
    std::lock_guard lock(mu);
    seen.push_back(req.target + " " + req.get_header_value("Proxy-Authorization"));
    res.status = 502;
  });
  proxy.Start();
  const std::string url = "http://repo.invalid/team/ext.git";
  auto st =
      Clone(url, out / "c", {.Proxy = "http://usr:pwd@127.0.0.1:" + std::to_string(proxy.port())});
  ASSERT_FALSE(st);
  std::lock_guard lock(mu);
  ASSERT_FALSE(seen.empty());
  // usr:pwd in Basic form.
  EXPECT_EQ(seen.front(), url + "/info/refs?service=git-upload-pack Basic dXNyOnB3ZA==");
}

}  // namespace
}  // namespace norvane::extension
