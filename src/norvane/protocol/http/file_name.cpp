/*
 * Picks a download's name from the header, then the URL's path, then the host.
 * FileNameFromResponse makes that choice and passes the result through SafeFileName last, while
 * ParseName stays with the URL's undecoded text.
 */
#include "norvane/protocol/http/file_name.h"

#include <map>

#include "norvane/protocol/http/encoded_word.h"
#include "norvane/protocol/http/media_type.h"
#include "norvane/protocol/http/url_parts.h"
#include "norvane/util/filename.h"

namespace norvane::protocol::http {
namespace {

bool NamesNothing(std::string_view name) { return name.empty() || name == "/" || name == "."; }

std::string NameFromDisposition(std::string_view content_disposition) {
  if (content_disposition.empty()) return "";
  auto params = ParseMediaTypeParams(content_disposition);
  if (!params) return "";
  const auto it = params->find("filename");
  if (it == params->end() || it->second.empty()) return "";
  std::string filename = it->second;
  if (!filename.starts_with("=?")) return filename;
  // Some servers label UTF-8 words as "UTF8", which is no charset name.
  if (const std::size_t at = filename.find("UTF8"); at != std::string::npos) {
    filename.replace(at, 4, "UTF-8");
  }
  return DecodeRfc2047Words(filename).value_or("");
}

}  // namespace

std::string ParseName(std::string_view url) {
  Result<UrlParts> parts = ParseUrl(url);
  if (!parts) return "";
  std::string base = PathBase(parts->raw_path);
  if (NamesNothing(base)) return parts->host;
  return base;
}

std::string FileNameFromResponse(std::string_view content_disposition, std::string_view url) {
  // A URL that does not parse leaves the path and host empty, so only the header can still give a
  // name.
  const UrlParts parts = ParseUrl(url).value_or(UrlParts{});
  std::string name = NameFromDisposition(content_disposition);
  // Decoding comes after PathBase, so an escaped slash cannot split the path: "a%2F" becomes "a/",
  // then "a_".
  if (name.empty()) name = UnescapeQueryComponent(PathBase(parts.raw_path)).value_or("");
  // A header value of "." skips the path step and goes straight to the host.
  if (NamesNothing(name)) name = parts.host;
  return SafeFileName(name, SafeFileName(parts.host, ""));
}

std::string SafeFileName(std::string_view name, std::string_view fallback) {
  // The cut must precede the dot check: "..", NUL, ".txt" becomes "..", which gives the fallback.
  std::string safe = util::ReplaceInvalidFilename(name.substr(0, name.find('\0')));
  if (safe.empty() || safe == "." || safe == "..") return std::string(fallback);
  return safe;
}

}  // namespace norvane::protocol::http
