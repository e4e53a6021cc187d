/*
 * Creates, removes and resets folders, and reports failed creations and removals as IoError
 * values. MkdirAll does the folder creation for the others: CreateDirIfNotExist calls it when the
 * path is missing, RmAndMkDirAll after deleting the old tree. A reset checks its path before
 * deleting, so a refused one leaves the disk untouched.
 */
#include "norvane/util/fs.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace norvane::util {
namespace fs = std::filesystem;

Error IoError(std::string_view op, const fs::path& path, const std::error_code& ec) {
  return Error{ErrorKind::kIo, std::string(op) + " " + path.string() + ": " + ec.message()};
}

std::error_code LastErrno() { return {errno, std::generic_category()}; }

Status MkdirAll(const fs::path& folder, mode_t mode) {
  std::error_code ec;
  const fs::file_status st = fs::status(folder, ec);
  if (!ec) {
    if (fs::is_directory(st)) return Ok();
    return std::unexpected(
        IoError("mkdir", folder, std::make_error_code(std::errc::not_a_directory)));
  }
  // An empty path has no elements, so the loop below would do nothing and report success.
  if (folder.empty()) {
    return std::unexpected(
        IoError("mkdir", folder, std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  fs::path current;
  // For "a/b/" this tries "a", "a/b" and "a/b/"; the last finds the folder just made and passes as
  // EEXIST.
  for (const fs::path& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), mode) == 0) continue;
    // Taken before is_directory runs, which can overwrite errno.
    const std::error_code err = LastErrno();
    // EEXIST is fine as long as what is there is (or leads to) a folder.
    if (err != std::errc::file_exists || !fs::is_directory(current, ec)) {
      return std::unexpected(IoError("mkdir", current, err));
    }
  }
  return Ok();
}

Status SafeRemove(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);  // false without error when nothing is there
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return std::unexpected(IoError("remove", path, ec));
  }
  return Ok();
}

Status CreateDirIfNotExist(const fs::path& folder) {
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return MkdirAll(folder, 0777);
  return Ok();
}

Status RmAndMkDirAll(const fs::path& folder) {
  // The last element as written ("a/../" ends in "..") and as resolved
  // ("/" and "" have none).
  fs::path raw_last;
  // "x/sub/.." normalises to "x/", whose last name "x" would pass; the ".." shows in the raw form
  // alone.
  for (const fs::path& part : folder) {
    if (!part.empty()) raw_last = part;
  }
  fs::path normal = folder.lexically_normal();
  if (!normal.empty() && normal.filename().empty()) normal = normal.parent_path();  // "a/"
  const fs::path last = normal.filename();
  if (last.empty() || last == "." || last == ".." || raw_last == "." || raw_last == "..") {
    return Fail("refusing to reset folder \"" + folder.string() + "\"",
                ErrorKind::kInvalidArgument);
  }
  std::error_code ec;
  // A missing folder is no error for remove_all, so a reset also works as a first creation.
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected(IoError("remove", folder, ec));
  return MkdirAll(folder, 0755);
}

}  // namespace norvane::util
