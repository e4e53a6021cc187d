// Inline torrents: the scheme of a download input and base64 data URIs.
// A URI that reads gives back its media type and bytes, and the same
// media type and bytes written as a data URI again read the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "norvane/util/base64.h"
#include "norvane/util/uri.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Text(data, size);

  const std::string scheme = norvane::util::ParseSchema(text);
  for (const char c : scheme) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
  FUZZ_CHECK(scheme.size() <= text.size());

  const norvane::util::DataUri uri = norvane::util::ParseDataUri(text);
  if (!uri.data.empty() || !uri.media_type.empty()) {
    FUZZ_CHECK(text.starts_with("data:"));
    const std::string again_text =
        "data:" + uri.media_type + ";base64," + norvane::util::EncodeBase64(uri.data);
    const norvane::util::DataUri again = norvane::util::ParseDataUri(again_text);
    FUZZ_CHECK(again.media_type == uri.media_type && again.data == uri.data);
  }

  // The payload alone, both ways: what decodes re-encodes to bytes that decode the same.
  for (const auto padding :
       {norvane::util::Base64Padding::kRequired, norvane::util::Base64Padding::kOptional}) {
    if (auto bytes = norvane::util::DecodeBase64(text, padding)) {
      auto back = norvane::util::DecodeBase64(norvane::util::EncodeBase64(*bytes),
                                              norvane::util::Base64Padding::kRequired);
      FUZZ_CHECK(back && *back == *bytes);
    }
  }
  return 0;
}
