#include "corvel/service/http_client.h"

#include <charconv>
#include <memory>

#include <curl/curl.h>

#include "norvane/base/ascii.h"

namespace corvel::service {
namespace {

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

constexpr std::size_t kMaxBody = 64u << 20;  // an API reply larger than this is refused

std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t len = size * n;
  if (body->size() + len > kMaxBody) return 0;
  body->append(data, len);
  return len;
}

// What the header callback has seen of the reply being received.
struct HeaderState {
  HttpReply* reply = nullptr;
  long status = 0;             // of the latest status line
  bool location = false;       // the latest header block has a Location
  bool final_headers = false;  // the headers of the reply that is kept are complete
};

std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* state = static_cast<HeaderState*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    state->reply->Header.clear();  // a new response (after a redirect) starts over
    const auto sp = line.find(' ');
    state->status = 0;
    if (sp != std::string_view::npos) {
      std::from_chars(line.data() + sp + 1, line.data() + line.size(), state->status);
    }
    state->location = false;
    state->final_headers = false;
    return len;
  }
  if (line.empty()) {
    // The end of a header block. An interim answer (1xx) or a redirect that
    // is followed is not the reply; anything else is, and from here on a
    // failure is one of reading its body.
    const bool redirect = state->status / 100 == 3 && state->status != 304 && state->location;
    state->final_headers = state->status >= 200 && !redirect;
    return len;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  const std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  if (norvane::EqualFoldAscii(name, "Location")) state->location = true;
  state->reply->Header.emplace_back(std::string(name), std::string(value));
  return len;
}

}  // namespace

void CurlHttpClient::GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }

norvane::Result<HttpReply> CurlHttpClient::Send(const HttpRequest& req) {
  std::unique_ptr<CURL, EasyFree> h(curl_easy_init());
  if (!h) return norvane::Fail("cannot create an HTTP handle");
  CURL* c = h.get();
  HttpReply reply;
  HeaderState header_state{&reply};
  std::unique_ptr<curl_slist, ListFree> headers;
  curl_slist* list = nullptr;
  bool has_accept = false;
  bool has_type = false;
  for (const auto& [name, value] : req.Header) {
    if (curl_strequal(name.c_str(), "Accept")) has_accept = true;
    if (curl_strequal(name.c_str(), "Content-Type")) has_type = true;
    // "Name;" is how curl is told to send a header with an empty value
    // ("Name:" would remove it).
    list = curl_slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
  }
  if (!has_accept) list = curl_slist_append(list, "Accept:");
  // Requests carry exactly the headers their callers set: no form type is
  // invented for a body whose caller named none.
  if (!has_type) list = curl_slist_append(list, "Content-Type:");
  list = curl_slist_append(list, "Expect:");
  headers.reset(list);

  curl_easy_setopt(c, CURLOPT_URL, req.Url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  const bool with_body = !req.Body.empty() || req.Method == "POST" || req.Method == "PUT";
  if (with_body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.Body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
  }
  // GET, HEAD and POST are libcurl's own, not custom method text: a custom
  // method goes out again after a 301/302/303 has turned the request into a
  // GET, which would make it a POST without its body.
  if (req.Method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (req.Method != "POST" && (req.Method != "GET" || with_body)) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(req.ConnectTimeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(req.TotalTimeout.count()));
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.Body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  // A proxy's answer to CONNECT is no reply of the server's: kept out of the
  // headers, a failure after it is not taken for a broken body.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &header_state);

  const CURLcode rc = curl_easy_perform(c);
  const auto failure = [&](std::string_view why) {
    return norvane::Error{norvane::ErrorKind::kIo,
                          req.Method + " " + req.Url + ": " + std::string(why)};
  };
  if (rc != CURLE_OK) {
    if (!header_state.final_headers) return std::unexpected(failure(curl_easy_strerror(rc)));
    reply.BodyError = failure(curl_easy_strerror(rc));
  } else if (!header_state.final_headers) {
    // curl accepts a connection closed in the middle of the headers as a
    // complete, empty reply; nothing whole was received.
    return std::unexpected(failure("the connection closed inside the reply's headers"));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.Status);
  return reply;
}

}  // namespace corvel::service
