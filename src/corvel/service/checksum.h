// Checksums of downloaded files: the task label a drive's listed digest is
// kept under ("checksum" = "<algo>:<hex>"), and the streamed digest of a file
// on disk compared with it. Free functions without state, safe from any
// thread; reading a file blocks, so callers run it off the engine's threads.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "norvane/base/error.h"
#include "norvane/base/request.h"

namespace corvel::service {

inline constexpr std::string_view kChecksumLabel = "checksum";

struct Checksum {
  std::string algo;  // "md5", "sha1" or "sha256"
  std::string hex;   // lower case, as long as the algorithm's digest
};

// A drive's listed digest as a checksum: hexadecimal of the algorithm's
// length in either case, or the same bytes in base64 (some listings carry
// them so). Anything else (empty, wrong length, unknown algorithm) is none.
std::optional<Checksum> ParseDigest(std::string_view algo, std::string_view digest);
// The label value "<algo>:<hex>" read back; none when it is not one.
std::optional<Checksum> ParseChecksumLabel(std::string_view label);
// Keeps the listed digest with the request under kChecksumLabel; a digest
// that is not one (see ParseDigest) leaves the request unchanged.
void SetChecksum(norvane::base::Request& req, std::string_view algo, std::string_view digest);

// The file's digest in lower-case hex, read in large blocks; a stop request
// ends the read with an error. Fails when the file cannot be read.
[[nodiscard]] norvane::Result<std::string> FileDigest(const std::string& path,
                                                      std::string_view algo,
                                                      const std::atomic<bool>* stop = nullptr);
// Hex digests compared without regard to case.
bool SameDigest(std::string_view a, std::string_view b);
// Whether the file's digest is the expected one (hex compared without
// regard to case); an unreadable file is an error, not a mismatch.
[[nodiscard]] norvane::Result<bool> VerifyFile(const std::string& path, const Checksum& expected,
                                               const std::atomic<bool>* stop = nullptr);

}  // namespace corvel::service
