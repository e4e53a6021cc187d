// The decipher of the direct links the back-end hands out. The first byte
// picks the key length (AES-128, -192, -256 or an invalid one), the rest is
// the ciphered text. Anything may be refused, nothing may be read out of
// bounds; and any text enciphered with the key deciphers back to itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "corvel/utils/decrypt.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::size_t kKeySizes[] = {16, 24, 32, 7};
  static const std::string kKeyBytes = "0123456789abcdefghijklmnopqrstuv";
  const std::string key = kKeyBytes.substr(0, kKeySizes[data[0] % 4]);
  const std::string_view text = fuzz::Text(data + 1, size - 1);

  auto plain = corvel::utils::Decrypt(key, text);
  if (plain) FUZZ_CHECK(plain->size() + 16 < text.size());  // the vector and a block at least

  auto sealed = corvel::utils::Encrypt(key, text);
  FUZZ_CHECK(sealed.has_value() == (key.size() != 7));
  if (sealed) {
    auto back = corvel::utils::Decrypt(key, *sealed);
    FUZZ_CHECK(back && *back == text);
  }
  return 0;
}
