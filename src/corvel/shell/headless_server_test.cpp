/*
 * Exercises the HTTP front of the bound API over real loopback sockets: address parsing, the
 * token, host and origin checks, page files, compression and socket options. The fixture builds an
 * ApiGroup, binds a server to a free port and runs it on a second thread, so a test body acts as a
 * caller inside the same process. Order matters: Bind fixes the port, Run then occupies its
 * thread, and Stop lets that thread be joined before the members go. Some tests bind further
 * servers that are never run, to look at Bind alone.
 */
#include "corvel/shell/headless_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <httplib.h>
#include "norvane/rest/server.h"

#include "corvel/initialize/init.h"
#include "support/offline.h"
#include "support/recording_engine.h"
#include "support/temp_dir.h"

namespace corvel::shell {
namespace {

TEST(ListenAddressTest, Parses) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  // The refused rows each break one rule: no port, a port above 65535, an empty host, a digit
  // followed by other text, and a bracketed address without the colon before its port. Port 0 is
  // accepted because it asks for a free port. The host and port columns are read for accepted rows
  // alone.
  const Case cases[] = {
      {"127.0.0.1:17800", true, "127.0.0.1", 17800},
      {"localhost:0", true, "localhost", 0},
      {"[::1]:8080", true, "::1", 8080},
      {"127.0.0.1", false, "", 0},
      {"127.0.0.1:70000", false, "", 0},
      {":80", false, "", 0},
      {"127.0.0.1:8x", false, "", 0},
      {"[::1]8080", false, "", 0},
  };
  for (const auto& c : cases) {
    auto a = ParseListenAddress(c.text);
    ASSERT_EQ(a.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a->host, c.host);
      EXPECT_EQ(a->port, c.port);
    }
  }
  EXPECT_EQ(NewToken().size(), 32u);
  EXPECT_NE(NewToken(), NewToken());
}

// Members are initialised in declaration order and destroyed in reverse. big_script_ therefore
// comes before files_, which is built from it, and files_ before assets_; server_ goes away before
// the api_ and assets_ it refers to.
class HeadlessServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(initialize::Init(state_, dir_ / "kk.db", dir_ / "key").has_value());
    api::Services s;
    s.settings = state_.settings.get();
    s.download_folder = &state_.download_folder;
    s.folder_chooser = &chooser_;
    s.http = &http_;
    s.engine = &engine_;
    s.endpoints = testing::OfflineEndpoints();
    api_ = std::make_unique<api::ApiGroup>(s);
    server_ = std::make_unique<HeadlessServer>(
        *api_, assets_, HeadlessServer::Options{{"127.0.0.1", 0}, "secret-token", false});
    // With port 0 requested, port() is of use to the tests from here on.
    ASSERT_TRUE(server_->Bind().has_value());
    // Run blocks until Stop, so it needs a thread of its own. The flag set after it is what ends
    // the wait below when Run returns early.
    thread_ = std::thread([this] {
      (void)server_->Run();
      ended_ = true;
    });
    // Until it serves, or Run has given up (then the test fails here instead
    // of waiting for ever).
    while (!server_->running() && !ended_)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(server_->running());
  }
  // Stop has no effect on a server that is not yet running, which is why SetUp waits for
  // running(); without that wait the join could block for ever. The join comes before CloseServer,
  // so no request is still being served by Run at that point.
  void TearDown() override {
    server_->Stop();
    if (thread_.joinable()) thread_.join();
    EXPECT_TRUE(norvane::rest::CloseServer());
  }
  // Carries the right token by default, so a test can vary one other header and know that a
  // refusal comes from that header.
  httplib::Client Client() {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_default_headers({{"Authorization", "Bearer secret-token"}});
    return c;
  }

  testing::TempDir dir_;
  initialize::State state_;
  api::NoFolderChooser chooser_;
  service::CurlHttpClient http_;
  testing::RecordingEngine engine_;
  // Adds up to 51,780 bytes: 19 fixed characters a line plus the number twice, over 2000 lines.
  // The text is repetitive, so it compresses far below the one third that the brotli test demands.
  std::string big_script_ = [] {
    std::string s;
    for (int i = 0; i < 2000; ++i)
      s += "export const v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    return s;
  }();
  std::vector<EmbeddedFile> files_ = {{"/index.html", "<html>shell</html>"},
                                      {"/assets/app-1.js", "console.log(1)"},
                                      {"/assets/big-1.js", big_script_},
                                      {"/assets/pre-1.js", big_script_},
                                      {"/assets/pre-1.js.br", "made by the page build"}};
  Assets assets_{files_};
  std::unique_ptr<api::ApiGroup> api_;
  std::unique_ptr<HeadlessServer> server_;
  std::thread thread_;
  std::atomic<bool> ended_{false};  // Run has returned
};

