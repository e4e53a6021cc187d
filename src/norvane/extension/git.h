// The Git client of the extension catalogue: the `git` program run with an
// argument vector (never through a shell), in a process group of its own
// that is killed when the time limit passes, with an environment in which
// it can never stop to ask for a password and reads no user or system
// configuration. Also the reading of extension Git addresses.
//
// Stateless; safe from any thread (each call has its own child).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane/base/error.h"

namespace norvane::extension {

// An extension address "[scheme://]host/…/repo[.git][#folder/in/repo]".
struct GitAddress {
  std::string CloneUrl;   // base + Name + ".git"
  std::string Name;       // the repository name without ".git"
  std::string Directory;  // the folder inside the repository, relative; "" for its root
};

// Puts "https://" in front of an address without an HTTP scheme, splits off
// "#folder" first and then the repository name at the last "/". Fails on an
// address without a repository name and on a folder that would leave the
// repository ("..").
[[nodiscard]] Result<GitAddress> ParseGitAddress(std::string_view address);

struct GitRun {
  int ExitCode = -1;
  std::string Out;  // standard output (at most 1 MiB kept)
  std::string Err;  // standard error (at most 1 MiB kept)
};

// Runs git with args in cwd (the current folder when empty). Fails when the
// program cannot be started or does not end within timeout (it and every
// process it started are then killed); otherwise answers its exit code and
// output, whatever the code.
[[nodiscard]] Result<GitRun> RunGit(const std::vector<std::string>& args,
                                    const std::filesystem::path& cwd,
                                    std::chrono::milliseconds timeout);

struct CloneOptions {
  // scheme://[user:password@]host of an HTTP proxy; none for a direct
  // connection (proxy variables of the environment are not used either).
  std::optional<std::string> Proxy;
  std::chrono::milliseconds Timeout{std::chrono::minutes(2)};
};

// A shallow clone (depth 1) of the default branch of url, with a working
// tree, into the empty or missing folder into. Symbolic links of the
// repository are checked out as plain files. A failure carries git's own
// last words ("git clone failed: fatal: …") or the time-out.
[[nodiscard]] Status Clone(const std::string& url, const std::filesystem::path& into,
                           const CloneOptions& opts);

}  // namespace norvane::extension
