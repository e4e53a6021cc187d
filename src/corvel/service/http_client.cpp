#include "corvel/service/http_client.h"

#include <memory>

#include <curl/curl.h>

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

std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* reply = static_cast<HttpReply*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    reply->Header.clear();  // a new response (after a redirect) starts over
    return len;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  reply->Header.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return len;
}

}  // namespace

void CurlHttpClient::GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }

norvane::Result<HttpReply> CurlHttpClient::Do(const HttpRequest& req) {
  std::unique_ptr<CURL, EasyFree> h(curl_easy_init());
  if (!h) return norvane::Fail("cannot create an HTTP handle");
  CURL* c = h.get();
  HttpReply reply;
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
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    return norvane::Fail(std::string(req.Method) + " " + req.Url + ": " + curl_easy_strerror(rc),
                         norvane::ErrorKind::kIo);
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.Status);
  return reply;
}

}  // namespace corvel::service