TEST_F(HeadlessServerTest, ApiAnswersWithStatusAndEnvelope) {
  struct Case {
    const char* path;
    std::string body;
    const char* auth;  // nullptr: the right token
    int status;
    std::string want_body;  // prefix
  };
  // The wrong token has the same 12 characters in length as the right one, so comparing lengths
  // alone would not refuse it. HTTP status and envelope code are separate: malformed arguments
  // give 400 with code 7, while a method that ran and failed, as the folder choice does here,
  // gives 200 with code 7.
  const Case cases[] = {
      {"/api/ApiGroup/Information", "[]", nullptr, 200,
       R"({"code":0,"data":"1.3.7","msg":"success"})"},
      {"/api/ApiGroup/Information", "", nullptr, 200, R"({"code":0,)"},
      {"/api/ApiGroup/Information", "[]", "Bearer wrong-token!", 401, "unauthorized"},
      {"/api/ApiGroup/Information", "[]", "", 401, "unauthorized"},
      {"/api/ApiGroup/NoSuch", "[]", nullptr, 404, "unknown method"},
      {"/api/Other/Information", "[]", nullptr, 404, "not found"},
      {"/api/ApiGroup/Information", "[1]", nullptr, 400, R"({"code":7,"data":null,"msg":")"},
      {"/api/ApiGroup/PausedTask", "[", nullptr, 400, R"({"code":7,"data":null,"msg":")"},
      {"/api/ApiGroup/PausedTask", R"({"id":"x"})", nullptr, 400, R"({"code":7,)"},
      // Nested deeper than a value can be copied safely: refused as a body.
      {"/api/ApiGroup/Information",
       "[" + std::string(1000000, '[') + std::string(1000000, ']') + "]", nullptr, 400,
       R"({"code":7,"data":null,"msg":"请求体不是合法的 JSON)"},
      {"/api/ApiGroup/DownloadSelectDirectory", "[]", nullptr, 200, R"({"code":7,"data":null,)"},
  };
  for (const auto& c : cases) {
    // A plain client rather than Client(), whose default header would supply the token to the rows
    // that must go without one.
    httplib::Client cl("127.0.0.1", server_->port());
    httplib::Headers h;
    if (!c.auth)
      h.emplace("Authorization", "Bearer secret-token");
    else if (*c.auth)
      h.emplace("Authorization", c.auth);
    auto res = cl.Post(c.path, h, c.body, "application/json");
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path << " " << c.body;
    EXPECT_TRUE(res->body.starts_with(c.want_body)) << c.path << ": " << res->body;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  }
}

TEST_F(HeadlessServerTest, RefusesForeignHostNames) {
  const std::string port = std::to_string(server_->port());
  for (const auto& [host, ok] :
       std::vector<std::pair<std::string, bool>>{{"127.0.0.1:" + port, true},
                                                 {"localhost:" + port, true},
                                                 {"evil.example:" + port, false},
                                                 {"127.0.0.1:1", false}}) {
    auto cl = Client();
    auto res = cl.Post("/api/ApiGroup/Information", {{"Host", host}}, "[]", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, ok ? 200 : 403) << host;
    auto page = cl.Get("/", {{"Host", host}});
    EXPECT_EQ(page->status, ok ? 200 : 403) << host;
  }
}

