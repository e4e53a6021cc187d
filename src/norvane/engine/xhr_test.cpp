/*
 * Checks XMLHttpRequest and fetch by running scripts in a real engine against a local FaultServer,
 * then comparing two records: the JSON of the script's last value and the raw requests the server
 * received. Script() sets the global `base` before the run, because the scripts build their URLs
 * from it. Event tests put kRecorder in front of their script; its record() logs events in firing
 * order, so one list comparison covers order, state and byte counts. The later tests use a server
 * as proxy, go through fetch, and run engines on several threads.
 */
#include "norvane/engine/xhr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "norvane/engine/engine.h"
#include "norvane/engine/file.h"
#include "support/fault_server.h"

namespace norvane::engine {
namespace {

using corvel::testing::FaultConnection;
using corvel::testing::FaultServer;
using corvel::testing::HttpAnswer;
using corvel::testing::RawRequest;
using corvel::testing::RedirectAnswer;

// Runs script with `base` set to the server's address; answers the JSON of
// its value.
json::Json Script(Engine& e, const std::string& base, const std::string& script) {
  // Non-fatal checks are used because this function returns a value, which gtest's ASSERT macros
  // do not allow.
  EXPECT_TRUE(e.SetGlobal("base", e.FromJson(base)));
  auto v = e.RunString(script);
  EXPECT_TRUE(v) << (v ? "" : v.error().message);
  // A failed run answers the text "<error>", so the result is not read when absent and a caller's
  // comparison fails as well.
  return v ? v->ToJson() : json::Json("<error>");
}

// The engine lives only for this call. Each run therefore starts with fresh globals, and scripts
// may declare `const x` again.
json::Json Script(const std::string& base, const std::string& script) {
  auto e = Engine::NewEngine();
  return Script(*e, base, script);
}

// Records the events of a request and its upload as "target:type:state".
constexpr const char* kRecorder = R"(
  function record(x) {
    const log = [];
    for (const t of ['load', 'progress', 'abort', 'error', 'timeout']) {
      x['on' + t] = e => log.push('xhr:' + e.type + ':' + x.readyState + (t === 'progress' ? ':' + e.loaded + '/' + e.total : ''));
      x.upload.addEventListener(t, e => log.push('up:' + e.type + (t === 'progress' ? ':' + e.loaded + '/' + e.total : '')));
    }
    x.onreadystatechange = () => log.push('rsc:' + x.readyState);
    return log;
  }
)";

// The "body:" prefix adds 5 bytes, so a 3-byte body such as "hey" comes back as 8, the count seen
// in the progress events. X-Method lets a script read back which method arrived.
FaultServer::Handler Echo() {
  return [](FaultConnection& c, const RawRequest& r) {
    if (r.target.starts_with("/404")) {
      // X-Multi is sent on two lines so that a test can see how repeated response headers are
      // joined.
      c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nX-Multi: a\r\nX-Multi: b\r\n\r\nnope");
    } else {
      c.Send(
          HttpAnswer(200, {"Content-Type: text/plain", "X-Method: " + r.method}, "body:" + r.body));
    }
  };
}

TEST(XhrTest, RequestBodiesAndHeadersReachTheServer) {
  struct Case {
    const char* name;
    // Runs after `x` is created and before `x.status` is read, so it must open and send on `x`.
    const char* script;  // sends one request to base + "/x"
    std::string method;
    std::string body;
    std::optional<std::string> content_type;
    std::optional<std::string> content_length;
  };
  // Lengths count bytes, not characters: 'é€' is 2 + 3 = 5 in UTF-8. Expected bodies holding a NUL
  // are built with an explicit length, since a plain literal would end at the NUL. "\xff" and "A"
  // are separate literals because A is a hex digit and would be read into the escape. The Uint16
  // value 0xff01 goes out in memory order, 01 then ff on a little-endian machine.
  const Case cases[] = {
      {"text without type", "x.open('POST', base + '/x'); x.send('a=1')", "POST", "a=1",
       "text/plain;charset=UTF-8", "3"},
      {"text with json type",
       "x.open('POST', base + '/x'); x.setRequestHeader('content-type', 'application/json'); "
       "x.send('{}')",
       "POST", "{}", "application/json", "2"},
      {"get with a body sends none", "x.open('GET', base + '/x'); x.send('ignored')", "GET", "",
       std::nullopt, std::nullopt},
      {"number body as text", "x.open('PUT', base + '/x'); x.send(12.5)", "PUT", "12.5",
       "text/plain;charset=UTF-8", "4"},
      {"null body", "x.open('DELETE', base + '/x'); x.send(null)", "DELETE", "", std::nullopt,
       std::nullopt},
      {"script file sends nothing", "x.open('POST', base + '/x'); x.send(new File())", "POST", "",
       "application/octet-stream", std::nullopt},
      {"utf-8 text", "x.open('POST', base + '/x'); x.send('é€')", "POST", "é€",
       "text/plain;charset=UTF-8", "5"},
      // Binary data goes out byte for byte (NUL and bytes above 0x7f included),
      // with no content type of its own.
      {"typed array", "x.open('POST', base + '/x'); x.send(new Uint8Array([0, 0x80, 0xff, 0x41]))",
       "POST",
       std::string("\0\x80\xff"
                   "A",
                   4),
       std::nullopt, "4"},
      {"array buffer", "x.open('PUT', base + '/x'); x.send(new Uint8Array([1, 0, 200]).buffer)",
       "PUT", std::string("\x01\0\xc8", 3), std::nullopt, "3"},
      {"part of a buffer",
       "x.open('POST', base + '/x'); x.send(new Uint8Array([9, 1, 0, 3, 9]).subarray(1, 4))",
       "POST", std::string("\x01\0\x03", 3), std::nullopt, "3"},
      {"wider elements", "x.open('POST', base + '/x'); x.send(new Uint16Array([0xff01]))", "POST",
       "\x01\xff", std::nullopt, "2"},
      {"data view",
       "x.open('POST', base + '/x'); x.send(new DataView(new Uint8Array([7, 0, 0xfe, 8]).buffer, "
       "1, 2))",
       "POST", std::string("\0\xfe", 2), std::nullopt, "2"},
      {"blob",
       "x.open('POST', base + '/x'); x.send(new Blob([new Uint8Array([0, 0x90]), 'é'], {type: "
       "'a/b'}))",
       "POST", std::string("\0\x90\xc3\xa9", 4), std::nullopt, "4"},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps its request list to that case's single request.
    FaultServer server(Echo());
    Script(server.url(""),
           std::string("const x = new XMLHttpRequest(); ") + c.script + "; x.status");
    auto reqs = server.Requests();
    // Fatal on purpose: the checks below index reqs[0].
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(reqs[0].method, c.method) << c.name;
    EXPECT_EQ(reqs[0].body, c.body) << c.name;
    EXPECT_EQ(reqs[0].Header("Content-Type"), c.content_type) << c.name;
    auto cl = reqs[0].Header("Content-Length");
    if (cl == "0") cl.reset();  // an empty body may or may not announce its length
    EXPECT_EQ(cl, c.content_length) << c.name;
    EXPECT_FALSE(reqs[0].Header("Accept")) << c.name << ": only the script's headers go out";
  }
}

TEST(XhrTest, RepeatedHeaderSendsBothValues) {
  FaultServer server(Echo());
  // The two names differ only in case, and neither is in canonical form, so they must meet under
  // one name without the second value replacing the first.
  Script(server.url(""), R"(const x = new XMLHttpRequest(); x.open('GET', base + '/x');
      x.setRequestHeader('x-token', 'a'); x.setRequestHeader('X-TOKEN', 'b'); x.send(); 0)");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  std::vector<std::string> values;
  for (const auto& [k, v] : reqs[0].headers) {
    // The exact comparison also proves that the name went out in canonical form; any other
    // spelling would leave the list empty.
    if (k == "X-Token") values.push_back(v);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"a", "b"}));
}

