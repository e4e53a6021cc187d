/*
 * Sorts the embedded files into page files and brotli copies, both keyed by the page file's path,
 * and answers request paths from the two maps. Find chooses the file and make adds its MIME type
 * and copy. The results are views into the map keys and the embedded data, so they must not
 * outlive either.
 */
#include "corvel/shell/assets.h"

#include <array>
#include <utility>

namespace corvel::shell {

std::string_view MimeType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [ext, type] : kTypes) {
    // The dot belongs to the extension, so "a.mjs" does not match ".js" and table order is free. A
    // bare ".js" has no name before it and falls through.
    if (path.size() > ext.size() && path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

Assets::Assets(const std::vector<EmbeddedFile>& files) {
  constexpr std::string_view kBrotli = ".br";
  for (const auto& f : files) {
    if (f.path.size() > kBrotli.size() && f.path.ends_with(kBrotli)) {
      brotli_.emplace(std::string(f.path.substr(0, f.path.size() - kBrotli.size())), f.data);
    } else {
      files_.emplace(std::string(f.path), f.data);
    }
  }
}

// path must be a key stored in files_: the Asset keeps a view of it, which a temporary string
// would leave dangling.
std::optional<Asset> Assets::make(const std::string& path, std::string_view data) const {
  const auto br = brotli_.find(path);
  return Asset{path, data, MimeType(path), br == brotli_.end() ? std::string_view() : br->second};
}

std::optional<Asset> Assets::Find(std::string_view path) const {
  if (path.empty() || path == "/") path = "/index.html";
  if (auto it = files_.find(path); it != files_.end()) return make(it->first, it->second);
  const auto slash = path.rfind('/');
  const std::string_view last = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  // Only the last segment counts: "/v1.2/list" is a page route, while a missing "/assets/gone.js"
  // gets nothing instead of HTML.
  if (last.find('.') != std::string_view::npos) return std::nullopt;
  if (auto it = files_.find(std::string_view("/index.html")); it != files_.end()) {
    return make(it->first, it->second);
  }
  return std::nullopt;
}

}  // namespace corvel::shell
