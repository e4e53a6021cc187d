/*
 * Builds the form body as one growing string. New draws the boundary that AddField, Finish and
 * ContentType share, so body and header must come from the same object.
 */
#include "corvel/utils/multipart.h"

#include <openssl/rand.h>

namespace corvel::utils {
namespace {

// Field names go inside a quoted parameter.
std::string EscapeQuotes(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

norvane::Result<MultipartForm> MultipartForm::New() {
  unsigned char raw[30];
  if (RAND_bytes(raw, sizeof raw) != 1)
    return norvane::Fail("no random bytes for the form boundary");
  static constexpr char kHex[] = "0123456789abcdef";
  MultipartForm f;
  for (const unsigned char b : raw) {
    // Two hex digits a byte make 60 characters, within the 70 that multipart allows.
    f.boundary_ += kHex[b >> 4];
    f.boundary_ += kHex[b & 15];
  }
  return f;
}

void MultipartForm::AddField(std::string_view name, std::string_view value) {
  body_ += "--" + boundary_ + "\r\n";
  body_ += "Content-Disposition: form-data; name=\"" + EscapeQuotes(name) + "\"\r\n\r\n";
  body_ += value;
  body_ += "\r\n";
}

// Returns a copy with the closing delimiter; body_ itself stays unclosed.
std::string MultipartForm::Finish() { return body_ + "--" + boundary_ + "--\r\n"; }

std::string MultipartForm::ContentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

}  // namespace corvel::utils