TEST(XhrTest, SuccessfulExchangeFiresEventsInOrder) {
  FaultServer server(Echo());
  auto got = Script(server.url(""), std::string(kRecorder) + R"(
    const x = new XMLHttpRequest();
    const log = record(x);
    x.open('POST', base + '/x#frag');
    x.send('hey');
    [log, x.status, x.statusText, x.responseText, x.response, x.responseURL, x.getResponseHeader('x-method'),
     x.getResponseHeader('x-none'), x.readyState])");
  // The upload finishes before the response states begin, and load comes last, after state 4. The
  // counts are the 3 bytes of "hey" and the 8 of "body:hey". statusText holds the code as well as
  // the phrase, responseURL has lost "#frag", and a header that is not there reads as an empty
  // string.
  EXPECT_EQ(got,
            json::Json::parse(R"([["rsc:1", "up:progress:3/3", "up:load", "rsc:2", "rsc:3", "rsc:4",
      "xhr:progress:4:8/8", "xhr:load:4"], 200, "200 X", "body:hey", "body:hey", ")" +
                              server.url("/x") + R"(", "POST", "", 4])"));
}

TEST(XhrTest, HttpErrorIsALoadWithItsStatus) {
  FaultServer server(Echo());
  auto got = Script(server.url(""), std::string(kRecorder) + R"(
    const x = new XMLHttpRequest();
    const log = record(x);
    x.open('GET', base + '/404');
    x.send();
    [x.status, x.statusText, log.includes('xhr:load:4'), x.getResponseHeader('X-MULTI'),
     x.getAllResponseHeaders().includes('X-Multi: a, b\r\n')])");
  // A 404 is a completed exchange, so it fires load rather than error. The two X-Multi lines read
  // as "a, b" through both getters, whatever case the script asks in.
  EXPECT_EQ(got, json::Json::parse(R"([404, "404 Not Found", true, "a, b", true])"));
}

