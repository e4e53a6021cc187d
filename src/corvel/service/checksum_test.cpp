/*
 * Checks file verification, digest calculation and the checksum label a request carries. The first
 * test writes small and large files into a temporary directory and expects VerifyFile to tell a
 * match, a mismatch and an error apart. The second sends listed digests through SetChecksum into a
 * request's label map, then gives label text straight to ParseChecksumLabel. Both compare against
 * the known MD5 of one sentence.
 */
#include "corvel/service/checksum.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include <openssl/evp.h>

#include "support/temp_dir.h"

namespace corvel::service {
namespace {

constexpr char kFox[] = "The quick brown fox jumps over the lazy dog";
constexpr char kFoxMd5[] = "9e107d9d372bb6826bd81d3542a419d6";

void Write(const std::string& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a test reads it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The digest of bytes in memory, in one call.
std::string OneShot(const EVP_MD* md, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // n comes back as the digest's length, 16 for MD5, so the loop below yields 32 hex characters
  // and ignores the rest of the buffer.
  EVP_Digest(bytes.data(), bytes.size(), out, &n, md, nullptr);
  std::string hex;
  for (unsigned i = 0; i < n; ++i) {
    static constexpr char d[] = "0123456789abcdef";
    hex += d[out[i] >> 4];
    hex += d[out[i] & 0xF];
  }
  return hex;
}

TEST(ChecksumTest, VerifiesFilesOnDisk) {
  testing::TempDir dir;
  Write(dir / "fox", kFox);
  Write(dir / "empty", "");
  // Longer than one read block, and not a whole number of them.
  std::string big((std::size_t{9} << 20) + 7, '\0');
  // The product alone repeats every 256 bytes; the shifted term alters the pattern every 8192
  // bytes, going from 0 to 1 at i = 8192.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 13));
  Write(dir / "big", big);

  struct Case {
    const char* name;
    std::string file;
    Checksum expected;
    std::optional<bool> match;  // none: an error
  };
  const Case cases[] = {
      {"match", "fox", {"md5", kFoxMd5}, true},
      {"upper-case digest", "fox", {"md5", "9E107D9D372BB6826BD81D3542A419D6"}, true},
      {"mismatch", "fox", {"md5", "9e107d9d372bb6826bd81d3542a419d7"}, false},
      {"empty file", "empty", {"md5", "d41d8cd98f00b204e9800998ecf8427e"}, true},
      {"sha256",
       "fox",
       {"sha256", "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
       true},
      {"several blocks", "big", {"md5", OneShot(EVP_md5(), big)}, true},
      {"missing file", "gone", {"md5", kFoxMd5}, std::nullopt},
      {"unknown algorithm", "fox", {"crc32", "414fa339"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = VerifyFile(dir / c.file, c.expected);
    if (!c.match) {
      // got is false only when it holds an error; a digest that merely differs is a successful
      // result holding false.
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, *c.match) << c.name;
  }

  // The flag is set before the call, so the expected failure does not depend on timing.
  std::atomic<bool> stop{true};
  EXPECT_FALSE(FileDigest(dir / "big", "md5", &stop));
}

TEST(ChecksumTest, ReadsListedDigestsAndLabels) {
  struct Case {
    const char* algo;
    const char* digest;
    const char* label;  // "": none
  };
  const Case digests[] = {
      {"md5", kFoxMd5, "md5:9e107d9d372bb6826bd81d3542a419d6"},
      {"md5", "9E107D9D372BB6826BD81D3542A419D6", "md5:9e107d9d372bb6826bd81d3542a419d6"},
      {"md5", "nhB9nTcrtoJr2B01QqQZ1g==", "md5:9e107d9d372bb6826bd81d3542a419d6"},  // base64
      {"md5", "", ""},
      {"md5", "9e107d9d372bb6826bd81d3542a419d", ""},   // one digit short
      {"md5", "9e107d9d372bb6826bd81d3542a419dg", ""},  // not hexadecimal
      {"sha1", kFoxMd5, ""},                            // a length of another algorithm
      {"crc32", "414fa339", ""},
  };
  for (const auto& c : digests) {
    norvane::base::Request req;
    SetChecksum(req, c.algo, c.digest);
    // A refused digest leaves no label, which the comparison reads as "".
    const auto it = req.Labels.find(std::string(kChecksumLabel));
    EXPECT_EQ(it == req.Labels.end() ? "" : it->second, c.label) << c.algo << " " << c.digest;
  }

  const auto read = ParseChecksumLabel("MD5:9E107D9D372BB6826BD81D3542A419D6");
  EXPECT_FALSE(read);  // the algorithm is named in lower case
  const auto ok = ParseChecksumLabel("md5:9E107D9D372BB6826BD81D3542A419D6");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->hex, kFoxMd5);
  // Base64 is accepted from a listing but not inside a label, which holds hexadecimal.
  for (const char* bad : {"", "md5", "md5:", "md5:nhB9nTcrtoJr2B01QqQZ1g==", "x:00"}) {
    EXPECT_FALSE(ParseChecksumLabel(bad)) << bad;
  }
}

}  // namespace
}  // namespace corvel::service
