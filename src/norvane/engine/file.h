// File: a named byte source of known size that scripts can hold and send.
// Scripts see "name" and "size" and the methods read and close, which pass
// through to the source; a file made by a script has no source, name "" and
// size 0, and reading it gives end of data at once.
//
// A File is owned by its script object (and, while a request sends it, by
// the request); it is used on the engine's loop thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "norvane/engine/host_object.h"

namespace norvane::engine {

// Where a File's bytes come from.
class FileSource {
 public:
  virtual ~FileSource() = default;
  // Up to n bytes into buf; 0 at end of data.
  [[nodiscard]] virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
  [[nodiscard]] virtual Status Close() = 0;
};

class File : public HostObject {
 public:
  File() = default;
  File(std::shared_ptr<FileSource> source, std::string name, std::int64_t size)
      : Name(std::move(name)), Size(size), source_(std::move(source)) {}

  std::string Name;       // "name"
  std::int64_t Size = 0;  // "size"

  // End of data at once when there is no source.
  [[nodiscard]] Result<std::size_t> Read(char* buf, std::size_t n);
  [[nodiscard]] Status Close();

  static const HostType& HostTypeOf();
  const HostType& Shape() const override { return HostTypeOf(); }
  static Status Install(JSContextRef ctx);

 private:
  std::shared_ptr<FileSource> source_;
};

}  // namespace norvane::engine
