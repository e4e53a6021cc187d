/*
 * Recases a header name in two passes, the first only checking, so a key with one bad byte comes
 * back whole.
 */
#include "norvane/protocol/http/header_key.h"

namespace norvane::protocol::http {
namespace {

// RFC 7230 token characters.
bool IsTokenChar(char c) {
  // Explicit ASCII ranges keep the result independent of the locale.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view key) {
  for (char c : key) {
    if (!IsTokenChar(c)) return std::string(key);
  }
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A digit clears the flag too, so "x-1st" gives "X-1st", while "a--b" sets it twice and gives
    // "A--B".
    upper = c == '-';
  }
  return out;
}

}  // namespace norvane::protocol::http
