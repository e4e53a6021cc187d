// CompressedAssets: brotli copies of the page files, made on the first
// request for each file and kept for the life of the server. Compressing
// per request (what the HTTP library does on its own) cost over a second
// for the entry script on every load; a copy made once costs that only for
// the first visitor and far less at the quality used here. Safe from any
// thread; the views it hands out live as long as the object.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvel::shell {

// Whether an Accept-Encoding header value takes "br" (and not with q=0).
bool AcceptsBrotli(std::string_view accept_encoding);

class CompressedAssets {
 public:
  // The brotli form of the file at path, or nothing when the file is not
  // text-like, too small to gain, or does not compress.
  std::optional<std::string_view> Brotli(std::string_view path, std::string_view data,
                                         std::string_view mime);

 private:
  struct Entry {
    std::once_flag once;
    std::string data;  // empty: not worth sending compressed
  };
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<Entry>, std::less<>>
      entries_;  // guarded by mu_; entries never move
};

}  // namespace corvel::shell
