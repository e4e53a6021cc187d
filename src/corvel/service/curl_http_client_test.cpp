// The application's own HTTP client against a loopback server that answers
// byte by byte: what goes out (exactly the caller's headers), how long it
// waits, how much it takes in, and where it ends up after redirects.
#include "corvel/service/http_client.h"

#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "support/fault_server.h"

namespace corvel::service {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FaultConnection;
using testing::FaultServer;
using testing::HttpAnswer;
using testing::RawRequest;
using testing::RedirectAnswer;
using Clock = std::chrono::steady_clock;

// The largest reply body the client takes, after decoding.
constexpr std::size_t kCap = 64u << 20;

// What the server saw, less the lines the transport adds on its own.
Headers Sent(const RawRequest& r) {
  Headers out;
  for (const auto& [k, v] : r.headers) {
    // Names are matched in their exact case. Anything else the client might add, such as Expect or
    // a default User-Agent, stays in the result and fails the comparison with the caller's list.
    if (k != "Host" && k != "Accept-Encoding" && k != "Content-Length") out.emplace_back(k, v);
  }
  return out;
}

TEST(CurlHttpClientTest, SendsExactlyTheCallersHeadersInOrder) {
  struct Case {
    const char* method;
    Headers header;
    std::string body;
    Headers want;  // besides Host, Accept-Encoding and Content-Length
  };
  const std::string big(2u << 20, 'b');  // large enough that curl would ask "Expect: 100-continue"
  const Case cases[] = {
      {"GET",
       {{"cookie", "a=1; b=2"},
        {"X-Mixed-Case", "v"},
        {"Empty", ""},
        {"Referer", "https://r.test/"}},
       "",
       {{"cookie", "a=1; b=2"},
        {"X-Mixed-Case", "v"},
        {"Empty", ""},
        {"Referer", "https://r.test/"}}},
      {"POST", {}, big, {}},  // no form type invented, no Expect
      {"POST", {{"Content-Type", "application/json"}}, "", {{"Content-Type", "application/json"}}},
      {"PUT", {{"Accept", "*/*"}}, "x=1", {{"Accept", "*/*"}}},
      {"DELETE", {}, "", {}},
  };
  FaultServer server(
      [](FaultConnection& c, const RawRequest&) { c.Send(HttpAnswer(200, {}, "ok")); });
  // One client serves all five cases, so a method, header or body left over from an earlier
  // exchange would show in a later one: the empty POST comes right after the 2 MiB one.
  CurlHttpClient http;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    HttpRequest req;
    req.Method = c.method;
    req.Url = server.url("/p?q=1");
    req.Header = c.header;
    req.Body = c.body;
    const auto reply = http.Do(req);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->Status, 200);
    EXPECT_EQ(reply->Body, "ok");
    // The server outlives the loop and its list of requests grows with each case, so the last
    // entry belongs to this one.
    const RawRequest got = server.Requests().back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, "/p?q=1");
    EXPECT_EQ(Sent(got), c.want);
    EXPECT_EQ(got.body, c.body);
    if (std::string_view(c.method) == "POST") {
      // Sent() drops Content-Length, so it is checked here; a POST without a body must still state
      // a length of 0.
      EXPECT_EQ(got.Header("Content-Length"), std::to_string(c.body.size()));
    }
  }
}

TEST(CurlHttpClientTest, ReplyKeepsEveryHeaderInOrder) {
  FaultServer server([](FaultConnection& c, const RawRequest&) {
    c.Send(HttpAnswer(
        201, {"Set-Cookie: a=1; Path=/", "X-Empty:", "set-cookie:   b=2", "X-Tab:\tt"}, "made"));
  });
  CurlHttpClient http;
  const auto reply = http.Do(HttpRequest{.Url = server.url("/")});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->Status, 201);
  EXPECT_EQ(reply->Body, "made");
  // Names keep their case, blanks and tabs before a value are trimmed, an empty value is kept, and
  // the two cookies stay separate entries although their names differ only in case. The final 4 is
  // the length of "made".
  EXPECT_EQ(reply->Header, (Headers{{"Set-Cookie", "a=1; Path=/"},
                                    {"X-Empty", ""},
                                    {"set-cookie", "b=2"},
                                    {"X-Tab", "t"},
                                    {"Content-Length", "4"}}));
}

