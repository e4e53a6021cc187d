// How one HTTP request of a task is put on a libcurl easy handle: method,
// URL, body, header lines, proxy, connect limit and certificate checking.
// The probe and every chunk connection go through here, so they all speak
// the same way to the server.
//
// Stateless apart from the process-wide libcurl initialisation, which runs
// once; every function is safe from any thread as long as each easy handle
// is used by one thread at a time.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "norvane/base/error.h"
#include "norvane/base/request.h"
#include "norvane/protocol/http/request_builder.h"

namespace norvane::protocol::http {

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderLines = std::unique_ptr<curl_slist, SlistDeleter>;

// Initialises libcurl for the process the first time it is called.
void EnsureCurlInit();

// A fresh easy handle (after EnsureCurlInit); null when libcurl is out of
// memory.
EasyHandle NewEasy();

// What a connection of a task is allowed to do.
struct ClientSettings {
  std::optional<base::ProxyFunc> proxy;  // none: a direct connection
  bool skip_verify = false;              // accept any TLS certificate
  std::chrono::milliseconds connect_timeout{15000};
};

// An inclusive byte range for the "Range" header.
struct ByteRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// The header lines of one request: the prepared headers, with a "Range" of
// the caller's replaced by range when one is given, and the lines libcurl
// would add on its own (Accept, Expect, a form Content-Type) switched off so
// the server sees what the request asked for and nothing else. A name that
// is not a header token, or a value holding CR, LF or NUL, is refused: it
// would smuggle extra lines into the request.
[[nodiscard]] Result<HeaderLines> BuildHeaderLines(const PreparedRequest& req,
                                                   const std::optional<ByteRange>& range);

// Puts method, URL, body (req must outlive the handle's transfers) and the
// client settings on easy. Redirects are followed (at most 10), only HTTP
// and HTTPS are spoken, one HTTP/1.1 connection per handle, cookies live in
// the handle only. The proxy function is asked for this request's URL; its
// failure is returned.
[[nodiscard]] Status ConfigureEasy(CURL* easy, const PreparedRequest& req,
                                   const ClientSettings& client);

// The text of a failed transfer: libcurl's detailed message when it left
// one in errbuf, else the text of the code.
std::string TransferErrorText(CURLcode code, const char* errbuf);

}  // namespace norvane::protocol::http
