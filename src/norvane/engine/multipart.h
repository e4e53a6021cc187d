// The multipart/form-data body of a FormData upload, produced as it is
// sent: the framing is made up front (so the exact length is known before a
// byte goes out) and each file's bytes are pulled from its source as the
// transfer asks for them, never held whole in memory.
//
// Used by one thread (the one running the transfer); not shareable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "norvane/base/error.h"
#include "norvane/engine/file.h"

namespace norvane::engine {

class Multipart {
 public:
  // A new body with a random boundary of 60 characters.
  static Result<Multipart> NewMultipart();

  void WriteFile(const std::string& field, std::shared_ptr<File> file);
  void WriteField(const std::string& field, const std::string& value);
  // Call after the last part: the whole length, closing boundary included.
  std::int64_t Size();
  std::string FormDataContentType() const { return "multipart/form-data; boundary=" + boundary_; }

  // The next bytes of the body into buf; 0 at the end. A file that yields
  // more or fewer bytes than its size is an error (the declared length
  // would be a lie).
  [[nodiscard]] Result<std::size_t> Read(char* buf, std::size_t n);

 private:
  struct FilePart {
    std::shared_ptr<File> file;
    std::int64_t left = 0;
  };
  using Segment = std::variant<std::string, FilePart>;

  void Close();
  std::string PartHeader(const std::string& disposition, const char* content_type);

  std::string boundary_;
  std::vector<Segment> segments_;
  bool closed_ = false;
  bool first_ = true;
  std::size_t at_ = 0;      // segment being read
  std::size_t offset_ = 0;  // within a text segment
};

}  // namespace norvane::engine
