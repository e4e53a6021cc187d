/*
 * Implements the script's XMLHttpRequest on libcurl as a blocking call. Open and SetRequestHeader
 * only record the request; Send picks the body's form, sets up a handle and runs the whole
 * transfer, while the callbacks collect the response in an Outcome. Only after that does Send
 * publish status, headers and body and fire the events, so handlers run after the transfer and not
 * during it. Each event goes through Dispatch, and a handler that throws stops the sequence with
 * its exception left in the call. Abort sets a flag that holds back later state changes and load
 * events.
 */
#include "norvane/engine/xhr.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include "norvane/engine/event_loop.h"
#include "norvane/engine/file.h"
#include "norvane/engine/form_data.h"
#include "norvane/engine/multipart.h"
#include "norvane/protocol/http/curl_client.h"

namespace norvane::engine {

namespace {

// A response body larger than this fails as a read error rather than
// exhausting the process's memory.
constexpr std::size_t kMaxResponseBytes = std::size_t{256} << 20;
// One redirect past this makes libcurl stop with CURLE_TOO_MANY_REDIRECTS, which Send reports as
// an error event.
constexpr long kMaxRedirects = 20;

// Accepts a header name made only of HTTP token characters: "X-Id" passes, "X Id" fails on the
// space, and an empty name is refused. The unsigned char parameter matters, as std::isalnum is
// undefined for negative values.
bool IsToken(const std::string& s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Fallback for a status line without a phrase, as in HTTP/2. A code not listed gives "", and Send
// then makes the status text from the number alone.
std::string_view ReasonPhrase(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// The body of one send.
struct Body {
  // Selects which members count: text for kText (strings and binary data alike), file for kFile,
  // form for kForm. OnRead is used only for the last two.
  enum Kind { kNone, kText, kFile, kForm } kind = kNone;
  std::string text;
  std::shared_ptr<File> file;
  std::optional<Multipart> form;
  // Announced to libcurl as the size of a file or form body, and reported as loaded and total in
  // the upload's progress event.
  std::int64_t length = 0;
  std::int64_t sent = 0;  // of a plain file: bytes handed to the transfer so far
  std::string error;      // a part could not be read
};

// What one exchange came to.
struct Outcome {
  CURLcode code = CURLE_OK;
  std::string error;
  bool headers_done = false;  // the final response's headers arrived
  int status = 0;
  std::string reason;
  HeaderMap headers;
  std::string body;
  std::string final_url;
};

// libcurl calls this once per header line, the blank one that ends a block included. The return
// value must equal the bytes given, or the transfer is aborted.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<Outcome*>(user);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim 1xx) starts afresh.
    out->headers.clear();
    out->headers_done = false;
    const auto sp = line.find(' ');
    // For "HTTP/1.1 404 Not Found" the first space is at 8 and the second at 12, giving status 404
    // and reason "Not Found". Without a second space the reason stays empty.
    out->status = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
    const auto sp2 = sp == std::string::npos ? std::string::npos : line.find(' ', sp + 1);
    out->reason = sp2 == std::string::npos ? std::string() : line.substr(sp2 + 1);
  } else if (line.empty()) {
    // A blank line ends a block, but an interim 100 does not count as the response. A redirect's
    // block does set the flag, and the next status line clears it again.
    if (out->status >= 200 || out->status == 0) out->headers_done = true;
  } else if (const auto colon = line.find(':'); colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    // A value of blanks only becomes "", as find_first_not_of then finds nothing and substr must
    // not be given npos.
    const auto first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? "" : value.substr(first);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    // The canonical key makes "content-type" and "Content-Type" one entry, and repeated headers
    // such as Set-Cookie pile up in order of arrival.
    out->headers[CanonicalHeaderKey(line.substr(0, colon))].push_back(value);
  }
  return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<Outcome*>(user);
  // Checked before appending, so the stored body stays within the limit. With gzip decoding on,
  // these are decoded bytes, so a small compressed response can reach it too.
  if (out->body.size() + size * n > kMaxResponseBytes) {
    out->error = "response body larger than " + std::to_string(kMaxResponseBytes) + " bytes";
    // Taking fewer bytes than offered makes libcurl fail the transfer. The headers are in by then,
    // so Send still publishes the status before it fires the error.
    return 0;
  }
  out->body.append(data, size * n);
  return size * n;
}

// The bytes of an ArrayBuffer, a typed array or a DataView (the part the
// view covers); none for any other value.
std::optional<std::string> BinaryBytes(JSContextRef ctx, JSValueRef value) {
  JSObjectRef o = AsObject(ctx, value);
  if (!o) return std::nullopt;
  // Copies the range out, so the result does not depend on the script's buffer afterwards. A
  // missing buffer means "not binary", while a range that does not fit yields empty bytes.
  const auto bytes_of = [&](JSObjectRef buffer, std::size_t offset,
                            std::size_t length) -> std::optional<std::string> {
    if (!buffer) return std::nullopt;
    const auto* p = static_cast<const char*>(JSObjectGetArrayBufferBytesPtr(ctx, buffer, nullptr));
    const std::size_t size = JSObjectGetArrayBufferByteLength(ctx, buffer, nullptr);
    // offset is compared first so that the unsigned size - offset cannot wrap. With size 8, offset
    // 4 and length 5, 5 > 4 gives an empty string.
    if (!p || offset > size || length > size - offset) return std::string();  // detached
    return std::string(p + offset, length);
  };
  const JSTypedArrayType type = JSValueGetTypedArrayType(ctx, value, nullptr);
  if (type == kJSTypedArrayTypeArrayBuffer) {
    return bytes_of(o, 0, JSObjectGetArrayBufferByteLength(ctx, o, nullptr));
  }
  if (type != kJSTypedArrayTypeNone) {
    return bytes_of(JSObjectGetTypedArrayBuffer(ctx, o, nullptr),
                    JSObjectGetTypedArrayByteOffset(ctx, o, nullptr),
                    JSObjectGetTypedArrayByteLength(ctx, o, nullptr));
  }
  // A DataView is not matched by the typed array checks above, so its range is read through its
  // script properties.
  if (IsInstanceOf(ctx, value, "DataView")) {
    const auto number = [&](const char* name) {
      const double v = JSValueToNumber(ctx, GetProperty(ctx, o, name), nullptr);
      // Casting a negative, infinite or NaN double to size_t is undefined, so such values count as
      // 0.
      return std::isfinite(v) && v >= 0 ? static_cast<std::size_t>(v) : std::size_t{0};
    };
    JSObjectRef buffer = AsObject(ctx, GetProperty(ctx, o, "buffer"));
    // The property could hold something else; only a real ArrayBuffer may go on to the buffer
    // calls in bytes_of.
    if (JSValueGetTypedArrayType(ctx, buffer, nullptr) != kJSTypedArrayTypeArrayBuffer) {
      return std::nullopt;
    }
    return bytes_of(buffer, number("byteOffset"), number("byteLength"));
  }
  return std::nullopt;
}

// A plain file is sent with its declared size as the length: a file that
// ends early or runs on must abort the transfer at once (returning 0 early
// would leave the server waiting for the rest until a time-out, and the
// transfer never asks past the length, so the end is checked with the last
// bytes).
Result<std::size_t> ReadFile(Body& body, char* buf, std::size_t n) {
  // With length 10 and a 4-byte buffer the reads are 4, 4 and 2; the third brings sent to 10 and
  // triggers the check for extra bytes.
  const std::int64_t left = body.length - body.sent;
  if (left == 0) return 0;
  // Capped at what is left, so that a file that has grown cannot push more than the announced
  // length into the request.
  auto got = body.file->Read(buf, static_cast<std::size_t>(std::min<std::int64_t>(left, n)));
  if (!got) return got;
  // Bytes are still owed here, so a read of nothing means the file is shorter than announced.
  if (*got == 0)
    return Fail("file \"" + body.file->Name + "\" ended before its size", ErrorKind::kIo);
  body.sent += static_cast<std::int64_t>(*got);
  if (body.sent == body.length) {
    char extra;
    // One byte past the declared end is enough to tell: a file of the right size gives 0 here.
    auto more = body.file->Read(&extra, 1);
    if (!more) return more;
    if (*more != 0)
      return Fail("file \"" + body.file->Name + "\" is longer than its size", ErrorKind::kIo);
  }
  return got;
}

// Feeds libcurl from the form or the file. A failure must return CURL_READFUNC_ABORT, since 0
// would mean a normal end of data. user points at Send's local Body, which lives until the
// transfer is over.
size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* body = static_cast<Body*>(user);
  Result<std::size_t> got =
      body->kind == Body::kForm ? body->form->Read(buf, size * n) : ReadFile(*body, buf, size * n);
  if (!got) {
    body->error = got.error().message;
    return CURL_READFUNC_ABORT;
  }
  return *got;
}

}  // namespace

