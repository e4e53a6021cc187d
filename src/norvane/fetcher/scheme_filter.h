// SchemeFilter: how a protocol claims a URL, by scheme, by file extension
// or by the media type of a base64 data URL. Case is ignored.
#pragma once

#include <string>
#include <string_view>

namespace norvane::fetcher {

enum class FilterType : int { kUrlScheme = 0, kFileExtension = 1, kBase64Data = 2 };

struct SchemeFilter {
  FilterType Type = FilterType::kUrlScheme;
  std::string Pattern;  // upper case

  bool Match(std::string_view url) const;
};

}  // namespace norvane::fetcher
