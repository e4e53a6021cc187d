// URL match patterns of extension scripts: scheme "://" host path, where
// "*" is a wildcard ("*://*.example.com/files/*").
//
// Stateless; safe from any thread.
#pragma once

#include <string_view>

namespace norvane::util {

// Whether url matches pattern. Scheme: "*" or exact. Host (without port):
// "*", "*.D" for the strict sub-domains of D, or exact (letter case
// included). Path: both sides get a trailing "/" (the pattern only when it
// ends in neither "*" nor "/"); with a "*" the pattern is a regular
// expression anchored at both ends with "*" standing for ".*", otherwise the
// two must be equal. A URL that cannot be parsed, or a path pattern that is
// not a valid expression, matches nothing.
[[nodiscard]] bool Match(std::string_view pattern, std::string_view url);

}  // namespace norvane::util
