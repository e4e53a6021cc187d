/*
 * Turns a folder's manifest.json into an Extension record and refuses names, script entries and
 * links that lead out of the extension's folder. The record passes through decoding, validation
 * and identity building before the identity and the entries are checked, as those checks read what
 * the earlier steps produced. The link check walks the folder tree separately and needs no
 * manifest.
 */
#include "norvane/extension/manifest.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "norvane/util/fs.h"

namespace norvane::extension {
namespace {

namespace fs = std::filesystem;

// A manifest is a few kilobytes; anything this large is not one.
constexpr std::uintmax_t kManifestLimit = 4 << 20;

// The identity names the extension's folder and its store entries: it must
// be one plain, visible folder name.
Status CheckIdentity(const Extension& ext) {
  // The length 3 is given explicitly so that the zero byte is part of the searched set instead of
  // ending it.
  const auto bad = [](const std::string& s) {
    return s.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos;
  };
  // "../keep" is refused for its slash, and ".." for its leading dot.
  if (bad(ext.Name) || bad(ext.Author) || ext.Identity.starts_with('.')) {
    return Fail("extension identity is not a valid folder name: \"" + ext.Identity + "\"",
                ErrorKind::kInvalidArgument);
  }
  return Ok();
}

bool Skipped(const fs::path& name) {
  return std::find(kSkipFolders.begin(), kSkipFolders.end(), name.string()) != kSkipFolders.end();
}

bool Below(const fs::path& root, const fs::path& p) {
  // Compares whole path components, so "/a/bc" is not below "/a/b". The root counts as below
  // itself.
  const auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

}  // namespace

bool IsInsidePath(const fs::path& rel) {
  if (rel.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) {
    return false;
  }
  // Refuses any ".." component, even in "a/../b", which would stay inside; a name such as "a..b"
  // passes.
  return std::none_of(rel.begin(), rel.end(), [](const fs::path& p) { return p == ".."; });
}

Result<Extension> parseExtensionByPath(const fs::path& folder) {
  const fs::path file = folder / "manifest.json";
  std::error_code ec;
  if (!fs::exists(file, ec)) return Fail("manifest.json not found", ErrorKind::kNotFound);
  // The size is checked before reading, so an oversized file is never loaded into memory.
  const auto size = fs::file_size(file, ec);
  if (ec) return std::unexpected(util::IoError("read", file, ec));
  if (size > kManifestLimit) {
    return Fail("manifest.json is too large", ErrorKind::kInvalidArgument);
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) return std::unexpected(util::IoError("read", file, util::LastErrno()));

  auto ext = json::FromText<Extension>(text.str());
  if (!ext) return std::unexpected(Error{ErrorKind::kInvalidArgument, ext.error().message});
  if (auto st = ext->validate(); !st) return std::unexpected(st.error());
  // Must come before CheckIdentity, which reads the identity built here.
  ext->buildIdentity();
  if (auto st = CheckIdentity(*ext); !st) return std::unexpected(st.error());
  for (const Script& s : ext->Scripts) {
    if (!IsInsidePath(s.Entry)) {
      return Fail("script entry must be a path inside the extension folder: \"" + s.Entry + "\"",
                  ErrorKind::kInvalidArgument);
    }
  }
  // A manifest cannot choose where the engine writes or when it installed.
  ext->DevMode = false;
  ext->DevPath.clear();
  ext->CreatedAt = Time{};
  ext->UpdatedAt = Time{};
  return ext;
}

Status CheckLinksInside(const fs::path& folder) {
  std::error_code ec;
  // Resolved first, because link targets are resolved too and the two are compared by component.
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return std::unexpected(util::IoError("open", folder, ec));
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    // Describes the link itself, so a link named like a skipped folder is still checked as a link.
    const auto st = entry.symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(st) && Skipped(entry.path().filename())) {
      it.disable_recursion_pending();
      continue;
    }
    if (!fs::is_symlink(st)) continue;
    const fs::path target = fs::weakly_canonical(entry.path(), ec);
    if (ec) break;
    if (!Below(root, target)) {
      return Fail("extension folder holds a link that leads outside it: " +
                      fs::relative(entry.path(), root).string(),
                  ErrorKind::kInvalidArgument);
    }
  }
  // Errors that break the loop or end the iteration arrive here, so a folder that cannot be fully
  // walked is refused.
  if (ec) return std::unexpected(util::IoError("read folder", folder, ec));
  return Ok();
}

}  // namespace norvane::extension