TEST(XhrTest, RedirectModes) {
  FaultServer server([](FaultConnection& c, const RawRequest& r) {
    if (r.target.starts_with("/loop/")) {
      // "/loop/" is 6 characters long, so "/loop/100" yields 100 and the answer points to
      // /loop/101. The chain has no end, so only the client's own limit can stop it.
      const int n = std::stoi(r.target.substr(6));
      c.Send(RedirectAnswer(302, "/loop/" + std::to_string(n + 1)));
    } else if (r.target == "/from") {
      c.Send(RedirectAnswer(301, "/to"));
    } else {
      c.Send(HttpAnswer(200, {}, "at " + r.target));
    }
  });
  struct Case {
    const char* name;
    const char* mode;
    const char* path;
    json::Json want;  // [status, responseURL path, events]
  };
  // Each list ends with a fourth element, the response text. A refused redirect leaves nothing of
  // the exchange visible: status 0, empty URL and empty text. The empty mode follows just as
  // "follow" does.
  const Case cases[] = {
      {"follow", "", "/from", json::Json::parse(R"([200, "/to", "load", "at /to"])")},
      {"manual", "manual", "/from",
       json::Json::parse(R"([301, "/from", "load", "<a href=\"/to\">moved</a>"])")},
      {"error", "error", "/from", json::Json::parse(R"([0, "", "error", ""])")},
      {"twenty is fine", "follow", "/loop/0", json::Json::parse(R"([0, "", "error", ""])")},
  };
  for (const auto& c : cases) {
    // The script strips `base` from responseURL because the server's address differs from run to
    // run.
    auto got = Script(
        server.url(""),
        std::string("const x = new XMLHttpRequest(); let ev = ''; x.onload = () => ev = 'load';"
                    "x.onerror = () => ev = 'error'; x.open('GET', base + '") +
            c.path + "'); x.redirect = '" + c.mode +
            "'; x.send(); [x.status, x.responseURL.replace(base, ''), ev, x.responseText]");
    EXPECT_EQ(got, c.want) << c.name;
  }
  // An endless chain: the 21st redirect is refused after 20 were followed.
  auto before = server.Requests().size();
  Script(server.url(""),
         "const x = new XMLHttpRequest(); x.open('GET', base + '/loop/100'); x.send(); 0");
  // The server is shared with the cases above, so only the difference counts: the first request
  // plus 20 followed redirects, /loop/100 to /loop/120, make 21.
  EXPECT_EQ(server.Requests().size() - before, 21u);
}

TEST(XhrTest, TimeoutFiresOnUploadThenRequest) {
  // The handler sends no answer and waits for the client to hang up, so the exchange can end only
  // through the script's 50 ms timeout.
  FaultServer server([](FaultConnection& c, const RawRequest&) { c.WaitForClientClose(); });
  auto got = Script(server.url(""), std::string(kRecorder) + R"(
    const x = new XMLHttpRequest();
    const log = record(x);
    x.open('GET', base + '/slow');
    x.timeout = 50;
    x.send();
    [log, x.readyState])");
  // The timeout reaches the upload first, even for a GET without a body. readyState stays at 1 and
  // no further readystatechange fires.
  EXPECT_EQ(got, json::Json::parse(R"([["rsc:1", "up:timeout", "xhr:timeout:1"], 1])"));
}

