// How deeply a JSON text nests its arrays and objects, read from the text
// before any parser sees it. The JSON library parses without recursion,
// but copying, writing and decoding a value recurse once per level, so a
// document from outside (a reply, a request body, a script's result) nested
// a few ten thousand levels deep would exhaust the stack. Readers of such
// text refuse it first. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace norvane::json {

// Far deeper than any record or reply the program reads (under ten levels).
inline constexpr std::size_t kMaxDepth = 512;

// Whether text opens more than kMaxDepth arrays or objects inside each
// other. Brackets inside strings do not count; for text that is not JSON
// the answer means nothing (the parser refuses that text anyway).
[[nodiscard]] bool NestsTooDeep(std::string_view text);

}  // namespace norvane::json
