// Reading the kind of a download input: its URI scheme, and the payload of a
// base64 data URI (a torrent file handed over inline).
//
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace norvane::util {

// The text before the first ":" in upper case ("magnet:?xt=..." gives
// "MAGNET"); empty when there is no ":" or it is the second character, as in
// the drive path "C:\file.torrent".
[[nodiscard]] std::string ParseSchema(std::string_view text);

struct DataUri {
  std::string media_type;
  std::string data;  // the decoded bytes
};

// Splits "data:<media type>;base64,<payload>" (the media type runs to the
// last ";base64,") and decodes the payload as standard padded base64. A text
// of another form or a damaged payload gives an empty media type and no
// bytes.
[[nodiscard]] DataUri ParseDataUri(std::string_view text);

}  // namespace norvane::util
