// Parameters of a media-type header value such as Content-Disposition
// ("attachment; filename=\"a.txt\"").
//
// Stateless; safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "norvane/base/error.h"

namespace norvane::protocol::http {

// Reads `type[/subtype] *(; name=value)` and answers the parameters, names
// in lower case. Values are tokens or quoted strings; inside quotes a
// backslash escapes a special character (such as `"` or `\`) and stays a
// literal backslash before anything else, as in an unescaped Windows path.
// A trailing ";" is allowed.
//
// Extended parameters are folded into the plain name, replacing a plain
// value of that name: `name*=charset'lang'%XX..` is percent-decoded and
// converted to UTF-8 (a value with an unusable charset or escape is left
// out), and `name*0`, `name*1`, ... (each optionally `*`-encoded; only the
// first carries the charset) are joined in order up to the first missing
// index.
//
// Errors: a missing or malformed type, a parameter without "=" or value, an
// unterminated quoted string, text after the parameters, and one name given
// twice with different values.
[[nodiscard]] Result<std::map<std::string, std::string>> ParseMediaTypeParams(
    std::string_view value);

}  // namespace norvane::protocol::http