TEST(XhrTest, NetworkFailuresFireErrorAndNeverThrow) {
  // A port nobody listens on: bind one, note it, close it.
  int port;
  {
    FaultServer gone(Echo());
    // The port is copied out because the server is gone once this block ends.
    port = gone.port();
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto got = Script(base, std::string(kRecorder) + R"(
    const out = [];
    for (const url of [base + '/x', 'not a url', 'file:///etc/passwd', 'ftp://127.0.0.1/x']) {
      const x = new XMLHttpRequest();
      const log = record(x);
      x.open('GET', url);
      x.send();
      out.push(log.join(','));
    }
    const unopened = new XMLHttpRequest();
    const log = record(unopened);
    unopened.send();
    out.push(log.join(','));
    out)");
  // Only the refused connection also fires error on the upload; the malformed URL and the file and
  // ftp schemes fail on the request alone. The unopened request logs no "rsc:1" and reports its
  // error in state 0.
  EXPECT_EQ(got, json::Json::parse(
                     R"(["rsc:1,up:error,xhr:error:1", "rsc:1,xhr:error:1", "rsc:1,xhr:error:1",
      "rsc:1,xhr:error:1", "xhr:error:0"])"));
  // Unlike a failed exchange, misuse of setRequestHeader does throw, so these scripts call
  // RunString directly instead of Script(), which expects success.
  auto e = Engine::NewEngine();
  auto thrown = e->RunString("new XMLHttpRequest().setRequestHeader('a', 'b')");
  ASSERT_FALSE(thrown);
  // Checking the message makes sure the script failed for calling too early and not for some other
  // reason.
  EXPECT_NE(thrown.error().message.find("before open"), std::string::npos);
  // A line break inside a value would end that header and begin another one, so the call has to
  // throw.
  auto injected = e->RunString(
      "const x = new XMLHttpRequest(); x.open('GET', 'http://127.0.0.1/'); x.setRequestHeader('a', "
      "'b\\r\\nEvil: 1')");
  ASSERT_FALSE(injected);
}

TEST(XhrTest, AbortFromUploadProgressSuppressesLaterStateEvents) {
  FaultServer server(Echo());
  auto got = Script(server.url(""), std::string(kRecorder) + R"(
    const x = new XMLHttpRequest();
    const log = record(x);
    // The handler aborts; the listener recorded by record() still runs after it.
    x.upload.onprogress = () => { log.push('abort()'); x.abort(); };
    x.open('POST', base + '/x');
    x.send('abc');
    x.open('GET', base + '/x');
    [log, x.readyState, x.status, x.responseText])");
  // abort() runs inside the handler, so its own events are logged before the listener's
  // "up:progress:3/3". The exchange still completes: the response progress, status 200 and body
  // "body:abc" are there, but states 2 to 4 and load stay silent. The second open() logs nothing
  // either, and readyState remains 0.
  EXPECT_EQ(got, json::Json::parse(
                     R"J([["rsc:1", "abort()", "rsc:0", "up:abort", "xhr:abort:0",
      "up:progress:3/3", "xhr:progress:0:8/8"],
      0, 200, "body:abc"])J"));
}

// A host file of known bytes.
class BytesSource : public FileSource {
 public:
  explicit BytesSource(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    // at_ never passes the size, so the subtraction cannot wrap. At the end k is 0, which is how
    // the reader learns that there is no more.
    const std::size_t k = std::min(n, bytes_.size() - at_);
    std::memcpy(buf, bytes_.data() + at_, k);
    at_ += k;
    return k;
  }
  Status Close() override { return Ok(); }

 private:
  std::string bytes_;
  // Only moves forward, so one source can be read through once; tests make a new one for each
  // upload.
  std::size_t at_ = 0;
};