TEST_F(HeadlessServerTest, RefusesCallsFromPagesOfOtherOrigins) {
  const std::string own = "http://127.0.0.1:" + std::to_string(server_->port());
  // An origin must match whole. The server's own origin followed by .evil.example would pass a
  // prefix comparison, and the https row differs in its scheme alone. Browsers send the text null
  // for opaque origins such as sandboxed frames, so it counts as foreign, unlike a missing header.
  for (const auto& [origin, ok] : std::vector<std::pair<std::string, bool>>{
           {"", true},  // no browser page: the token alone decides
           {own, true},
           {"http://evil.example", false},
           {"null", false},
           {own + ".evil.example", false},
           {"https://127.0.0.1:" + std::to_string(server_->port()), false}}) {
    auto cl = Client();
    httplib::Headers h{{"Authorization", "Bearer secret-token"}};
    if (!origin.empty()) h.emplace("Origin", origin);
    auto res = cl.Post("/api/ApiGroup/Information", h, "[]", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, ok ? 200 : 403) << origin;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  }
}

TEST_F(HeadlessServerTest, ServesPagesWithRouteFallback) {
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* body;
  };
  // A path without a file, such as /setting, gets index.html so that the page's own router can
  // take over, and a query does not disturb this. A missing file under /assets stays a 404:
  // answering it with HTML would hand the browser a page where it expects a script.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<html>shell</html>"},
      {"/setting", 200, "text/html; charset=utf-8", "<html>shell</html>"},
      {"/UCFileBrowser?surl=a", 200, "text/html; charset=utf-8", "<html>shell</html>"},
      {"/assets/app-1.js", 200, "text/javascript; charset=utf-8", "console.log(1)"},
      {"/assets/missing.js", 404, nullptr, nullptr},
  };
  auto cl = Client();
  cl.set_default_headers({});  // pages need no token
  for (const auto& c : cases) {
    auto res = cl.Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    if (c.type) {
      EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
      EXPECT_EQ(res->body, c.body);
    }
  }
}

TEST_F(HeadlessServerTest, SendsPageFilesBrotliCompressedToThoseWhoTakeIt) {
  struct Case {
    const char* accept;
    const char* encoding;  // Content-Encoding expected
  };
  const Case cases[] = {{"br", "br"}, {"gzip, deflate, br", "br"}, {"identity", ""}};
  for (const auto& c : cases) {
    httplib::Client raw("127.0.0.1", server_->port());
    // Left on, the client would unpack the body itself, and the sizes and bytes below would not be
    // those sent.
    raw.set_decompress(false);
    auto res = raw.Get("/assets/big-1.js", {{"Accept-Encoding", c.accept}});
    ASSERT_TRUE(res) << c.accept;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Encoding"), c.encoding) << c.accept;
    // Expected for the identity answer as well: a shared cache needs it to keep the compressed and
    // plain copies apart.
    EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding");
    if (std::string(c.encoding) == "br") {
      // Less than 17,260 of the 51,780 bytes.
      EXPECT_LT(res->body.size(), big_script_.size() / 3);
      EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
    } else {
      // Compared inside EXPECT_TRUE so that a failure does not print both long texts.
      EXPECT_TRUE(res->body == big_script_) << c.accept;
    }
  }
  // The page build's brotli copy goes out as it is, never compressed here;
  // it is not a page of its own.
  httplib::Client raw("127.0.0.1", server_->port());
  raw.set_decompress(false);
  auto pre = raw.Get("/assets/pre-1.js", {{"Accept-Encoding", "br"}});
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->get_header_value("Content-Encoding"), "br");
  EXPECT_EQ(pre->body, "made by the page build");
  pre = raw.Get("/assets/pre-1.js", {{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(pre);
  EXPECT_TRUE(pre->body == big_script_);
  pre = raw.Get("/assets/pre-1.js.br");
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->status, 404);

  // A client that unpacks it gets the file as built.
  auto cl = Client();
  auto res = cl.Get("/assets/big-1.js", {{"Accept-Encoding", "br"}});
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->body == big_script_);
}

