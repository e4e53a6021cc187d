// Folder mirroring: make a target folder hold the same files as a source
// folder, leaving out folders with given names at any depth.
//
// Stateless; safe from any thread as long as no one else changes the two
// trees meanwhile.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "norvane/base/error.h"

namespace norvane::util {

// Copies every file of source (walked in lexical order) to the same relative
// path under target, creating folders (0755) and files (0666) as needed and
// overwriting existing ones; then removes every target file that has no
// counterpart in source. Folders named in skip are neither entered in the
// source nor cleaned in the target. Folders are never removed.
//
// Entries that are not folders count as files. A symbolic link in the source
// is copied as the file it points to; links to folders and special files
// (pipes, sockets, devices) are skipped, since reading them would fail or
// block. In the target nothing is written through a symbolic link: a link in
// the place of a file is replaced, a link in the place of a folder is an
// error. The first failure stops the copy and is returned.
[[nodiscard]] Status CopyDir(const std::filesystem::path& source,
                             const std::filesystem::path& target,
                             const std::vector<std::string>& skip);

}  // namespace norvane::util
