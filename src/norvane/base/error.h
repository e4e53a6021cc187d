// Error values shared by both halves of the program.
//
// Every fallible operation returns Result<T> (or Status) instead of throwing.
// An Error carries a kind, for the failures that callers must tell apart, and
// the text that is logged or shown to the user unchanged.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace norvane {

enum class ErrorKind {
  kGeneric,
  kNotFound,         // a looked-up record or task does not exist
  kInvalidArgument,  // the caller passed something unusable
  kUnavailable,      // a component the call needs is not running
  kCancelled,        // the user or the program stopped the operation
  kIo,               // file system or network failure
  kCorrupt,          // a stored value that can no longer be read back
  kScriptMessage,    // a script's MessageError: the text is exactly the script's message
  kLinkExpired,      // a download link the server no longer honours (403/404/410, an error page)
  kFileChanged,      // a fresh link leads to another file than the one being downloaded
};

struct Error {
  ErrorKind kind = ErrorKind::kGeneric;
  std::string message;

  bool Is(ErrorKind k) const { return kind == k; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

[[nodiscard]] inline std::unexpected<Error> Fail(std::string message,
                                                 ErrorKind kind = ErrorKind::kGeneric) {
  return std::unexpected<Error>(Error{kind, std::move(message)});
}

[[nodiscard]] inline Status Ok() { return {}; }

}  // namespace norvane
