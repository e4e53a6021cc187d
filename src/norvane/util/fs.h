// Folder and file removal/creation helpers of the engine.
//
// Stateless and safe from any thread. Every file-system failure comes back
// as an error value whose text names the operation and the path.
#pragma once

#include <sys/types.h>

#include <string_view>

#include <filesystem>

#include "norvane/base/error.h"

namespace norvane::util {

// "<op> <path>: <reason>" as an I/O error.
Error IoError(std::string_view op, const std::filesystem::path& path, const std::error_code& ec);
// errno as an error code.
std::error_code LastErrno();

// Creates folder and its missing parents with the given permission bits
// (before the process umask). An existing folder (or a link to one) is
// success; an existing non-folder is an error.
[[nodiscard]] Status MkdirAll(const std::filesystem::path& folder, mode_t mode);

// Removes a file or an empty folder; "does not exist" counts as success.
[[nodiscard]] Status SafeRemove(const std::filesystem::path& path);

// Creates folder with parents (0777) when it does not exist. Anything else
// - it exists, or it cannot even be looked up - is success.
[[nodiscard]] Status CreateDirIfNotExist(const std::filesystem::path& folder);

// Removes folder with everything in it and creates it again empty (0755).
// Refuses an empty path and one whose last element is "." or "..", which
// would otherwise wipe the folder's parent or the working folder.
[[nodiscard]] Status RmAndMkDirAll(const std::filesystem::path& folder);

}  // namespace norvane::util
