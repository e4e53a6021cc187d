/*
 * Prepares a libcurl handle for one request in separate steps: a handle is created, the header
 * lines are built as an owned list, and the other options are set on the handle. The list is
 * returned to the caller and not attached here, so it has to be put on the handle and kept alive
 * for the transfer. Both building steps report failure through their result.
 */
#include "norvane/protocol/http/curl_client.h"

#include <mutex>

#include "norvane/base/ascii.h"

namespace norvane::protocol::http {
namespace {

// Takes an unsigned char so that bytes from 0x80 up compare as large values and are refused, along
// with controls, space and DEL. The switch lists the separators that may not stand in a token.
bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=':
    case '{':
    case '}':
      return false;
    default:
      return true;
  }
}

bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool ValidValue(std::string_view value) {
  // The explicit length 3 keeps the NUL in the search set; built from the literal alone, the view
  // would end before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool Has(const PreparedRequest& req, std::string_view name) {
  for (const auto& [k, v] : req.Header) {
    if (EqualFoldAscii(k, name)) return true;
  }
  return false;
}

}  // namespace

void EnsureCurlInit() {
  static std::once_flag once;
  // Threads that arrive during the first call wait until it is done, so none creates a handle on a
  // half-initialised library.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

EasyHandle NewEasy() {
  EnsureCurlInit();
  return EasyHandle(curl_easy_init());
}

Result<HeaderLines> BuildHeaderLines(const PreparedRequest& req,
                                     const std::optional<ByteRange>& range) {
  HeaderLines lines;
  // curl_slist_append returns null on failure and leaves the list as it was, so lines still owns
  // it. On success it usually returns the same head; the release before the reset keeps the old
  // pointer from being freed under the new one.
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(lines.get(), line.c_str());
    if (next) {
      (void)lines.release();
      lines.reset(next);
    }
    return next != nullptr;
  };
  bool ok = true;
  for (const auto& [name, value] : req.Header) {
    // Checks come before the Range skip, so a malformed Range header is refused even when it would
    // be replaced.
    if (!ValidName(name))
      return Fail("invalid header field name \"" + name + "\"", ErrorKind::kInvalidArgument);
    if (!ValidValue(value))
      return Fail("invalid header field value for \"" + name + "\"", ErrorKind::kInvalidArgument);
    if (range && EqualFoldAscii(name, "Range")) continue;
    // "Name;" is libcurl's way to send a header with an empty value.
    ok = ok && add(value.empty() ? name + ";" : name + ": " + value);
  }
  // A name with a colon and nothing after it tells libcurl to leave out its own header of that
  // name. One set by the request is kept instead.
  if (!Has(req, "Accept")) ok = ok && add("Accept:");
  if (!Has(req, "Expect")) ok = ok && add("Expect:");
  if (!req.Body.empty() && !Has(req, "Content-Type")) ok = ok && add("Content-Type:");
  if (range) {
    ok = ok &&
         add("Range: bytes=" + std::to_string(range->first) + "-" + std::to_string(range->last));
  }
  if (!ok) return Fail("out of memory building request headers");
  return lines;
}

Status ConfigureEasy(CURL* easy, const PreparedRequest& req, const ClientSettings& client) {
  std::string proxy;  // "" keeps libcurl from reading proxies out of the environment
  if (client.proxy) {
    // Asked before any option is set, so its failure leaves the handle untouched.
    auto p = (*client.proxy)(req.Url);
    if (!p) return std::unexpected(p.error());
    proxy = *p;
  }
  curl_easy_setopt(easy, CURLOPT_URL, req.Url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  // Keeps libcurl from using signals for timeouts, which does not work in a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // Parallel connections are the point of chunking; HTTP/2 would put every
  // chunk on one connection.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(client.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // an empty jar of this handle's own
  const long verify = client.skip_verify ? 0L : 1L;
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verify);
  // 2 demands that the certificate match the host name; 1 is not the strict setting here.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, client.skip_verify ? 0L : 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, verify);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, client.skip_verify ? 0L : 2L);

  if (req.Method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (req.Method == "POST") {
    // A plain POST, so that a 301/302/303 turns it into a GET as browsers do.
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else if (req.Method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
  }
  if (req.Method == "POST" || !req.Body.empty()) {
    // The explicit size lets the body hold NUL bytes. libcurl does not copy the data given by
    // CURLOPT_POSTFIELDS, which is why req has to outlive the transfer.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.Body.data());
    // Setting the body switches the handle to POST, so a GET or PUT with a body needs its method
    // name put back.
    if (req.Method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
  }
  return Ok();
}

std::string TransferErrorText(CURLcode code, const char* errbuf) {
  if (errbuf && errbuf[0] != '\0') return errbuf;
  return curl_easy_strerror(code);
}

}  // namespace norvane::protocol::http
