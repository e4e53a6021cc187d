/*
 * Performs the probe transfer with libcurl and keeps only the status and headers. SendProbe
 * configures the handle, then installs OnHeader and OnBody, which share one Collector on its
 * stack; that works because curl_easy_perform runs the callbacks before it returns. OnBody breaks
 * the transfer off on purpose, and SendProbe recognises that break as success.
 */
#include "norvane/protocol/http/probe_request.h"

#include <string_view>

namespace norvane::protocol::http {
namespace {

struct Collector {
  std::vector<std::pair<std::string, std::string>> headers;
  bool body_started = false;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

size_t OnHeader(char* data, size_t size, size_t n, void* ud) {
  auto& c = *static_cast<Collector*>(ud);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    c.headers.clear();  // a new answer (after a redirect or a 1xx) starts
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Only the first colon splits the line, so a value such as a URL keeps its own colons.
    c.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                           std::string(Trim(line.substr(colon + 1))));
  }
  return size * n;
}

size_t OnBody(char*, size_t, size_t, void* ud) {
  // The headers are all the probe wants; stop at the first body byte.
  static_cast<Collector*>(ud)->body_started = true;
  // Taking fewer bytes than offered makes libcurl stop with CURLE_WRITE_ERROR.
  return 0;
}

}  // namespace

Result<ProbeAnswer> SendProbe(const PreparedRequest& req, const ClientSettings& client,
                              std::chrono::milliseconds limit) {
  EasyHandle easy = NewEasy();
  if (!easy) return Fail("out of memory creating an HTTP client");
  if (auto st = ConfigureEasy(easy.get(), req, client); !st) return std::unexpected(st.error());
  auto lines = BuildHeaderLines(req, ByteRange{0, 0});
  if (!lines) return std::unexpected(lines.error());
  Collector c;
  char errbuf[CURL_ERROR_SIZE] = {};
  // libcurl does not copy this list, so lines has to stay alive until the transfer is over.
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, lines->get());
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &c);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &c);
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  const CURLcode rc = curl_easy_perform(easy.get());
  // A write error is accepted only if OnBody caused it; an answer without a body ends in CURLE_OK
  // instead.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && c.body_started)) {
    return Fail(TransferErrorText(rc, errbuf), ErrorKind::kIo);
  }
  ProbeAnswer answer;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  answer.headers = ResponseHeaders(std::move(c.headers));
  return answer;
}

}  // namespace norvane::protocol::http
