// Reading an extension folder: its manifest, and the checks that keep every
// path the extension names inside its own folder.
//
// Stateless; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "norvane/extension/extension.h"

namespace norvane::extension {

// Folders left out when an extension folder is copied or checked.
inline const std::vector<std::string> kSkipFolders = {".git", "node_modules"};

// Reads folder/manifest.json into a record ("manifest.json not found", the
// JSON decoder's text, or validate's text) and gives it its identity. The
// record is then checked to be safe to install: the identity must be one
// plain folder name and every script entry a relative path that stays in
// the folder. Members that only the engine sets (development mode and
// folder, times) are cleared whatever the manifest says.
[[nodiscard]] Result<Extension> parseExtensionByPath(const std::filesystem::path& folder);

// Whether rel is a relative path that does not climb out (no "..", not
// absolute, not empty).
bool IsInsidePath(const std::filesystem::path& rel);

// Fails when a symbolic link anywhere below folder (outside the skipped
// folders) leads outside folder, so that copying or running the extension
// never reads another place.
[[nodiscard]] Status CheckLinksInside(const std::filesystem::path& folder);

}  // namespace norvane::extension
