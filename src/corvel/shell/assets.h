// Assets: the built page files compiled into the executable, looked up by
// URL path. Paths that name no file and have no file extension are page
// routes of the single-page application and get "/index.html". A file's
// brotli copy made by the page build ("<path>.br") goes with the file and
// is not a page file of its own. Immutable after construction; safe from
// any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::shell {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index-3f2a.js", …
  std::string_view data;
};

// Every embedded page file; generated at build time.
std::vector<EmbeddedFile> EmbeddedFiles();

struct Asset {
  std::string_view path;
  std::string_view data;
  std::string_view mime;
  std::string_view brotli;  // the build's brotli copy; empty when none
};

std::string_view MimeType(std::string_view path);

class Assets {
 public:
  explicit Assets(const std::vector<EmbeddedFile>& files);

  // The file for a request path (query and fragment already removed).
  std::optional<Asset> Find(std::string_view path) const;

 private:
  std::optional<Asset> make(const std::string& path, std::string_view data) const;

  std::map<std::string, std::string_view, std::less<>> files_;
  std::map<std::string, std::string_view, std::less<>> brotli_;  // by the file's own path
};

}  // namespace corvel::shell
