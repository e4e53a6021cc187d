#include "norvane/util/filename.h"

#include <filesystem>
#include <system_error>

namespace norvane::util {
namespace {

namespace fs = std::filesystem;

// A candidate whose lookup fails (other than "does not exist") is treated as
// taken; this many failures in a row mean the folder cannot be searched,
// e.g. every longer candidate exceeds the file-name length limit.
constexpr int kMaxFailedLookups = 32;
// Upper bound of n, so that a pathological folder cannot keep us busy.
constexpr int kMaxCandidates = 1'000'000;

enum class Lookup { kFree, kTaken, kFailed };

Lookup LookUp(const std::string& path, std::error_code& ec) {
  // symlink_status: a dangling link is an existing entry, not a free name.
  (void)fs::symlink_status(path, ec);
  if (!ec) return Lookup::kTaken;
  if (ec == std::errc::no_such_file_or_directory) {
    ec.clear();
    return Lookup::kFree;
  }
  return Lookup::kFailed;
}

Error StatError(const std::string& path, const std::error_code& ec) {
  return Error{ErrorKind::kIo, "stat " + path + ": " + ec.message()};
}

}  // namespace

std::string ReplaceInvalidFilename(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        c = '_';
        break;
      default:
        break;
    }
  }
  return out;
}

Result<std::string> CheckDuplicateAndRename(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir(slash == std::string_view::npos ? "" : path.substr(0, slash + 1));
  const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));

  std::error_code ec;
  switch (LookUp(std::string(path), ec)) {
    case Lookup::kFree:
      return name;
    case Lookup::kFailed:
      return std::unexpected(StatError(std::string(path), ec));
    case Lookup::kTaken:
      break;
  }

  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);

  int failures = 0;
  for (int n = 1; n <= kMaxCandidates; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    const std::string candidate_path = dir + candidate;
    switch (LookUp(candidate_path, ec)) {
      case Lookup::kFree:
        return candidate;
      case Lookup::kTaken:
        failures = 0;
        break;
      case Lookup::kFailed:
        if (++failures >= kMaxFailedLookups) {
          return std::unexpected(StatError(candidate_path, ec));
        }
        break;
    }
  }
  return Fail("no free file name for " + std::string(path), ErrorKind::kIo);
}

}  // namespace norvane::util
