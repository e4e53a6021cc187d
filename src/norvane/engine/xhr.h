// XMLHttpRequest and ProgressEvent for scripts, on libcurl.
//
// Simpler than the browser's in ways scripts can see: send() performs the
// whole exchange before it returns and fires every event during the call;
// the response is always text; each event type holds one listener. Bodies
// are text, a File, a FormData (a multipart body streamed with an exact
// length), or binary data (ArrayBuffer, typed array, DataView; a Blob
// through the compatibility script) sent as its bytes. Redirect modes: "manual" answers the
// redirect itself, "error" fails on the first one, anything else follows up to 20.
//
// Every object is owned by its script object and used on the engine's loop
// thread only; send() blocks that thread for the exchange, bounded by the
// request's timeout and by what is left of the run's time limit. Handler
// properties (onload, onreadystatechange, …) are ordinary script
// properties; listeners live in the target's hidden slot.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "norvane/base/request.h"
#include "norvane/engine/host_object.h"

namespace norvane::engine {

class ProgressEvent : public HostObject {
 public:
  std::string Type;               // "type"
  bool LengthComputable = false;  // "lengthComputable"
  std::int64_t Loaded = 0;        // "loaded"
  std::int64_t Total = 0;         // "total"

  static const HostType& HostTypeOf();
  const HostType& Shape() const override { return HostTypeOf(); }
  static Status Install(JSContextRef ctx);
};

// The event slots of one target (a request or its upload).
class EventProp : public HostObject {
 public:
  static const HostType& HostTypeOf();
  const HostType& Shape() const override { return HostTypeOf(); }

  // Calls target's handler property for type ("on" + type), then its
  // listener, with a new ProgressEvent. False when one threw (*exception
  // is set and the caller must stop).
  static bool Dispatch(JSContextRef ctx, JSObjectRef target, const std::string& type,
                       std::int64_t loaded, std::int64_t total, JSValueRef* exception);
};

class XMLHttpRequestUpload : public EventProp {};

// Header names in canonical form, several values per name.
using HeaderMap = std::map<std::string, std::vector<std::string>>;
// "content-type" → "Content-Type".
std::string CanonicalHeaderKey(const std::string& name);

class XMLHttpRequest : public EventProp {
 public:
  explicit XMLHttpRequest(std::optional<base::ProxyFunc> proxy) : proxyHandler(std::move(proxy)) {}

  static const HostType& HostTypeOf();
  const HostType& Shape() const override { return HostTypeOf(); }
  // Installs ProgressEvent's sibling: the XMLHttpRequest constructor, whose
  // requests use proxy.
  static norvane::Status Install(JSContextRef ctx, std::optional<base::ProxyFunc> proxy);

  bool WithCredentials = false;  // "withCredentials": accepted, no effect
  std::int64_t Timeout = 0;      // "timeout", milliseconds; 0 or less: none
  int ReadyState = 0;            // "readyState"
  int Status = 0;                // "status"
  std::string StatusText;        // "statusText"
  std::string Response;          // "response" and "responseText"
  std::string ResponseUrl;       // "responseURL"
  std::string Redirect;          // "redirect"

 private:
  JSValueRef Open(Call& c);
  JSValueRef SetRequestHeader(Call& c);
  JSValueRef Send(Call& c);
  JSValueRef Abort(Call& c);
  JSValueRef GetResponseHeader(Call& c);
  JSValueRef GetAllResponseHeaders(Call& c);

  // Sets readyState and fires "readystatechange"; false when a handler threw.
  bool SetState(Call& c, int state);

  std::string method;
  std::string url;
  std::optional<HeaderMap> requestHeaders;  // none before the first open
  HeaderMap responseHeaders;
  bool aborted = false;
  std::optional<base::ProxyFunc> proxyHandler;
};

// The script object of request's upload (made on first use).
JSObjectRef UploadObject(JSContextRef ctx, JSObjectRef request);

}  // namespace norvane::engine
