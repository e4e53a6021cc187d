/*
 * Cleans a path as text first and asks the file system about it only afterwards. Listing and the
 * write check both send the raw text through CleanAbsolutePath and then ExistingFolder, so a bad
 * path gets the same refusal from either. Only then do they part: one reads the directory, the
 * other asks access().
 */
#include "corvel/store/local_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace corvel::store {
namespace {

using norvane::ErrorKind;
using norvane::Fail;

std::string SystemText(int err) { return std::strerror(err); }

// The cleaned path names an existing folder; otherwise a refusal that says
// which of "missing", "not a folder" or "cannot look" it was.
norvane::Status ExistingFolder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Saved at once, because building the message strings below may change errno.
    const int err = errno;
    // ENOTDIR means that a parent in the path is a file, as in "file.txt/below", so the folder
    // asked for cannot exist.
    if (err == ENOENT || err == ENOTDIR) return Fail("文件夹不存在：" + path, ErrorKind::kNotFound);
    return Fail("无法访问文件夹：" + path + "（" + SystemText(err) + "）", ErrorKind::kIo);
  }
  if (!S_ISDIR(st.st_mode)) return Fail("不是文件夹：" + path, ErrorKind::kInvalidArgument);
  return norvane::Ok();
}

}  // namespace

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with found left null, so both are checked. pw_dir points into
  // buf; returning it as a std::string copies it before buf is freed.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return found->pw_dir;
  }
  return "";
}

norvane::Result<std::string> CleanAbsolutePath(std::string_view raw) {
  if (raw.empty()) return Fail("路径为空", ErrorKind::kInvalidArgument);
  if (raw.find('\0') != std::string_view::npos)
    return Fail("路径中含有非法字符", ErrorKind::kInvalidArgument);
  if (raw.front() != '/')
    return Fail("不是绝对路径：" + std::string(raw), ErrorKind::kInvalidArgument);
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  // "<=" allows a last round at the very end, where the part is empty and skipped. "/a/./b/../c"
  // goes a; a, b; a; a, c and yields "/a/c".
  while (at <= raw.size()) {
    const std::size_t slash = std::min(raw.find('/', at), raw.size());
    const std::string_view part = raw.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  if (parts.empty()) return std::string("/");
  std::string out;
  for (std::string_view p : parts) {
    out += '/';
    out += p;
  }
  return out;
}

norvane::Result<FolderListing> ListFolders(std::string_view raw) {
  auto path = CleanAbsolutePath(raw);
  if (!path) return std::unexpected(path.error());
  if (auto st = ExistingFolder(*path); !st) return std::unexpected(st.error());

  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path->c_str()), &::closedir);
  if (!dir)
    return Fail("无法读取文件夹：" + *path + "（" + SystemText(errno) + "）", ErrorKind::kIo);
  FolderListing out;
  out.path = *path;
  // The parent of "/a/b" is the first 2 characters, "/a"; for "/a" rfind gives 0, and the minimum
  // of 1 keeps the "/".
  if (*path != "/") out.parent = path->substr(0, std::max<std::size_t>(path->rfind('/'), 1));
  const int fd = ::dirfd(dir.get());
  // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name.starts_with('.')) continue;  // ".", ".." and hidden folders
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems report no type, and a link's target must be looked up. Flag 0 follows
    // links; a dangling one fails and is left out.
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(fd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) out.dirs.emplace_back(name);
    // A failed fstatat above leaves errno set, which would turn the normal end of the folder into
    // a read error.
    errno = 0;
  }
  if (errno != 0)
    return Fail("无法读取文件夹：" + *path + "（" + SystemText(errno) + "）", ErrorKind::kIo);
  std::ranges::sort(out.dirs);
  return out;
}

norvane::Result<std::string> CheckWritableFolder(std::string_view raw) {
  auto path = CleanAbsolutePath(raw);
  if (!path) return std::unexpected(path.error());
  if (auto st = ExistingFolder(*path); !st) return std::unexpected(st.error());
  // Creating a file needs write and search permission on the folder; a
  // read-only mount answers EROFS here too.
  if (::access(path->c_str(), W_OK | X_OK) != 0) {
    return Fail("文件夹不可写：" + *path + "（" + SystemText(errno) + "）",
                ErrorKind::kInvalidArgument);
  }
  return path;
}

}  // namespace corvel::store
