/*
 * Reads the client's Accept-Encoding and keeps one compressed copy per path. Brotli finds or adds
 * the path's entry under the lock but compresses outside it, through the entry's once_flag, so a
 * slow file holds up only callers wanting that same file.
 */
#include "corvel/shell/compressed_assets.h"

#include <brotli/encode.h>

#include <cctype>
#include <charconv>

namespace corvel::shell {
namespace {

// Quality 9 of 11 is within a few per cent of the best size at a small
// fraction of its time.
constexpr int kQuality = 9;
constexpr std::size_t kMinSize = 1024;

bool TextLike(std::string_view mime) {
  return mime.starts_with("text/") || mime.starts_with("application/javascript") ||
         mime.starts_with("application/json") || mime.starts_with("image/svg+xml");
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string Compress(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  std::size_t size = out.size();
  // size goes in as the buffer's capacity and comes back as the bytes written. A result no smaller
  // than the input is given up as empty, which Brotli reads as "send it plain".
  if (out.empty() ||
      !BrotliEncoderCompress(kQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())) ||
      size >= data.size()) {
    return {};
  }
  out.resize(size);
  return out;
}

}  // namespace

bool AcceptsBrotli(std::string_view header) {
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const std::size_t semi = item.find(';');
    // For " br ;q=0.5" the name is trimmed to "br" and the parameter to "q=0.5". The first "br"
    // item settles the answer.
    if (Trim(item.substr(0, semi)) != "br") continue;
    if (semi == std::string_view::npos) return true;
    std::string_view param = Trim(item.substr(semi + 1));
    if (!param.starts_with("q=")) return true;
    param.remove_prefix(2);
    double q = 1;
    const auto [end, ec] = std::from_chars(param.data(), param.data() + param.size(), q);
    // "q=0.0" reads as zero and refuses; a weight that is not a number refuses too.
    return ec == std::errc() && q > 0;
  }
  return false;
}

std::optional<std::string_view> CompressedAssets::Brotli(std::string_view path,
                                                         std::string_view data,
                                                         std::string_view mime) {
  if (data.size() < kMinSize || !TextLike(mime)) return std::nullopt;
  Entry* entry = nullptr;
  {
    std::lock_guard lock(mu_);
    auto& slot = entries_[std::string(path)];
    if (!slot) slot = std::make_unique<Entry>();
    // Usable after the lock is released: the map owns the Entry through a pointer, and no entry is
    // removed.
    entry = slot.get();
  }
  // Callers arriving meanwhile wait here, so data is complete and unchanging when read below
  // without the lock.
  std::call_once(entry->once, [&] { entry->data = Compress(data); });
  if (entry->data.empty()) return std::nullopt;
  return std::string_view(entry->data);
}

}  // namespace corvel::shell