// Upper-cases the first letter and each letter after a dash and lower-cases the rest:
// "content-TYPE" becomes "Content-Type". Header maps are keyed this way, so lookups with literals
// such as "Accept-Encoding" work only while new keys pass through here or are written in the same
// form.
std::string CanonicalHeaderKey(const std::string& name) {
  std::string out = name;
  bool upper = true;
  for (char& c : out) {
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                : std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

// ---- ProgressEvent ----

const HostType& ProgressEvent::HostTypeOf() {
  // Built on the first call and shared by all instances. The getters cast without a check, so this
  // table must be used only with ProgressEvent objects.
  static const HostType type = [] {
    HostType t("ProgressEvent");
    t.Field("type", [](HostObject& o, JSContextRef ctx, JSObjectRef) {
      return MakeString(ctx, static_cast<ProgressEvent&>(o).Type);
    });
    t.Field("lengthComputable", [](HostObject& o, JSContextRef ctx, JSObjectRef) {
      return JSValueMakeBoolean(ctx, static_cast<ProgressEvent&>(o).LengthComputable);
    });
    t.Field("loaded", [](HostObject& o, JSContextRef ctx, JSObjectRef) {
      return JSValueMakeNumber(ctx, static_cast<double>(static_cast<ProgressEvent&>(o).Loaded));
    });
    t.Field("total", [](HostObject& o, JSContextRef ctx, JSObjectRef) {
      return JSValueMakeNumber(ctx, static_cast<double>(static_cast<ProgressEvent&>(o).Total));
    });
    return t;
  }();
  return type;
}

Status ProgressEvent::Install(JSContextRef ctx) {
  JSObjectRef ctor = MakeConstructor(ctx, HostTypeOf(), [](Call& c) -> std::shared_ptr<HostObject> {
    // Throwing and returning nullptr go together: the exception is what the script sees, and no
    // object is made.
    if (c.args.empty()) {
      c.Throw("TypeError",
              "Failed to construct 'ProgressEvent': 1 argument required, but only 0 present.");
      return nullptr;
    }
    auto e = std::make_shared<ProgressEvent>();
    e->Type = c.Text(0);
    return e;
  });
  if (!ctor) return Fail("cannot make the ProgressEvent constructor");
  SetProperty(ctx, GlobalObject(ctx), "ProgressEvent", ctor, kJSPropertyAttributeDontEnum);
  return Ok();
}

// ---- EventProp ----

const HostType& EventProp::HostTypeOf() {
  static const HostType type = [] {
    HostType t("XMLHttpRequestEventTarget");
    t.Fn("AddEventListener", [](HostObject&, Call& c) -> JSValueRef {
      // There is one slot per event type, so adding a second listener for a type replaces the
      // first.
      SetProperty(c.ctx, HiddenSlot(c.ctx, c.self), "listener:" + c.Text(0), c.Arg(1));
      return c.Undefined();
    });
    t.Fn("RemoveEventListener", [](HostObject&, Call& c) -> JSValueRef {
      JsString n("listener:" + c.Text(0));
      JSObjectDeleteProperty(c.ctx, HiddenSlot(c.ctx, c.self), n, nullptr);
      return c.Undefined();
    });
    return t;
  }();
  return type;
}

// Calls the "on" property first and then the added listener, both with the same event object.
// Returns false once a handler throws, with the exception stored for the script; callers must then
// fire nothing more. No handler at all counts as success.
bool EventProp::Dispatch(JSContextRef ctx, JSObjectRef target, const std::string& type,
                         std::int64_t loaded, std::int64_t total, JSValueRef* exception) {
  auto event = std::make_shared<ProgressEvent>();
  event->Type = type;
  event->LengthComputable = type == "progress";
  event->Loaded = loaded;
  event->Total = total;
  JSValueRef arg = Wrap(ctx, event);
  // Both handlers are fetched before either is called, so one that the first handler installs or
  // removes takes effect from the next event.
  for (JSValueRef fn : {GetProperty(ctx, target, "on" + type),
                        GetProperty(ctx, HiddenSlot(ctx, target), "listener:" + type)}) {
    if (!IsFunction(ctx, fn)) continue;
    JSValueRef exc = nullptr;
    JSObjectCallAsFunction(ctx, AsObject(ctx, fn), target, 1, &arg, &exc);
    if (exc) {
      *exception = exc;
      return false;
    }
  }
  return true;
}

// ---- XMLHttpRequest ----

JSObjectRef UploadObject(JSContextRef ctx, JSObjectRef request) {
  // Made on first use and kept in the request's hidden slot, so the script and Send get the same
  // object and handlers set on it are found.
  JSObjectRef slot = HiddenSlot(ctx, request);
  JSValueRef up = GetProperty(ctx, slot, "upload");
  if (JSObjectRef o = AsObject(ctx, up)) return o;
  JSObjectRef o = Wrap(ctx, std::make_shared<XMLHttpRequestUpload>());
  SetProperty(ctx, slot, "upload", o);
  return o;
}

const HostType& XMLHttpRequest::HostTypeOf() {
  static const HostType type = [] {
    HostType t("XMLHttpRequest");
    using X = XMLHttpRequest;
    const auto self = [](HostObject& o) -> X& { return static_cast<X&>(o); };
    t.Field(
        "withCredentials",
        [self](HostObject& o, JSContextRef ctx, JSObjectRef) {
          return JSValueMakeBoolean(ctx, self(o).WithCredentials);
        },
        [self](HostObject& o, Call& c) {
          self(o).WithCredentials = JSValueToBoolean(c.ctx, c.Arg(0));
        });
    t.Field("upload", [](HostObject&, JSContextRef ctx, JSObjectRef obj) -> JSValueRef {
      return UploadObject(ctx, obj);
    });
    t.Field(
        "timeout",
        [self](HostObject& o, JSContextRef ctx, JSObjectRef) {
          return JSValueMakeNumber(ctx, static_cast<double>(self(o).Timeout));
        },
        [self](HostObject& o, Call& c) {
          // Clamping keeps the cast to an integer defined. 1500.7 becomes 1500, -5 becomes -1, and
          // NaN or infinity becomes 0; Send applies a limit only for values above 0.
          const double v = JSValueToNumber(c.ctx, c.Arg(0), nullptr);
          self(o).Timeout =
              std::isfinite(v) ? static_cast<std::int64_t>(std::clamp(v, -1.0, 9e15)) : 0;
        });
    t.Field("readyState", [self](HostObject& o, JSContextRef ctx, JSObjectRef) {
      return JSValueMakeNumber(ctx, self(o).ReadyState);
    });
    t.Field("status", [self](HostObject& o, JSContextRef ctx, JSObjectRef) {
      return JSValueMakeNumber(ctx, self(o).Status);
    });
    t.Field("statusText", [self](HostObject& o, JSContextRef ctx, JSObjectRef) {
      return MakeString(ctx, self(o).StatusText);
    });
    t.Field("response", [self](HostObject& o, JSContextRef ctx, JSObjectRef) {
      return MakeString(ctx, self(o).Response);
    });
    t.Field("responseText", [self](HostObject& o, JSContextRef ctx, JSObjectRef) {
      return MakeString(ctx, self(o).Response);
    });
    t.Field("responseURL", [self](HostObject& o, JSContextRef ctx, JSObjectRef) {
      return MakeString(ctx, self(o).ResponseUrl);
    });
    t.Field(
        "redirect",
        [self](HostObject& o, JSContextRef ctx, JSObjectRef) {
          return MakeString(ctx, self(o).Redirect);
        },
        [self](HostObject& o, Call& c) { self(o).Redirect = c.Text(0); });
    t.Embed(EventProp::HostTypeOf());
    t.Fn("Open", &X::Open);
    t.Fn("SetRequestHeader", &X::SetRequestHeader);
    t.Fn("Send", &X::Send);
    t.Fn("Abort", &X::Abort);
    t.Fn("GetResponseHeader", &X::GetResponseHeader);
    t.Fn("GetAllResponseHeaders", &X::GetAllResponseHeaders);
    return t;
  }();
  return type;
}

// libcurl's global setup is done here, before a script can create a request. The proxy function is
// captured once and handed to each new request.
Status XMLHttpRequest::Install(JSContextRef ctx, std::optional<base::ProxyFunc> proxy) {
  protocol::http::EnsureCurlInit();
  JSObjectRef ctor = MakeConstructor(
      ctx, HostTypeOf(), [proxy](Call&) { return std::make_shared<XMLHttpRequest>(proxy); });
  if (!ctor) return Fail("cannot make the XMLHttpRequest constructor");
  SetProperty(ctx, GlobalObject(ctx), "XMLHttpRequest", ctor, kJSPropertyAttributeDontEnum);
  return Ok();
}

// Stores the state before dispatching, so that a handler reads the new readyState. False means
// that a handler threw and the caller must stop.
bool XMLHttpRequest::SetState(Call& c, int state) {
  ReadyState = state;
  return Dispatch(c.ctx, c.self, "readystatechange", 0, 0, c.exception);
}

JSValueRef XMLHttpRequest::Open(Call& c) {
  method = c.Text(0);
  url = c.Text(1);
  // Drops the headers of an earlier request and also marks the request as open, which
  // SetRequestHeader checks. The URL is not examined until Send.
  requestHeaders.emplace();
  responseHeaders.clear();
  if (!aborted) SetState(c, 1);
  return c.Undefined();
}

JSValueRef XMLHttpRequest::SetRequestHeader(Call& c) {
  if (!requestHeaders) {
    return c.Throw("Error", "InvalidStateError: setRequestHeader called before open");
  }
  const std::string name = c.Text(0);
  const std::string value = c.Text(1);
  if (!IsToken(name))
    return c.Throw("SyntaxError", "'" + name + "' is not a valid HTTP header field name");
  // The explicit length 3 keeps the NUL in the search set. A CR or LF would end the header line
  // early, and a NUL would cut it short where Send passes c_str() to libcurl.
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    return c.Throw("SyntaxError", "header value of '" + name + "' holds a line break");
  }
  (*requestHeaders)[CanonicalHeaderKey(name)].push_back(value);
  return c.Undefined();
}

// Changes state and fires events without touching a transfer, since Send blocks until its own is
// over. A repeated call skips the state change but fires the abort events again, the upload's
// before the request's.
JSValueRef XMLHttpRequest::Abort(Call& c) {
  if (!aborted) {
    if (!SetState(c, 0)) return c.Undefined();
  }
  aborted = true;
  JSObjectRef upload = UploadObject(c.ctx, c.self);
  if (!Dispatch(c.ctx, upload, "abort", 0, 0, c.exception)) return c.Undefined();
  Dispatch(c.ctx, c.self, "abort", 0, 0, c.exception);
  return c.Undefined();
}

// The lookup ignores case through the canonical key. Values "a" and "b" come back as "a, b", and a
// missing header gives "" and not null.
JSValueRef XMLHttpRequest::GetResponseHeader(Call& c) {
  auto it = responseHeaders.find(CanonicalHeaderKey(c.Text(0)));
  std::string out;
  if (it != responseHeaders.end()) {
    for (std::size_t i = 0; i < it->second.size(); ++i) out += (i ? ", " : "") + it->second[i];
  }
  return MakeString(c.ctx, out);
}

JSValueRef XMLHttpRequest::GetAllResponseHeaders(Call& c) {
  std::string out;
  // One line per name with its values joined: two Accept-Ranges values x and y give
  // "Accept-Ranges: x, y" and a CRLF.
  for (const auto& [name, values] : responseHeaders) {
    out += name + ": ";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i];
    out += "\r\n";
  }
  return MakeString(c.ctx, out);
}

