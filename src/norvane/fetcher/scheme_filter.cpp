/*
 * Decides whether a URL fits a filter by upper-casing both URL and pattern and comparing the start
 * or the end of the URL.
 */
#include "norvane/fetcher/scheme_filter.h"

#include <cctype>

namespace norvane::fetcher {
namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  // toupper is undefined for negative values, which a plain char above 0x7f can be.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool SchemeFilter::Match(std::string_view url) const {
  const std::string u = Upper(url);
  const std::string p = Upper(Pattern);
  switch (Type) {
    case FilterType::kUrlScheme:
      return u.starts_with(p + ":");
    case FilterType::kFileExtension:
      return u.ends_with("." + p);
    case FilterType::kBase64Data:
      return u.starts_with("DATA:" + p + ";BASE64,");
  }
  return false;
}

}  // namespace norvane::fetcher