TEST(XhrTest, FormDataUploadHasItsExactLength) {
  FaultServer server(Echo());
  std::string content(200000, 'z');
  // The first byte differs from the rest so that a check below can tie the part's headers directly
  // to the start of the content.
  content[0] = 'A';
  auto e = Engine::NewEngine();
  ASSERT_TRUE(e->SetGlobal(
      "hostFile",
      e->Wrap(std::make_shared<File>(std::make_shared<BytesSource>(content), "my \"file\".bin",
                                     static_cast<std::int64_t>(content.size())))));
  // This must be the engine that holds `hostFile`, hence the overload that takes one. The appended
  // number 5 and the script's own Content-Type are both expected to be missing from the request.
  auto got = Script(*e, server.url(""), std::string(kRecorder) + R"(
    const f = new FormData();
    f.append('field', 'value 1');
    f.append('upload', hostFile);
    f.append('skipped', 5);
    const x = new XMLHttpRequest();
    const log = record(x);
    x.open('POST', base + '/up');
    x.setRequestHeader('Content-Type', 'text/ignored');
    x.send(f);
    [x.status, log.filter(l => l.startsWith('up:progress'))])");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const RawRequest& r = reqs[0];
  ASSERT_TRUE(r.Header("Content-Length"));
  // Compares the announced length with the bytes that arrived, part headers and boundaries
  // included, not just the file's 200000.
  EXPECT_EQ(std::stoul(*r.Header("Content-Length")), r.body.size());
  const std::string type = r.Header("Content-Type").value_or("");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  // The prefix checked above holds a single '=', so everything after the first one is the
  // boundary.
  const std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(boundary.size(), 60u);
  EXPECT_NE(r.body.find("name=\"field\"\r\n\r\nvalue 1\r\n"), std::string::npos);
  // Quotes in the file name are escaped with a backslash; unescaped, they would end the quoted
  // name early.
  EXPECT_NE(r.body.find("name=\"upload\"; filename=\"my \\\"file\\\".bin\"\r\nContent-Type: "
                        "application/octet-stream\r\n\r\nA"),
            std::string::npos);
  EXPECT_NE(r.body.find(content), std::string::npos);
  // Neither the name nor the value of an unsupported entry may leave a trace in the body.
  EXPECT_EQ(r.body.find("skipped"), std::string::npos);
  EXPECT_TRUE(r.body.ends_with("\r\n--" + boundary + "--\r\n"));
  const std::string n = std::to_string(r.body.size());
  // A single progress event is expected, with loaded and total both equal to the whole multipart
  // body.
  EXPECT_EQ(got, json::Json::parse("[200, [\"up:progress:" + n + "/" + n + "\"]]"));
}

// A file whose bytes do not match its declared size fails the upload at once
// (not after the server gave up waiting for the rest).
TEST(XhrTest, FileOfAnotherLengthThanItsSizeFailsTheUpload) {
  FaultServer server(Echo());
  // Size 100 makes the source run dry after 5 bytes; size 2 leaves 3 bytes unread. Both mismatches
  // must fail.
  for (const std::int64_t size : {100, 2}) {  // "short" is 5 bytes
    auto e = Engine::NewEngine();
    ASSERT_TRUE(e->SetGlobal("hostFile", e->Wrap(std::make_shared<File>(
                                             std::make_shared<BytesSource>("short"), "f", size))));
    auto got = Script(*e, server.url(""), R"(
      const x = new XMLHttpRequest();
      let ev = [];
      x.onerror = () => ev.push('error'); x.onload = () => ev.push('load');
      x.open('POST', base + '/up');
      x.send(hostFile);
      ev)");
    // Exactly one error and no load: the server's answer must not turn a wrong upload into a
    // success.
    EXPECT_EQ(got, json::Json::parse(R"(["error"])")) << size;
  }
}

TEST(XhrTest, ProxyFromTheEngineSettings) {
  // The proxy answers every request itself and records the target it got.
  FaultServer proxy(
      [](FaultConnection& c, const RawRequest&) { c.Send(HttpAnswer(200, {}, "via proxy")); });
  EngineOptions o;
  base::DownloaderProxyConfig p;
  p.Enable = true;
  p.Scheme = "http";
  p.Host = "127.0.0.1:" + std::to_string(proxy.port());
  p.Usr = "u";
  p.Pwd = "s3cret";
  o.proxy = p;
  auto e = Engine::NewEngine(o);
  // Names under .invalid never resolve, so the text "via proxy" can only have come through the
  // proxy.
  auto got = Script(*e, "http://example.invalid", R"(
    const x = new XMLHttpRequest(); x.open('GET', base + '/path?q=1'); x.send(); x.responseText)");
  EXPECT_EQ(got, "via proxy");
  auto reqs = proxy.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // A plain HTTP proxy gets the full URL as its target, since it has to know which host is meant.
  EXPECT_EQ(reqs[0].target, "http://example.invalid/path?q=1");
  // Basic credentials are the user name and password joined by a colon, in base64.
  EXPECT_EQ(reqs[0].Header("Proxy-Authorization"), "Basic dTpzM2NyZXQ=");
}

