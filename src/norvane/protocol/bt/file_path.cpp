/*
 * Cleans names by replacing characters instead of rejecting the torrent. DefaultFilePath cleans
 * the elements itself but joins safe_name as given, so it must already have gone through
 * SafeTorrentName.
 */
#include "norvane/protocol/bt/file_path.h"

namespace norvane::protocol::bt {
namespace {

// A backslash survives in a torrent name but not in a path element.
std::string ReplaceSeparators(std::string_view text, bool backslash) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/' || c == '\0' || (backslash && c == '\\')) c = '_';
  }
  return out;
}

}  // namespace

std::string SafeTorrentName(std::string_view name, std::string_view fallback) {
  if (name.empty() || name == "." || name == "..") return std::string(fallback);
  return ReplaceSeparators(name, false);
}

std::string SafePathElement(std::string_view element) {
  if (element.empty() || element == "." || element == "..") return "_";
  return ReplaceSeparators(element, true);
}

std::string DefaultFilePath(std::string_view safe_name, const std::vector<std::string>& elements) {
  std::string out;
  // "Album" with cd1 and 01.flac gives "Album/cd1/01.flac"; "-" gives "cd1/01.flac".
  if (safe_name != "-") out = std::string(safe_name);
  for (const auto& e : elements) {
    if (!out.empty()) out += '/';
    out += SafePathElement(e);
  }
  // A single file whose torrent is named "-" still needs a name.
  return out.empty() ? SafePathElement(safe_name) : out;
}

}  // namespace norvane::protocol::bt
