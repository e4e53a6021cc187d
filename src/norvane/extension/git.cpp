#include "norvane/extension/git.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "norvane/util/fs.h"
#include "norvane/util/unique_fd.h"

extern char** environ;

namespace norvane::extension {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kOutputLimit = 1 << 20;

// Both ends close on exec, so no other child of the process inherits them.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_.data(), O_CLOEXEC) != 0) fds_ = {-1, -1};
  }
  ~Pipe() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_write() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  std::array<int, 2> fds_{};
};

// This process's environment without what could make git prompt, read the
// user's or the system's configuration, pick a proxy of its own or act on
// another repository; then the settings that make it non-interactive and
// its messages English.
std::vector<std::string> GitEnvironment() {
  static constexpr std::array<std::string_view, 12> kDropped = {
      "http_proxy", "https_proxy", "all_proxy",   "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
      "ALL_PROXY",  "NO_PROXY",    "SSH_ASKPASS", "LC_ALL",   "LANGUAGE",   "HOME"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name.starts_with("GIT_")) continue;
    if (std::find(kDropped.begin(), kDropped.end(), name) != kDropped.end()) continue;
    env.emplace_back(entry);
  }
  for (const char* add :
       {"GIT_TERMINAL_PROMPT=0", "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null",
        "GIT_ASKPASS=", "LC_ALL=C", "HOME=/nonexistent"}) {
    env.emplace_back(add);
  }
  return env;
}

void ReadSome(int fd, std::string& into, bool& open) {
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      const std::size_t room = kOutputLimit - std::min(kOutputLimit, into.size());
      into.append(buf, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) open = false;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

std::string LastLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  const auto nl = text.find_last_of('\n');
  return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

bool Escapes(const fs::path& rel) {
  return std::any_of(rel.begin(), rel.end(), [](const fs::path& p) { return p == ".."; });
}

}  // namespace

Result<GitAddress> ParseGitAddress(std::string_view address) {
  std::string full(address);
  if (!full.starts_with("https://") && !full.starts_with("http://")) full = "https://" + full;
  GitAddress out;
  // "#" first: the folder after it may itself hold "/".
  std::string repo = full;
  if (const auto hash = full.find('#'); hash != std::string::npos) {
    repo = full.substr(0, hash);
    out.Directory = full.substr(hash + 1);
  }
  const auto slash = repo.find_last_of('/');
  const std::string base = repo.substr(0, slash + 1);
  out.Name = repo.substr(slash + 1);
  if (out.Name.ends_with(".git")) out.Name.resize(out.Name.size() - 4);
  const auto scheme_end = base.find("://") + 3;
  if (out.Name.empty() || out.Name == "." || out.Name == ".." || base.size() <= scheme_end) {
    return Fail("git address has no repository name: " + std::string(address),
                ErrorKind::kInvalidArgument);
  }
  while (out.Directory.starts_with('/')) out.Directory.erase(0, 1);
  while (out.Directory.ends_with('/')) out.Directory.pop_back();
  if (Escapes(fs::path(out.Directory))) {
    return Fail("repository folder leaves the repository: " + out.Directory,
                ErrorKind::kInvalidArgument);
  }
  out.CloneUrl = base + out.Name + ".git";
  return out;
}

Result<GitRun> RunGit(const std::vector<std::string>& args, const fs::path& cwd,
                      std::chrono::milliseconds timeout) {
  Pipe out, err;
  if (!out.ok() || !err.ok()) {
    return std::unexpected(util::IoError("pipe", "git", util::LastErrno()));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out.write_end(), 1);
  posix_spawn_file_actions_adddup2(&fa, err.write_end(), 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so that the helpers git starts (the HTTP transport)
  // die with it at the time limit; default signal handling and mask.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_s = {"git"};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = GitEnvironment();
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "git", &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  out.close_write();
  err.close_write();
  if (rc != 0) {
    return std::unexpected(
        util::IoError("start", "git", std::error_code(rc, std::generic_category())));
  }
  for (int fd : {out.read_end(), err.read_end()}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  // The child's end is seen through a process descriptor, so the wait needs
  // no polling even while a helper of git still holds the pipes.
  util::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  GitRun run;
  bool out_open = true, err_open = true, exited = false;
  int status = 0;
  const auto deadline = Clock::now() + timeout;
  while (!exited) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return Fail("git timed out after " + std::to_string(timeout.count()) + " ms", ErrorKind::kIo);
    }
    std::array<pollfd, 3> fds{pollfd{out_open ? out.read_end() : -1, POLLIN, 0},
                              pollfd{err_open ? err.read_end() : -1, POLLIN, 0},
                              pollfd{pidfd.get(), POLLIN, 0}};
    // Without a process descriptor (an old kernel) look again now and then.
    const int wait_ms =
        pidfd.get() >= 0 ? static_cast<int>(left) : static_cast<int>(std::min<long long>(left, 20));
    if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::unexpected(util::IoError("wait for", "git", util::LastErrno()));
    }
    if (out_open && fds[0].revents) ReadSome(out.read_end(), run.Out, out_open);
    if (err_open && fds[1].revents) ReadSome(err.read_end(), run.Err, err_open);
    if (pidfd.get() < 0 || fds[2].revents) exited = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  if (out_open) ReadSome(out.read_end(), run.Out, out_open);
  if (err_open) ReadSome(err.read_end(), run.Err, err_open);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

Status Clone(const std::string& url, const fs::path& into, const CloneOptions& opts) {
  std::vector<std::string> args = {
      "-c", "credential.helper=",         "-c", "core.symlinks=false",
      "-c", "protocol.allow=never",       "-c", "protocol.http.allow=always",
      "-c", "protocol.https.allow=always"};
  if (opts.Proxy && !opts.Proxy->empty()) {
    args.insert(args.end(), {"-c", "http.proxy=" + *opts.Proxy});
  }
  args.insert(args.end(), {"clone", "--depth", "1", "--single-branch", "--no-tags", "--quiet", "--",
                           url, into.string()});
  auto run = RunGit(args, {}, opts.Timeout);
  if (!run) return Fail("git clone failed: " + run.error().message, run.error().kind);
  if (run->ExitCode != 0) {
    const std::string why = LastLine(run->Err);
    return Fail(
        "git clone failed: " + (why.empty() ? "exit code " + std::to_string(run->ExitCode) : why),
        ErrorKind::kIo);
  }
  return Ok();
}

}  // namespace norvane::extension
