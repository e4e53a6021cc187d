/*
 * Brings listed digests into one form and compares them with files on disk. SetChecksum passes a
 * drive's digest through ParseDigest and stores it as a label, which ParseChecksumLabel turns back
 * into a Checksum. VerifyFile takes such a Checksum, has FileDigest hash the file block by block
 * and compares the two texts. Algorithm decides for both sides which digests are known.
 */
#include "corvel/service/checksum.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace corvel::service {
namespace {

// 4 MiB reads: few system calls per gigabyte, and still small enough to
// stay in the second-level cache of most machines.
constexpr std::size_t kBlock = std::size_t{4} << 20;

// Names match exactly, so "MD5" is unknown. A null result makes ParseDigest return none and
// FileDigest fail.
const EVP_MD* Algorithm(std::string_view algo) {
  if (algo == "md5") return EVP_md5();
  if (algo == "sha1") return EVP_sha1();
  if (algo == "sha256") return EVP_sha256();
  return nullptr;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // Taking unsigned char matters: std::tolower is undefined for negative values, which bytes above
  // 127 can be as plain char.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// True for empty text, so callers need a length check as well; ParseDigest makes it.
bool IsHex(std::string_view text) {
  return std::ranges::all_of(text, [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string Hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    // High half first: the byte 0xAF becomes "af".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

// Standard base64 with padding; none when the text is not that.
std::optional<std::string> Base64Bytes(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  // The decoder counts padding as zero bytes, so the "=" signs have to be taken off afterwards. An
  // MD5 digest is 24 characters ending in "==": it returns 18, and 18 - 2 leaves the 16 real
  // bytes.
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Closes the descriptor on every way out of FileDigest. A copy would close it twice.
struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

}  // namespace

std::optional<Checksum> ParseDigest(std::string_view algo, std::string_view digest) {
  const EVP_MD* md = Algorithm(algo);
  if (!md) return std::nullopt;
  const auto size = static_cast<std::size_t>(EVP_MD_get_size(md));
  // Length tells the two forms apart: for MD5, hexadecimal has 32 characters and padded base64 has
  // 24.
  if (digest.size() == size * 2 && IsHex(digest)) return Checksum{std::string(algo), Lower(digest)};
  if (auto bytes = Base64Bytes(digest); bytes && bytes->size() == size) {
    return Checksum{std::string(algo),
                    Hex(reinterpret_cast<const unsigned char*>(bytes->data()), size)};
  }
  return std::nullopt;
}

std::optional<Checksum> ParseChecksumLabel(std::string_view label) {
  const auto colon = label.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto algo = label.substr(0, colon);
  const auto hex = label.substr(colon + 1);
  // ParseDigest also accepts base64, so its success alone doesn't prove the text is a label; hence
  // the second look at hex below.
  auto sum = ParseDigest(algo, hex);
  // Only hexadecimal is a label's form.
  if (!sum || !IsHex(hex)) return std::nullopt;
  return sum;
}

void SetChecksum(norvane::base::Request& req, std::string_view algo, std::string_view digest) {
  auto sum = ParseDigest(algo, digest);
  if (!sum) return;
  // Base64 input is stored as hex too, the one form ParseChecksumLabel takes. An earlier checksum
  // label is overwritten.
  req.Labels[std::string(kChecksumLabel)] = sum->algo + ":" + sum->hex;
}

norvane::Result<std::string> FileDigest(const std::string& path, std::string_view algo,
                                        const std::atomic<bool>* stop) {
  const EVP_MD* md = Algorithm(algo);
  if (!md) return norvane::Fail("unknown digest algorithm: " + std::string(algo));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return norvane::Fail("cannot open " + path + ": " + std::strerror(errno));
  const Closer closer{fd};
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    return norvane::Fail("cannot start the digest");
  }
  std::vector<unsigned char> buf(kBlock);
  for (;;) {
    // Checked once per block, so a stop waits for at most one read and its hashing. Relaxed order
    // is enough because no other data is handed over through the flag.
    if (stop && stop->load(std::memory_order_relaxed)) return norvane::Fail("stopped");
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data came; the loop checks stop again and
      // retries.
      if (errno == EINTR) continue;
      return norvane::Fail("cannot read " + path + ": " + std::strerror(errno));
    }
    // Only the n bytes just read are hashed, as a read may fill less than the buffer.
    if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n)) != 1) {
      return norvane::Fail("digest update failed");
    }
  }
  // Sized for the longest digest; len gives the part in use, 16 bytes for MD5.
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1) return norvane::Fail("digest failed");
  return Hex(out.data(), len);
}

bool SameDigest(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

norvane::Result<bool> VerifyFile(const std::string& path, const Checksum& expected,
                                 const std::atomic<bool>* stop) {
  auto got = FileDigest(path, expected.algo, stop);
  // A stop also arrives here as an error, so an interrupted check is never taken for a mismatch.
  if (!got) return std::unexpected(got.error());
  return SameDigest(*got, expected.hex);
}

}  // namespace corvel::service
