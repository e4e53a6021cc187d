/*
 * Draws identifiers from OpenSSL's random bytes; masking each byte to 0..63 makes all 64
 * characters equally likely.
 */
#include "norvane/base/id.h"

#include <openssl/rand.h>

namespace norvane::base {

Result<std::string> NewId() {
  unsigned char raw[21];
  if (RAND_bytes(raw, sizeof raw) != 1) return Fail("secure random source failed");
  std::string id;
  for (unsigned char b : raw) id += kIdAlphabet[b & 63];
  return id;
}

}  // namespace norvane::base
