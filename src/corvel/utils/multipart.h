// A multipart/form-data body of text fields with a random boundary.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvane/base/error.h"

namespace corvel::utils {

class MultipartForm {
 public:
  // Draws the boundary; fails only without a source of random bytes.
  [[nodiscard]] static norvane::Result<MultipartForm> New();

  void AddField(std::string_view name, std::string_view value);
  // The finished body; fields cannot be added afterwards.
  std::string Finish();
  // "multipart/form-data; boundary=…"
  std::string ContentType() const;

 private:
  std::string boundary_;
  std::string body_;
};

}  // namespace corvel::utils
