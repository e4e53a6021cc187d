// Reading what a BitTorrent request names into what the library adds: a
// magnet link, a torrent file given by path or by file: URL, or a torrent
// file inlined as a base64 data URI. Also the bounds a torrent must keep to
// be accepted, checked before anything is allocated for its files.
// Stateless; safe from any thread. Library exceptions are caught here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/torrent_info.hpp>

#include "norvane/base/error.h"

namespace norvane::protocol::bt {

inline constexpr int kMaxFiles = 100000;
inline constexpr std::int64_t kMaxTotalSize = std::int64_t{1} << 50;  // 1 PiB

// The add parameters of a magnet link, or of a torrent file with its
// metadata (ti) set. Bytes after a complete torrent dictionary are ignored.
[[nodiscard]] Result<lt::add_torrent_params> ParseTorrentSource(std::string_view url);

// The torrent of an info dictionary kept earlier (its bencoded bytes).
[[nodiscard]] Result<std::shared_ptr<lt::torrent_info>> TorrentFromInfoSection(
    std::string_view info);

// The local path a file: URL names: on Linux an absolute path
// ("file:///home/u/a.torrent", "file://localhost/…", "file:/…"), with
// percent escapes decoded.
[[nodiscard]] Result<std::string> FileUrlPath(std::string_view url);

// Refuses a torrent with more than kMaxFiles files or more than
// kMaxTotalSize bytes, with a text that says which.
[[nodiscard]] Status CheckTorrentBounds(const lt::torrent_info& ti);

}  // namespace norvane::protocol::bt
