/*
 * Opens and seals short texts with AES-CBC, the key length choosing the AES variant. Decrypt
 * decodes the base64, checks the lengths, lets Run decipher what follows the vector and cuts the
 * padding. Encrypt takes the same steps backwards with a new vector. Run handles whole blocks
 * only, so padding is the business of its two callers.
 */
#include "corvel/utils/decrypt.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "norvane/util/base64.h"

namespace corvel::utils {
namespace {

constexpr std::size_t kBlock = 16;

const EVP_CIPHER* CipherFor(std::size_t key_size) {
  switch (key_size) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    case 32:
      return EVP_aes_256_cbc();
    default:
      return nullptr;
  }
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Runs the cipher over whole blocks without its own padding handling.
norvane::Result<std::string> Run(bool encrypt, std::string_view key, const unsigned char* iv,
                                 std::string_view in) {
  const EVP_CIPHER* cipher = CipherFor(key.size());
  // OpenSSL takes no key length here and reads as many bytes as the cipher needs, so the size has
  // to match first.
  if (!cipher) return norvane::Fail("crypto/aes: invalid key size " + std::to_string(key.size()));
  Ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr,
                                reinterpret_cast<const unsigned char*>(key.data()), iv,
                                encrypt ? 1 : 0) != 1) {
    return norvane::Fail("cipher set-up failed");
  }
  // Otherwise OpenSSL would add a padding block of its own when enciphering, and check and strip
  // the padding when deciphering.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // EVP_CipherUpdate may need up to a block more room than its input; the resize below cuts the
  // rest.
  std::string out(in.size() + kBlock, '\0');
  int n = 0;
  int tail = 0;
  if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                       reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1) {
    return norvane::Fail("cipher failed");
  }
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

std::string EncodeBase64(std::string_view in) {
  // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock appends: 16
  // bytes need 24 + 1. The resize drops the NUL.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

norvane::Result<std::string> Decrypt(std::string_view key, std::string_view text) {
  auto raw = norvane::util::DecodeBase64(text, norvane::util::Base64Padding::kRequired);
  if (!raw) return norvane::Fail("illegal base64 data", norvane::ErrorKind::kInvalidArgument);
  // Run checks this too, but here a wrong key size is reported ahead of the length errors below.
  if (!CipherFor(key.size()))
    return norvane::Fail("crypto/aes: invalid key size " + std::to_string(key.size()));
  if (raw->size() < kBlock) return norvane::Fail("密文太短", norvane::ErrorKind::kInvalidArgument);
  const std::string_view body = std::string_view(*raw).substr(kBlock);
  if (body.empty() || body.size() % kBlock != 0) {
    return norvane::Fail("密文长度不是分组长度的整数倍", norvane::ErrorKind::kInvalidArgument);
  }
  auto plain = Run(false, key, reinterpret_cast<const unsigned char*>(raw->data()), body);
  if (!plain) return plain;
  // The last byte is the padding count; body is not empty, so there is one.
  const auto pad = static_cast<unsigned char>(plain->back());
  // Without this check the subtraction below would wrap around.
  if (pad > plain->size())
    return norvane::Fail("填充长度无效", norvane::ErrorKind::kInvalidArgument);
  plain->resize(plain->size() - pad);
  return plain;
}

norvane::Result<std::string> Encrypt(std::string_view key, std::string_view plain) {
  unsigned char iv[kBlock];
  if (RAND_bytes(iv, sizeof iv) != 1) return norvane::Fail("no random bytes");
  std::string padded(plain);
  // From 1 to 16, never 0, so there is always a count byte to read back: 33 bytes get 15 more, 16
  // bytes get a full block.
  const std::size_t pad = kBlock - padded.size() % kBlock;
  padded.append(pad, static_cast<char>(pad));
  auto body = Run(true, key, iv, padded);
  if (!body) return body;
  return EncodeBase64(std::string(reinterpret_cast<const char*>(iv), kBlock) + *body);
}

}  // namespace corvel::utils
