// Form encoding of URL queries and form bodies.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvel::utils {

// Letters, digits and "-_.~" stay; a blank becomes "+"; every other byte
// becomes %XX (upper-case hex).
std::string QueryEscape(std::string_view s);

// key=value pairs, escaped, sorted by key (stable for equal keys), joined
// with "&".
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> values);

}  // namespace corvel::utils
