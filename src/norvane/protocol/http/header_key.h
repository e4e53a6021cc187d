// The canonical spelling of HTTP header names ("content-type" →
// "Content-Type"), under which request headers are set so that one name
// never goes out twice in different cases.
//
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace norvane::protocol::http {

// Upper-cases the first letter and every letter after "-", lower-cases the
// rest. A key that is not a valid header token (it holds a space, a
// separator such as ":" or "(", a control or non-ASCII byte) is returned
// unchanged, as is the empty key.
[[nodiscard]] std::string CanonicalHeaderKey(std::string_view key);

}  // namespace norvane::protocol::http
