// Naming a download from what a server answers: the Content-Disposition
// parameters (RFC 2231 extended and continued values), RFC 2047 encoded
// words, and the URL. Input: the header value, a NUL byte, the URL.
// Whatever they hold, the chosen name stays one entry of the target folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "norvane/protocol/http/encoded_word.h"
#include "norvane/protocol/http/file_name.h"
#include "norvane/protocol/http/media_type.h"

namespace {

namespace http = norvane::protocol::http;

// Nothing that could leave the folder or name the folder itself.
bool StaysInFolder(std::string_view name) {
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         name != "." && name != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [header, url] = fuzz::Split(fuzz::Text(data, size));

  if (auto params = http::ParseMediaTypeParams(header)) {
    for (const auto& [name, value] : *params) {
      for (const char c : name) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));  // names in lower case
    }
  }
  if (auto decoded = http::DecodeRfc2047Words(header)) {
    // Text without any encoded word comes back as it is.
    if (header.find("=?") == std::string_view::npos) FUZZ_CHECK(*decoded == header);
  }

  const std::string name = http::FileNameFromResponse(header, url);
  FUZZ_CHECK(StaysInFolder(name));
  const std::string safe = http::SafeFileName(fuzz::Text(data, size), "fallback");
  FUZZ_CHECK(StaysInFolder(safe) && !safe.empty());
  (void)http::ParseName(url);
  return 0;
}
