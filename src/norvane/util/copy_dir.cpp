/*
 * Mirrors a folder in two passes over the same walker. The first walks the source and copies each
 * file, the second walks the target and removes files that the source does not have. The walker
 * hands out paths relative to its root, so a path found in one tree can be joined to the other. An
 * error from any step ends the walk and comes back through every level to the caller.
 */
#include "norvane/util/copy_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>
#include <utility>

#include "norvane/util/fs.h"
#include "norvane/util/unique_fd.h"

namespace norvane::util {
namespace {

namespace fs = std::filesystem;

// Compares whole names, so ".git" in skip does not match a folder ".github".
bool Skipped(const fs::path& name, const std::vector<std::string>& skip) {
  return std::find(skip.begin(), skip.end(), name.string()) != skip.end();
}

// Calls visit(relative path, lstat status) for every non-folder entry below
// root, in lexical order, without entering folders named in skip.
using Visit = std::function<Status(const fs::path&, fs::file_status)>;

// Reads the whole folder before visiting anything. The iterator's order is unspecified, so the
// entries are sorted by name, and visit may remove files because no iteration is open by then.
Status WalkFolder(const fs::path& root, const fs::path& rel, const std::vector<std::string>& skip,
                  const Visit& visit) {
  const fs::path folder = rel.empty() ? root : root / rel;
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  // increment(ec) reports a failure through ec where ++ would throw. The loop stops on it and the
  // check below returns it.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return std::unexpected(IoError("read folder", folder, ec));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  for (const fs::directory_entry& entry : entries) {
    const fs::path name = entry.path().filename();
    // The link itself is examined, not what it points to. A link to a folder therefore goes to
    // visit and is never entered, which also keeps the walk out of link cycles.
    const fs::file_status st = entry.symlink_status(ec);
    if (ec) return std::unexpected(IoError("stat", entry.path(), ec));
    Status done = fs::is_directory(st)
                      ? (Skipped(name, skip) ? Ok() : WalkFolder(root, rel / name, skip, visit))
                      : visit(rel / name, st);
    if (!done) return done;
  }
  return Ok();
}

Status Walk(const fs::path& root, const std::vector<std::string>& skip, const Visit& visit) {
  std::error_code ec;
  const fs::file_status st = fs::status(root, ec);
  if (ec) return std::unexpected(IoError("stat", root, ec));
  if (!fs::is_directory(st)) {
    return std::unexpected(IoError("walk", root, std::make_error_code(std::errc::not_a_directory)));
  }
  // A path with a trailing slash has an empty last element: "x/.git/" becomes "x/.git" here, so
  // its name can be compared with skip.
  fs::path name = root.lexically_normal();
  if (name.filename().empty()) name = name.parent_path();
  if (Skipped(name.filename(), skip)) return Ok();
  return WalkFolder(root, {}, skip, visit);
}

// Creates target/rel folder by folder, refusing any element that is not a
// real folder so that no write can leave the target through a link.
Status MakeFolderBelow(const fs::path& target, const fs::path& rel) {
  // Starts from target without checking it, since CopyDir has already made it. For a file directly
  // in the root rel is empty and nothing is done.
  fs::path current = target;
  for (const fs::path& part : rel) {
    current /= part;
    std::error_code ec;
    // The second attempt covers an entry that appears between the status check and mkdir. EEXIST
    // does not tell a folder from a link, so the type has to be checked again.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const fs::file_status st = fs::symlink_status(current, ec);
      if (!ec) {
        if (fs::is_directory(st)) break;
        return std::unexpected(
            IoError("mkdir", current, std::make_error_code(std::errc::not_a_directory)));
      }
      if (ec != std::errc::no_such_file_or_directory)
        return std::unexpected(IoError("stat", current, ec));
      if (::mkdir(current.c_str(), 0755) == 0) break;
      if (errno != EEXIST) return std::unexpected(IoError("mkdir", current, LastErrno()));
      // Someone made it meanwhile: look again.
    }
  }
  return Ok();
}

Status CopyFile(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(IoError("open", from, LastErrno()));
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(to, ec))) {
    if (Status removed = SafeRemove(to); !removed) return removed;
  }
  // O_NOFOLLOW makes the open fail if a link has taken the place since the check above. The mode
  // applies only to a new file, less the umask; an existing file keeps its own.
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (out.get() < 0) return std::unexpected(IoError("open", to, LastErrno()));
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError("read", from, LastErrno()));
    if (n == 0) break;
    // write may take less than it was given. If 4096 of 65,536 bytes went out, the next round
    // starts at offset 4096 with 61,440 left.
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(out.get(), buf + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(IoError("write", to, LastErrno()));
      off += w;
    }
  }
  // release() gives up ownership so that the destructor does not close the descriptor a second
  // time. The result is checked because some file systems report a failed write only on close.
  if (::close(out.release()) != 0) return std::unexpected(IoError("close", to, LastErrno()));
  return Ok();
}

}  // namespace

Status CopyDir(const fs::path& source, const fs::path& target,
               const std::vector<std::string>& skip) {
  if (Status made = MkdirAll(target, 0755); !made) return made;

  Status copied = Walk(source, skip, [&](const fs::path& rel, fs::file_status st) -> Status {
    if (fs::is_symlink(st)) {
      std::error_code ec;
      st = fs::status(source / rel, ec);
      // A dangling link falls through to the copy, which reports it.
      if (!ec && !fs::is_regular_file(st)) return Ok();
    } else if (!fs::is_regular_file(st)) {
      return Ok();
    }
    // Folders are created only on the way to a file, so an empty source folder does not appear in
    // the target.
    if (Status made = MakeFolderBelow(target, rel.parent_path()); !made) return made;
    return CopyFile(source / rel, target / rel);
  });
  // Cleaning starts only after a complete copy; a failed one leaves the stale target files in
  // place.
  if (!copied) return copied;

  return Walk(target, skip, [&](const fs::path& rel, fs::file_status) -> Status {
    // The status of the link itself counts: even a source link that the copy skipped keeps a
    // target file of the same name.
    std::error_code ec;
    (void)fs::symlink_status(source / rel, ec);
    if (!ec) return Ok();
    // ENOTDIR: the source has a file where the target has a folder.
    if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      return std::unexpected(IoError("stat", source / rel, ec));
    return SafeRemove(target / rel);
  });
}

}  // namespace norvane::util
