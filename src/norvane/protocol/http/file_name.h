// Naming an HTTP download: the display name taken from the URL alone, and
// the file name chosen from the probe's answer, kept inside the target
// folder whatever the server sends.
//
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace norvane::protocol::http {

// The last element of the URL's path as written (still percent-encoded);
// when that is empty, "/" or ".", the host name without port. Empty when
// the URL does not parse.
[[nodiscard]] std::string ParseName(std::string_view url);

// The file name of a download, from its Content-Disposition header (empty
// text when the answer had none) and its URL, first that gives a name:
//  1. the header's "filename" parameter (extended and continued forms
//     included; a header that does not parse counts as absent). A value
//     starting with "=?" is read as encoded words, with the first "UTF8" in
//     it taken as "UTF-8"; when those do not decode, the name is empty;
//  2. the last element of the URL's path, decoded as a query component
//     ("%20" and "+" are spaces); a malformed escape gives no name;
//  3. when the name so far is empty, "/" or ".", the URL's host name
//     without port.
// The result then goes through SafeFileName, falling back to the host
// name, so no answer can place the file outside the target folder. It is
// empty only when the host name is unusable too.
[[nodiscard]] std::string FileNameFromResponse(std::string_view content_disposition,
                                               std::string_view url);

// name as the system would take it (cut at a NUL byte) with every character
// no file name may hold (\ / : * ? " < > |) replaced by "_", so it can only
// ever name an entry of the target folder itself: "../a.bin" gives
// ".._a.bin", "C:\x\y.bin" gives "C__x_y.bin". Only what is then no name
// of its own, "", "." or "..", answers fallback instead.
[[nodiscard]] std::string SafeFileName(std::string_view name, std::string_view fallback);

}  // namespace norvane::protocol::http
