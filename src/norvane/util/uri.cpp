/*
 * Classifies an input by the text before its first colon and unpacks base64 data URIs, answering
 * unusable input with empty values instead of errors.
 */
#include "norvane/util/uri.h"

#include <optional>

#include <re2/re2.h>

#include "norvane/util/base64.h"

namespace norvane::util {

std::string ParseSchema(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 1) return "";
  std::string scheme(text.substr(0, colon));
  for (char& c : scheme) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return scheme;
}

DataUri ParseDataUri(std::string_view text) {
  // The first group is greedy, and "." matches no line break, so a payload holding one fails here.
  static const RE2 kDataUri("^data:(.*);base64,(.*)$");
  std::string media_type;
  // Points into text, so the payload is not copied before decoding.
  re2::StringPiece payload;
  if (!RE2::FullMatch(text, kDataUri, &media_type, &payload)) return {};
  std::optional<std::string> data =
      DecodeBase64(std::string_view(payload.data(), payload.size()), Base64Padding::kRequired);
  if (!data) return {};
  return {std::move(media_type), std::move(*data)};
}

}  // namespace norvane::util