// Connections that arrive faster than they are accepted wait in the
// listening socket's queue. A shallow queue (the HTTP library's own is 5)
// drops the rest, and each dropped caller waits a second for its SYN to be
// resent. A server that is bound but accepts nothing yet shows the depth:
// every one of 40 connections completes its handshake.
TEST_F(HeadlessServerTest, QueuesABurstOfConnectionsBeforeAcceptingThem) {
  HeadlessServer idle(*api_, assets_, {{"127.0.0.1", 0}, "t", false});
  ASSERT_TRUE(idle.Bind().has_value());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(idle.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<pollfd> socks;
  for (int i = 0; i < 40; ++i) {
    // Non-blocking, so all 40 handshakes are under way together; a blocking connect would wait for
    // each in turn and make no burst.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
    socks.push_back({fd, POLLOUT, 0});
  }
  // A dropped SYN is resent after a second and dropped again while the queue
  // stays full, so the wait ends in failure, not in a slow pass.
  std::size_t connected = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!socks.empty()) {
    // Recomputed each round, so the five seconds bound the whole wait and not each poll.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 ||
        ::poll(socks.data(), socks.size(), static_cast<int>(left.count())) <= 0)
      break;
    // The predicate does the work: it counts and closes each settled socket, and removing it
    // leaves poll with the pending ones.
    std::erase_if(socks, [&](const pollfd& p) {
      if (!(p.revents & (POLLOUT | POLLERR | POLLHUP))) return false;
      // POLLOUT is raised for a failed connect too; SO_ERROR tells the two apart.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      EXPECT_EQ(err, 0);
      connected += err == 0;
      ::close(p.fd);
      return true;
    });
  }
  EXPECT_EQ(connected, 40u);
  for (const auto& p : socks) ::close(p.fd);
}

// The library writes an answer's head and body apart: with Nagle's
// algorithm on the server's side of a connection, the body waits for the
// caller's delayed acknowledgement of the head.
TEST_F(HeadlessServerTest, AnswersWithoutNagleDelay) {
  // A raw socket, because its local port is needed below to recognise the server's end.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(server_->port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // One answer read whole: the server has accepted the connection and keeps
  // it open for the next request.
  const std::string request =
      "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string got;
  char buf[4096];
  // The head and body may arrive in separate pieces, so reading goes on until the page's closing
  // tag. A closed connection or an error fails the test instead of looping.
  while (got.find("</html>") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len), 0);
  // The server's end of this connection, among this process's descriptors.
  int found = 0;
  // Server and caller share a process, so the accepted socket is found by its two ports: local
  // equal to the server's, peer equal to this caller's. The listening socket has no peer and the
  // caller's own end has the ports reversed, so neither matches.
  for (int s = 0; s < 4096; ++s) {
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
        local.sin_family != AF_INET || local.sin_port != a.sin_port ||
        ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
        peer.sin_port != mine.sin_port)
      continue;
    int nodelay = 0;
    socklen_t nl = sizeof nodelay;
    ASSERT_EQ(::getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &nodelay, &nl), 0);
    EXPECT_NE(nodelay, 0);
    ++found;
  }
  EXPECT_EQ(found, 1);
  ::close(fd);
}

// Both refusals must come from Bind itself, before anything listens. The first message has to name
// the option that allows a remote address; the second shows that an empty token is refused even on
// loopback.
TEST(HeadlessServerBindTest, NonLoopbackNeedsExplicitConsent) {
  std::vector<EmbeddedFile> none;
  Assets assets(none);
  testing::TempDir dir;
  initialize::State state;
  ASSERT_TRUE(initialize::Init(state, dir / "kk.db", dir / "key").has_value());
  service::CurlHttpClient http;
  api::Services services;
  services.http = &http;
  testing::RecordingEngine engine;
  services.engine = &engine;
  services.settings = state.settings.get();
  services.download_folder = &state.download_folder;
  services.endpoints = testing::OfflineEndpoints();
  api::ApiGroup api(services);
  HeadlessServer remote(api, assets, {{"0.0.0.0", 0}, "t", false});
  auto st = remote.Bind();
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message.find("--allow-remote"), std::string::npos);
  HeadlessServer no_token(api, assets, {{"127.0.0.1", 0}, "", false});
  EXPECT_FALSE(no_token.Bind().has_value());
  EXPECT_TRUE(norvane::rest::CloseServer());
}

}  // namespace
}  // namespace corvel::shell