JSValueRef XMLHttpRequest::Send(Call& c) {
  JSContextRef ctx = c.ctx;
  JSObjectRef self_obj = c.self;
  JSObjectRef upload = UploadObject(ctx, self_obj);
  const auto fire = [&](JSObjectRef target, const char* type, std::int64_t loaded,
                        std::int64_t total) {
    return Dispatch(ctx, target, type, loaded, total, c.exception);
  };

  // The body (parseData).
  Body body;
  JSValueRef arg = c.Arg(0);
  // undefined, null and NaN all mean that there is nothing to send; other values, 0 and ""
  // included, count as a body.
  const bool no_body =
      JSValueIsUndefined(ctx, arg) || JSValueIsNull(ctx, arg) ||
      (JSValueIsNumber(ctx, arg) && std::isnan(JSValueToNumber(ctx, arg, nullptr)));
  // Works on a copy, so a content type chosen below does not stay in requestHeaders for a later
  // Send. Without an Open the map is simply empty.
  HeaderMap headers = requestHeaders.value_or(HeaderMap{});
  if (!no_body && method != "GET" && method != "HEAD") {
    // The specific kinds must be tested first, because the last branch turns whatever is left into
    // text.
    if (auto file = UnwrapAs<File>(ctx, arg)) {
      body.kind = Body::kFile;
      body.file = file;
      body.length = std::max<std::int64_t>(file->Size, 0);
      headers["Content-Type"] = {"application/octet-stream"};
    } else if (UnwrapAs<FormData>(ctx, arg)) {
      auto m = Multipart::NewMultipart();
      if (!m) {
        fire(self_obj, "error", 0, 0);
        return c.Undefined();
      }
      body.kind = Body::kForm;
      body.form = std::move(*m);
      for (auto& [name, v] : FormData::Entries(ctx, AsObject(ctx, arg))) {
        // An entry that is neither a File nor a string is left out of the form.
        if (auto f = UnwrapAs<File>(ctx, v))
          body.form->WriteFile(name, f);
        else if (JSValueIsString(ctx, v))
          body.form->WriteField(name, ValueText(ctx, v));
      }
      // Taken only after all parts are written, since the total is announced up front. The content
      // type below replaces the script's own, as it has to match the form's boundary.
      body.length = body.form->Size();
      headers["Content-Type"] = {body.form->FormDataContentType()};
    } else if (auto bytes = BinaryBytes(ctx, arg)) {
      // Binary data goes out as its bytes, with no content type of its own.
      body.kind = Body::kText;
      body.text = std::move(*bytes);
      body.length = static_cast<std::int64_t>(body.text.size());
    } else {
      body.kind = Body::kText;
      body.text = ValueText(ctx, arg);
      body.length = static_cast<std::int64_t>(body.text.size());
      if (!headers.contains("Content-Type")) headers["Content-Type"] = {"text/plain;charset=UTF-8"};
    }
  }

  // The client for this call.
  Outcome out;
  // Declared, like body and out, before the handle and so destroyed after it; libcurl keeps
  // pointers to all three.
  char errbuf[CURL_ERROR_SIZE] = {0};
  protocol::http::EasyHandle easy = protocol::http::NewEasy();
  CURLU* parsed = curl_url();
  // The flag lets unknown schemes parse, and the check below then turns away whatever is not http
  // or https. An empty URL, as before Open, fails here as well.
  bool built =
      easy && parsed && !url.empty() &&
      curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  if (built) {
    char* scheme = nullptr;
    built = curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
    curl_free(scheme);
  }
  curl_url_cleanup(parsed);
  std::string proxy;
  // When the proxy lookup fails the request is refused rather than sent directly. An empty proxy
  // string means a direct connection.
  if (built && proxyHandler) {
    auto p = (*proxyHandler)(url);
    if (p)
      proxy = *p;
    else
      built = false;
  }
  if (!built) {
    fire(self_obj, "error", 0, 0);
    return c.Undefined();
  }

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its time-outs, which matters in a process with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Applies to redirect targets as well, so a Location with another scheme fails instead of being
  // followed.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());  // "" also shuts out the environment's proxy
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &out);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &out);
  // This option makes libcurl both ask for gzip and decode it. A script that sets Accept-Encoding
  // itself gets the body as it was sent.
  if (!headers.contains("Accept-Encoding")) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  // Any value but these two follows redirects, the empty string included.
  const bool follow = Redirect != "manual" && Redirect != "error";
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);

  // Bounded by the request's timeout and by what is left of the run.
  EventLoop* loop = EventLoop::From(ctx);
  std::int64_t limit_ms = Timeout > 0 ? Timeout : 0;
  const std::int64_t remaining = loop ? loop->Remaining().count() : 0;
  // The run's limit wins only when it is the tighter one. With Timeout 5000 and 3000 left, the
  // limit is 3000 and run_bound is true; with Timeout 2000 it stays 2000 and false. A remaining
  // value of 0 or less adds no limit.
  const bool run_bound = remaining > 0 && (limit_ms == 0 || remaining < limit_ms);
  if (run_bound) limit_ms = remaining;
  if (limit_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_ms));

  if (method == "HEAD") {
    // Setting only the method name would leave libcurl waiting for a body that a HEAD response
    // does not carry.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (body.kind != Body::kNone || method == "POST") {
    // Used for any method with a body, as it turns on sending; the custom method below then
    // changes only the verb, for example to PUT. A POST without a body goes out with length 0.
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    if (body.kind == Body::kText || body.kind == Body::kNone) {
      // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once and would
      // otherwise stop at the first NUL.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.text.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.text.data());  // sized: NUL bytes kept
    } else {
      curl_easy_setopt(e, CURLOPT_READFUNCTION, OnRead);
      curl_easy_setopt(e, CURLOPT_READDATA, &body);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.length));
    }
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_slist* lines = nullptr;
  for (const auto& [name, values] : headers) {
    for (const auto& v : values) lines = curl_slist_append(lines, (name + ": " + v).c_str());
  }
  // Only the script's headers: none of libcurl's own.
  if (!headers.contains("Accept")) lines = curl_slist_append(lines, "Accept:");
  if (!headers.contains("Expect")) lines = curl_slist_append(lines, "Expect:");
  // A name with nothing after the colon removes the header. Otherwise libcurl would label a POST
  // as form data, even for binary bodies sent without a type.
  if (!headers.contains("Content-Type")) lines = curl_slist_append(lines, "Content-Type:");
  // libcurl does not copy the list, so it has to stay alive through curl_easy_perform;
  // header_lines holds it until Send returns.
  protocol::http::HeaderLines header_lines(lines);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, lines);

  out.code = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // The code is 0 when no response came, and the value parsed by OnHeader is then kept.
  if (status > 0) out.status = static_cast<int>(status);
  char* effective = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
  // Copied, because the string behind effective belongs to the handle.
  out.final_url = effective ? effective : url;
  if (const auto hash = out.final_url.find('#'); hash != std::string::npos)
    out.final_url.resize(hash);

  // A failure after the headers is not a transport failure: a connection lost in mid-body still
  // publishes its status and state 2 before the error event.
  bool transport_failed = out.code != CURLE_OK && !out.headers_done;
  // Redirects are not followed in this mode, so one arrives as an ordinary success. Requiring
  // Location lets a 304 without one through as a response.
  if (out.code == CURLE_OK && Redirect == "error" && out.status >= 300 && out.status < 400 &&
      out.headers.contains("Location")) {
    transport_failed = true;  // "redirect failed"
  }
  // Needs its own test, since the last redirect's headers have set headers_done and the check
  // above does not catch it.
  if (out.code == CURLE_TOO_MANY_REDIRECTS) transport_failed = true;  // "too many redirects"
  if (transport_failed) {
    // Either limit produces this code, and run_bound tells them apart: Timeout 5000 with 3000 left
    // ends as "error", Timeout 2000 with 3000 left as "timeout".
    const bool timed_out = out.code == CURLE_OPERATION_TIMEDOUT;
    // A time-out the script asked for is reported as one; any other failure
    // (the run's own limit included) as an error, so the script is told.
    const char* type = timed_out && Timeout > 0 && !run_bound ? "timeout" : "error";
    if (!fire(upload, type, 0, 0)) return c.Undefined();
    fire(self_obj, type, 0, 0);
    return c.Undefined();
  }

  // 4.1: the request went out whole.
  if (!fire(upload, "progress", body.length, body.length)) return c.Undefined();
  // aborted is read again at each step, because any handler fired so far may have called Abort.
  if (!aborted && !fire(upload, "load", 0, 0)) return c.Undefined();
  // 4.2
  ResponseUrl = Redirect == "manual" ? url.substr(0, url.find('#')) : out.final_url;
  // Headers, status and status text are stored before state 2 is announced, so its handler can
  // already read them.
  responseHeaders = std::move(out.headers);
  Status = out.status;
  std::string reason = out.reason;
  if (reason.empty()) reason = ReasonPhrase(out.status);
  // The text includes the code: 200 with no phrase from the server gives "200 OK", and an unlisted
  // 299 gives "299".
  StatusText = std::to_string(out.status) + (reason.empty() ? "" : " " + reason);
  if (!aborted && !SetState(c, 2)) return c.Undefined();
  // 4.3: the body could not be read whole.
  if (out.code != CURLE_OK) {
    fire(self_obj, "error", 0, 0);
    return c.Undefined();
  }
  if (!aborted && !SetState(c, 3)) return c.Undefined();
  // Stored after state 3 and before state 4, so a handler finds the full body at state 4.
  Response = std::move(out.body);
  if (!aborted && !SetState(c, 4)) return c.Undefined();
  // Measured on Response, as out.body has just been moved from. loaded and total are equal because
  // the body is already complete.
  const auto n = static_cast<std::int64_t>(Response.size());
  if (!fire(self_obj, "progress", n, n)) return c.Undefined();
  if (!aborted) fire(self_obj, "load", 0, 0);
  return c.Undefined();
}

}  // namespace norvane::engine