// A listening socket whose accept queue is full: a further connection is
// never accepted, its handshake never completes.
class FullListener {
 public:
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // sin_port is still 0, so the kernel picks a free port and getsockname reads it back into a,
    // where the filler's connect finds it. If a step fails, port_ stays 0 and the test's ASSERT_GT
    // stops there.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    // With a backlog of 0 Linux still queues one completed connection. The filler takes that place
    // and is not accepted, so it has to stay open as long as the listener is in use.
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) port_ = 0;
  }
  ~FullListener() {
    ::close(filler_);
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int port() const { return port_; }

 private:
  // The destructor closes both descriptors even after an early return; close on -1 just fails with
  // EBADF.
  int fd_ = -1, filler_ = -1, port_ = 0;
};

TEST(CurlHttpClientTest, TimeLimitsEndAnExchangeThatHangs) {
  struct Case {
    const char* what;
    std::function<void(FaultConnection&)> answer;  // null: the connection is never accepted
    seconds connect, total;
  };
  const Case cases[] = {
      {"connection never accepted", nullptr, seconds(1), seconds(60)},
      {"no answer", [](FaultConnection& c) { c.WaitForClientClose(); }, seconds(15), seconds(1)},
      {"headers, then nothing",
       [](FaultConnection& c) {
         // Three of the ten promised bytes arrive, so the client is left waiting for seven more.
         c.Send("HTTP/1.1 200 X\r\nContent-Length: 10\r\n\r\nabc");
         c.WaitForClientClose();
       },
       seconds(15), seconds(1)},
      // Bytes keep arriving, but the whole exchange has a limit.
      {"a trickle that never ends",
       [](FaultConnection& c) {
         // At one byte every 50 ms the promised 100000 bytes would take about 83 minutes. A limit
         // on idle time alone would not end this, because data keeps coming; the loop stops once
         // Send reports failure.
         c.Send("HTTP/1.1 200 X\r\nContent-Length: 100000\r\n\r\n");
         while (c.Send("x")) std::this_thread::sleep_for(milliseconds(50));
         c.CloseAfter();
       },
       seconds(15), seconds(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FaultServer server([&](FaultConnection& conn, const RawRequest&) { c.answer(conn); });
    FullListener full;
    ASSERT_GT(full.port(), 0);
    HttpRequest req;
    // The case without an answer goes to the full listener, so the server's handler is not reached
    // with an empty std::function, which would throw when called.
    req.Url = c.answer ? server.url("/") : full.url();
    req.ConnectTimeout = c.connect;
    req.TotalTimeout = c.total;
    CurlHttpClient http;
    const auto started = Clock::now();
    const auto reply = http.Do(req);
    // In each case the smaller limit is 1 s and the other at least 15 s, so the time taken has to
    // lie between 900 ms and 10 s.
    const auto took = Clock::now() - started;
    ASSERT_FALSE(reply);
    // libcurl keeps its own, coarser clock.
    EXPECT_GE(took, std::min(c.connect, c.total) - milliseconds(100));
    // Far below the other limit: the one that applies ended it.
    EXPECT_LT(took, seconds(10));
  }
}

// A body of n zero bytes, gzip-compressed.
std::string GzipZeros(std::size_t n) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer, matching the
  // Content-Encoding the server announces. If this fails, the empty result trips the caller's
  // check for an empty body.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return "";
  const std::string zeros(1u << 20, '\0');
  std::string out;
  char buf[1 << 16];
  // New input is supplied only once the last block is used up, since a full output buffer can stop
  // deflate midway. For kCap + 1 bytes that makes 64 blocks of 1 MiB and one of a single byte.
  for (std::size_t left = n; left > 0 || z.avail_in > 0;) {
    if (z.avail_in == 0) {
      const std::size_t take = std::min(left, zeros.size());
      // next_in may be declared without const, but deflate only reads from it, so the same block
      // of zeros can be supplied again and again.
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      z.avail_in = static_cast<uInt>(take);
      left -= take;
    }
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    deflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  int rc = Z_OK;
  // All input is consumed by now, but zlib may still hold more output than one buffer takes.
  // Z_FINISH is repeated until Z_STREAM_END; stopping earlier would cut off the end of the data
  // and the gzip trailer.
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = deflate(&z, Z_FINISH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  deflateEnd(&z);
  return out;
}

TEST(CurlHttpClientTest, RepliesAreCappedAfterDecoding) {
  struct Case {
    const char* what;
    std::size_t size;  // decoded
    bool gzip;
    bool ok;
  };
  const Case cases[] = {
      {"exactly the cap", kCap, false, true},
      {"one byte more", kCap + 1, false, false},
      // A small compressed reply that would fill the memory once decoded.
      {"small on the wire, one byte more decoded", kCap + 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = c.gzip ? GzipZeros(c.size) : std::string(c.size, '\0');
    ASSERT_FALSE(body.empty());
    if (c.gzip) {
      // Shows that the wire size is far below the cap, so only the decoded size can be the reason
      // for refusing the reply.
      ASSERT_LT(body.size(), 1u << 20);
    }
    FaultServer server([&](FaultConnection& conn, const RawRequest&) {
      conn.Send(HttpAnswer(
          200,
          c.gzip ? std::vector<std::string>{"Content-Encoding: gzip"} : std::vector<std::string>{},
          body));
    });
    CurlHttpClient http;
    const auto reply = http.Do(HttpRequest{.Url = server.url("/big")});
    EXPECT_EQ(reply.has_value(), c.ok) << (reply ? "" : reply.error().message);
    if (c.ok && reply) {
      EXPECT_EQ(reply->Body.size(), c.size);
      // A body of the right length could still have wrong bytes in it; the server sent nothing but
      // zeros.
      EXPECT_EQ(reply->Body.find_first_not_of('\0'), std::string::npos);
    }
  }
}

// /a/from redirects (setting a cookie on the way); /to is the answer.
TEST(CurlHttpClientTest, RedirectsAreFollowedTheWayBrowsersDo) {
  struct Case {
    int status;
    const char* location;
    const char* want_method;  // at /to, after a POST with a body
    bool want_body;
  };
  // Relative locations resolve against /a/from, so "../to" leads to /to. The first three statuses
  // turn the POST into a GET without a body, while 307 and 308 repeat the method and body
  // unchanged.
  const Case cases[] = {
      {301, "/to", "GET", false},
      {302, "../to", "GET", false},
      {303, "http://127.0.0.1:{port}/to", "GET", false},
      {307, "/to", "POST", true},
      {308, "../to", "POST", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    FaultServer server([&](FaultConnection& conn, const RawRequest& r) {
      // Send returns a value; the cast discards it so that this return agrees with the path below,
      // which returns nothing.
      if (r.target != "/a/from") return (void)conn.Send(HttpAnswer(200, {"X-Final: yes"}, "final"));
      std::string location = c.location;
      if (const auto at = location.find("{port}"); at != std::string::npos) {
        // The port is known only once the server runs, so the absolute location carries a
        // six-character placeholder that is filled in when the request arrives.
        location.replace(at, 6, std::to_string(server.port()));
      }
      conn.Send(HttpAnswer(c.status, {"Location: " + location, "Set-Cookie: r=1"}, "moved"));
    });
    CurlHttpClient http;
    HttpRequest req;
    req.Method = "POST";
    req.Url = server.url("/a/from");
    req.Header = {{"Content-Type", "application/json"}, {"X-Kept", "k"}};
    req.Body = R"({"q":1})";
    const auto reply = http.Do(req);
    ASSERT_TRUE(reply) << reply.error().message;
    // The reply is the last answer alone: its status, headers and body.
    EXPECT_EQ(reply->Status, 200);
    EXPECT_EQ(reply->Body, "final");
    // Neither Location nor Set-Cookie from the first answer may remain here; 5 is the length of
    // "final".
    EXPECT_EQ(reply->Header, (Headers{{"X-Final", "yes"}, {"Content-Length", "5"}}));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const RawRequest& to = requests[1];
    EXPECT_EQ(to.target, "/to");
    EXPECT_EQ(to.method, c.want_method);
    EXPECT_EQ(to.body, c.want_body ? req.Body : "");
    EXPECT_EQ(to.Header("X-Kept"), "k");
    // The first answer set r=1, so a client that stored cookies would send it back in this
    // request.
    EXPECT_FALSE(to.Header("Cookie")) << "no cookie jar";
  }
}

TEST(CurlHttpClientTest, RedirectsThatLeadNowhere) {
  struct Case {
    const char* what;
    std::function<std::string(const RawRequest&)> answer;
    bool ok;               // a reply, else an error
    std::size_t requests;  // all the server saw
  };
  const Case cases[] = {
      // The first request and ten redirects followed.
      {"a loop",
       [](const RawRequest& r) { return RedirectAnswer(302, r.target == "/a" ? "/b" : "/a"); },
       false, 11},
      {"to a scheme other than HTTP",
       [](const RawRequest&) { return RedirectAnswer(302, "file:///etc/passwd"); }, false, 1},
      // Handed back as it is, for the caller to judge.
      {"no Location", [](const RawRequest&) { return HttpAnswer(302, {}, "where?"); }, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FaultServer server([&](FaultConnection& conn, const RawRequest& r) { conn.Send(c.answer(r)); });
    CurlHttpClient http;
    const auto reply = http.Do(HttpRequest{.Url = server.url("/a")});
    EXPECT_EQ(reply.has_value(), c.ok) << (reply ? reply->Body : reply.error().message);
    if (c.ok && reply) {
      EXPECT_EQ(reply->Status, 302);
      EXPECT_EQ(reply->Body, "where?");
    }
    // The count catches a client that fails as expected but stops following too early or too late.
    EXPECT_EQ(server.Requests().size(), c.requests);
  }
}

// Credentials stay with the origin they were given for.
TEST(CurlHttpClientTest, ARedirectToAnotherOriginTakesNoCredentials) {
  // Both servers listen on loopback, and a different port is enough to make a different origin.
  // This one is declared first because the other's handler asks it for its URL.
  FaultServer other(
      [](FaultConnection& conn, const RawRequest&) { conn.Send(HttpAnswer(200, {}, "there")); });
  FaultServer first([&](FaultConnection& conn, const RawRequest& r) {
    conn.Send(r.target == "/here"   ? HttpAnswer(200, {}, "here")
              : r.target == "/same" ? RedirectAnswer(302, "/here")
                                    : RedirectAnswer(302, other.url("/there")));
  });
  CurlHttpClient http;
  for (const char* path : {"/same", "/away"}) {
    SCOPED_TRACE(path);
    HttpRequest req;
    req.Url = first.url(path);
    req.Header = {{"Cookie", "s=1"}, {"Authorization", "Bearer t"}, {"X-Other", "o"}};
    ASSERT_TRUE(http.Do(req));
  }
  const auto same = first.Requests();
  // The three are /same, the /here it redirects to, and /away, so index 1 is the request made
  // after the redirect within one origin.
  ASSERT_EQ(same.size(), 3u);
  EXPECT_EQ(Sent(same[1]),
            (Headers{{"Cookie", "s=1"}, {"Authorization", "Bearer t"}, {"X-Other", "o"}}));
  const auto away = other.Requests();
  ASSERT_EQ(away.size(), 1u);
  // Cookie and Authorization are gone although the caller set them as ordinary headers; the
  // unrelated header still travels along.
  EXPECT_EQ(Sent(away[0]), (Headers{{"X-Other", "o"}}));
}

}  // namespace
}  // namespace corvel::service
