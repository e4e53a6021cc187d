/*
 * Every accepted form except the magnet link ends in one decoder of torrent bytes: file URLs are
 * first turned into a path, paths are read whole, and data URIs are decoded in memory. An info
 * dictionary kept on its own is wrapped into a minimal torrent and takes the same way. That
 * decoder applies the bounds before it hands a torrent out, so its callers need no check of their
 * own. Nothing is kept between calls.
 */
#include "norvane/protocol/bt/torrent_source.h"

#include <libtorrent/bdecode.hpp>
#include <libtorrent/magnet_uri.hpp>

#include <fstream>
#include <sstream>

#include "norvane/util/uri.h"

namespace norvane::protocol::bt {
namespace {

// The -1 tells a character that is no hex digit from the digit 0, so callers test for a negative
// value before they combine two digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<lt::add_torrent_params> FromBytes(std::string_view bytes) {
  try {
    lt::error_code ec;
    // Receives the offset of a decoding error; only the message is reported.
    int pos = 0;
    // Decodes the first complete value: bytes after it do not matter.
    const lt::bdecode_node node =
        lt::bdecode({bytes.data(), static_cast<std::ptrdiff_t>(bytes.size())}, ec, &pos);
    if (ec) return Fail("invalid torrent file: " + ec.message(), ErrorKind::kInvalidArgument);
    auto ti = std::make_shared<lt::torrent_info>(node, ec);
    if (ec) return Fail("invalid torrent file: " + ec.message(), ErrorKind::kInvalidArgument);
    if (auto st = CheckTorrentBounds(*ti); !st) return std::unexpected(st.error());
    lt::add_torrent_params atp;
    atp.ti = std::move(ti);
    return atp;
  } catch (const std::exception& e) {
    return Fail(std::string("invalid torrent file: ") + e.what(), ErrorKind::kInvalidArgument);
  }
}

Result<lt::add_torrent_params> FromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + path + ": cannot read the torrent file", ErrorKind::kIo);
  // A torrent file is small; anything far bigger is not one.
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::int64_t>(in.tellg());
  // The limit is 64 * 2^20 = 67108864 bytes; a file of exactly that size still passes.
  if (size > (std::int64_t{64} << 20)) {
    return Fail("open " + path + ": too large for a torrent file", ErrorKind::kInvalidArgument);
  }
  // The size query left the position at the end, where the copy below would read nothing.
  in.seekg(0);
  std::ostringstream ss;
  ss << in.rdbuf();
  return FromBytes(ss.str());
}

}  // namespace

// The prefix opens a dictionary whose only key is the four-byte "info", and the final 'e' closes
// it: "d4:name1:ae" becomes "d4:infod4:name1:aee". The bytes go in unchanged because the info hash
// is computed over exactly them.
Result<std::shared_ptr<lt::torrent_info>> TorrentFromInfoSection(std::string_view info) {
  std::string whole = "d4:info";
  whole.append(info);
  whole += 'e';
  auto atp = FromBytes(whole);
  if (!atp) return std::unexpected(atp.error());
  return std::move(atp->ti);
}

Result<std::string> FileUrlPath(std::string_view url) {
  if (url.size() < 5) return Fail("invalid file URL", ErrorKind::kInvalidArgument);
  std::string_view rest = url.substr(5);  // after "file:"
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") {
      return Fail("invalid file URL: files on another host are not supported",
                  ErrorKind::kInvalidArgument);
    }
    // A host with no slash after it names no path; the empty rest is refused at the end.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // Cut before decoding, so that an escaped %3F or %23 stays part of the file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands, so "100%" keeps its sign.
    // "%2F" gives 2 * 16 + 15 = 47, a slash.
    if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 &&
        HexValue(rest[i + 2]) >= 0) {
      path += static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  // A decoded %00 would end the path early wherever it is used as a C string.
  if (path.empty() || path.find('\0') != std::string::npos) {
    return Fail("invalid file URL: empty path", ErrorKind::kInvalidArgument);
  }
  return path;
}

Result<lt::add_torrent_params> ParseTorrentSource(std::string_view url) {
  const std::string scheme = util::ParseSchema(url);
  if (scheme == "MAGNET") {
    lt::error_code ec;
    lt::add_torrent_params atp;
    // The parser reports through ec but may also throw, so both ways are turned into the same kind
    // of error.
    try {
      atp = lt::parse_magnet_uri(lt::string_view(url.data(), url.size()), ec);
    } catch (const std::exception& e) {
      return Fail(std::string("invalid magnet link: ") + e.what(), ErrorKind::kInvalidArgument);
    }
    if (ec) return Fail("invalid magnet link: " + ec.message(), ErrorKind::kInvalidArgument);
    return atp;
  }
  if (scheme == "FILE") {
    auto path = FileUrlPath(url);
    if (!path) return std::unexpected(path.error());
    return FromFile(*path);
  }
  if (scheme == "DATA") {
    const auto data = util::ParseDataUri(url);
    if (data.data.empty())
      return Fail("invalid data URI of a torrent file", ErrorKind::kInvalidArgument);
    return FromBytes(data.data);
  }
  // Whatever has none of the three schemes is taken literally as a path, without percent decoding.
  return FromFile(std::string(url));
}

Status CheckTorrentBounds(const lt::torrent_info& ti) {
  const auto& fs = ti.files();
  // Both limits are inclusive: exactly kMaxFiles files or kMaxTotalSize bytes pass.
  if (fs.num_files() > kMaxFiles) {
    return Fail("torrent refused: " + std::to_string(fs.num_files()) + " files, at most " +
                    std::to_string(kMaxFiles) + " are accepted",
                ErrorKind::kInvalidArgument);
  }
  if (fs.total_size() > kMaxTotalSize || fs.total_size() < 0) {
    return Fail("torrent refused: " + std::to_string(fs.total_size()) +
                    " bytes in all, more than any disk holds",
                ErrorKind::kInvalidArgument);
  }
  return Ok();
}

}  // namespace norvane::protocol::bt
