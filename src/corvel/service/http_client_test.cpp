/*
 * Drives the curl client against a server that breaks its answer at a chosen point. Each case runs
 * the same request twice, first through Send, which tells a broken body from a failed exchange,
 * then through Do, which treats both as errors.
 */
#include "corvel/service/http_client.h"

#include <gtest/gtest.h>

#include "support/fault_server.h"

namespace corvel::service {
namespace {

using corvel::testing::FaultConnection;
using corvel::testing::FaultServer;
using corvel::testing::HttpAnswer;
using corvel::testing::RawRequest;

// Where a reply breaks decides what failed: before its headers were complete
// nothing was received (a transport failure); after them, its body.
TEST(CurlHttpClientTest, TellsABrokenBodyFromAFailedExchange) {
  struct Case {
    const char* what;
    std::function<void(FaultConnection&, const RawRequest&)> serve;
    bool replied;      // Send gives a reply
    long status;       // ... with this status
    bool body_failed;  // ... and BodyError set
    const char* body;  // what of the body arrived
  };
  const Case cases[] = {
      {"whole reply",
       [](FaultConnection& c, const RawRequest&) { c.Send(HttpAnswer(200, {}, "hello")); }, true,
       200, false, "hello"},
      {"closed inside a declared length",
       [](FaultConnection& c, const RawRequest&) {
         // 100 bytes are declared and 7 arrive, so curl reports a failure after the headers were
         // complete; the 7 bytes stay in Body.
         c.Send("HTTP/1.1 200 X\r\nContent-Length: 100\r\n\r\npartial");
         c.CloseAfter();
       },
       true, 200, true, "partial"},
      {"closed right after the headers",
       [](FaultConnection& c, const RawRequest&) {
         c.Send("HTTP/1.1 404 X\r\nContent-Length: 10\r\n\r\n");
         c.CloseAfter();
       },
       true, 404, true, ""},
      {"reset in the middle of the body",
       [](FaultConnection& c, const RawRequest&) {
         c.Send("HTTP/1.1 200 X\r\nContent-Length: 100\r\n\r\n{\"code\":0,");
         c.Reset();
       },
       true, 200, true, "{\"code\":0,"},
      {"closed before any answer", [](FaultConnection& c, const RawRequest&) { c.CloseAfter(); },
       false, 0, false, ""},
      {"closed inside the headers",
       [](FaultConnection& c, const RawRequest&) {
         // No blank line ever ends this header block, so the client never marks the headers as
         // final.
         c.Send("HTTP/1.1 200 X\r\nContent-Le");
         c.CloseAfter();
       },
       false, 0, false, ""},
      {"closed after an interim answer",
       [](FaultConnection& c, const RawRequest&) {
         // This block does end with a blank line, but a status below 200 is interim and does not
         // count as the reply.
         c.Send("HTTP/1.1 100 Continue\r\n\r\n");
         c.CloseAfter();
       },
       false, 0, false, ""},
      {"redirected to an answer that never comes",
       [](FaultConnection& c, const RawRequest& r) {
         // One handler serves both hops: the 302 sends the client on to /gone, where the
         // connection closes. The complete headers of the 302 must not pass for a reply.
         if (r.target == "/gone") {
           c.CloseAfter();
         } else {
           c.Send(HttpAnswer(302, {"Location: /gone"}, ""));
         }
       },
       false, 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FaultServer server(c.serve);
    CurlHttpClient http;
    HttpRequest req;
    req.Url = server.url("/api");
    auto reply = http.Send(req);
    ASSERT_EQ(reply.has_value(), c.replied) << (reply ? "" : reply.error().message);
    // A second exchange, not a second look at the first, so the handlers must behave the same on
    // every connection.
    auto whole = http.Do(req);
    EXPECT_EQ(whole.has_value(), c.replied && !c.body_failed);
    if (!c.replied) {
      EXPECT_TRUE(reply.error().Is(norvane::ErrorKind::kIo));
      // Without a reply there is no status or body to compare.
      continue;
    }
    EXPECT_EQ(reply->Status, c.status);
    EXPECT_EQ(reply->BodyError.has_value(), c.body_failed);
    EXPECT_EQ(reply->Body, c.body);
    if (c.body_failed) {
      EXPECT_TRUE(reply->BodyError->Is(norvane::ErrorKind::kIo));
      EXPECT_NE(reply->BodyError->message.find(req.Url), std::string::npos)
          << reply->BodyError->message;
      // The texts can match across two exchanges because they are built from method, address and
      // curl's reason, with nothing that varies per call.
      EXPECT_EQ(whole.error().message, reply->BodyError->message);
    }
  }
}

}  // namespace
}  // namespace corvel::service