TEST(XhrTest, FetchOnXhr) {
  int port;
  {
    FaultServer gone(Echo());
    port = gone.port();
  }
  FaultServer server([](FaultConnection& c, const RawRequest& r) {
    if (r.target == "/json")
      c.Send(HttpAnswer(201, {"Content-Type: application/json"}, R"({"echo":")" + r.body + "\"}"));
    else
      c.Send(HttpAnswer(404, {}, "missing"));
  });
  // The controller is aborted before its fetch starts. Both fetches that should fail turn the
  // rejection into a value, because a single rejection would make Promise.all drop the other
  // results. The expected value below is the settled result, not the promise.
  auto got = Script(server.url(""), R"(
    const dead = 'http://127.0.0.1:)" + std::to_string(port) +
                                        R"(/';
    const ctl = new AbortController();
    ctl.abort();
    Promise.all([
      fetch(base + '/json', {method: 'POST', body: 'hi', headers: {'X-A': '1'}})
        .then(r => r.json().then(j => [r.status, r.ok, r.statusText, r.headers.get('content-type'), j.echo, r.url])),
      fetch(base + '/other').then(r => r.text().then(t => [r.status, r.ok, t])),
      fetch(dead).then(() => 'resolved', e => [e instanceof TypeError, e.message]),
      fetch(base + '/json', {signal: ctl.signal}).then(() => 'resolved', e => e.name),
    ]))");
  // statusText is the bare phrase "X" here, while the XMLHttpRequest property reads "200 X". A 404
  // still resolves, with ok false; only the dead port rejects, as a TypeError.
  EXPECT_EQ(got,
            json::Json::parse(
                R"([[201, true, "X", "application/json", "hi", ")" + server.url("/json") +
                R"("], [404, false, "missing"], [true, "Network request failed"], "AbortError"])"));
}

TEST(XhrTest, FetchSendsBinaryBodiesAsTheirBytes) {
  struct Case {
    const char* name;
    const char* body;  // the fetch's body
    std::string bytes;
    std::optional<std::string> content_type;
  };
  // The bytes c3 00 28 are not valid UTF-8, so a detour through text would change them. Unlike a
  // direct XMLHttpRequest send, fetch passes on the Blob's type as Content-Type.
  const Case cases[] = {
      {"typed array", "new Uint8Array([0, 0x80, 0xff, 0x41])",
       std::string("\0\x80\xff"
                   "A",
                   4),
       std::nullopt},
      {"array buffer", "new Uint8Array([0xc3, 0, 0x28]).buffer", std::string("\xc3\0(", 3),
       std::nullopt},
      {"data view", "new DataView(new Uint8Array([5, 0, 0x99, 5]).buffer, 1, 2)",
       std::string("\0\x99", 2), std::nullopt},
      {"blob with type", "new Blob([new Uint8Array([0xfe, 0]), 'é'], {type: 'a/b'})",
       std::string("\xfe\0\xc3\xa9", 4), "a/b"},
  };
  for (const auto& c : cases) {
    FaultServer server(Echo());
    auto got = Script(server.url(""), std::string("fetch(base + '/x', {method: 'POST', body: ") +
                                          c.body + "}).then(r => r.status)");
    EXPECT_EQ(got, 200) << c.name;
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(reqs[0].body, c.bytes) << c.name;
    EXPECT_EQ(reqs[0].Header("Content-Length"), std::to_string(c.bytes.size())) << c.name;
    EXPECT_EQ(reqs[0].Header("Content-Type"), c.content_type) << c.name;
  }
  // A body made from bytes reads back as those bytes.
  EXPECT_EQ(Script("",
                   "new Response(new Uint8Array([0, 0xff])).arrayBuffer()"
                   ".then(b => Array.from(new Uint8Array(b)))"),
            json::Json::parse("[0, 255]"));
}

TEST(XhrTest, EnginesWithRequestsOnSeveralThreads) {
  FaultServer server(Echo());
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counters need no lock.
  std::vector<int> ok(3, 0);
  for (int t = 0; t < 3; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // Each engine is made, used and dropped on one thread; only the server is shared.
        auto e = Engine::NewEngine();
        // A failed round is skipped and shows up as a count below 5 in the final check.
        if (!e->SetGlobal("base", e->FromJson(server.url("")))) continue;
        auto v = e->RunString("fetch(base + '/x', {method: 'POST', body: 't" + std::to_string(t) +
                              "'}).then(r => r.text())");
        if (v && v->ToJson() == "body:t" + std::to_string(t)) ++ok[t];
      }
    });
  }
  // The counters may be read only after every thread has ended.
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, (std::vector<int>{5, 5, 5}));
}

}  // namespace
}  // namespace norvane::engine
