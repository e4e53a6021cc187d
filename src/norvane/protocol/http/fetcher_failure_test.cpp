// The fetcher when what lies around the server fails it: a name that does
// not resolve, nobody listening, TLS or HTTP that is not spoken, a full
// disk, a read-only folder. Each ends in an error that names the cause, and
// whatever was already written stays as it was.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "norvane/protocol/http/fetcher.h"
#include "norvane/protocol/http/fetcher_test_util.h"
#include "support/fault_server.h"
#include "support/sha256.h"
#include "support/temp_dir.h"

namespace norvane::protocol::http {
namespace {

using corvel::testing::FaultConnection;
using corvel::testing::FaultServer;
using corvel::testing::HttpAnswer;
using corvel::testing::RawRequest;
using corvel::testing::TempDir;
using testutil::Bytes;
using testutil::Harness;
using testutil::IsProbe;
using testutil::Succeeded;
using testutil::WaitUntil;

// Listens on 127.0.0.1 and sends `greeting` to each connection as soon as
// it is accepted, then closes it: a plain-HTTP server answering a TLS hello
// with its error, or a service that is no HTTP server at all. Its one
// thread accepts; the destructor stops and joins it.
class Greeter {
 public:
  explicit Greeter(std::string greeting) : greeting_(std::move(greeting)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;  // shut down
        (void)!::send(c, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
        ::shutdown(c, SHUT_WR);
        char buf[4096];
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
        ::close(c);
      }
    });
  }
  ~Greeter() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  Greeter(const Greeter&) = delete;
  Greeter& operator=(const Greeter&) = delete;

  int port() const { return port_; }

 private:
  std::string greeting_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A loopback port nobody listens on: bound once, then given back.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(FetcherFailureTest, UnreachableOrForeignServersFailTheProbeWithTheirCause) {
  Greeter plain_http("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  Greeter ssh("SSH-2.0-OpenSSH_9.2p1\r\n");
  const auto on = [](int port, const char* scheme) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/f.bin";
  };
  struct Case {
    const char* what;
    std::string url;
    std::string want;  // part of the error
  };
  const Case cases[] = {
      // .invalid never resolves, and the tests' network has no resolver.
      {"a name that does not resolve", "http://files.invalid/f.bin",
       "Could not resolve host: files.invalid"},
      {"nobody listening", on(ClosedPort(), "http"), "Couldn't connect to server"},
      {"https to a plain HTTP server", on(plain_http.port(), "https"), "SSL"},
      {"a server that speaks no HTTP", on(ssh.port(), "http"), "HTTP/0.9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    const Status st = h.Resolve(c.url);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find(c.want), std::string::npos) << st.error().message;
    EXPECT_FALSE(h.fetcher->Meta()->Res) << "nothing resolved";
  }
}

// Serves data with ranges; while `gate` is set, each chunk gets the first
// half of its range and then silence.
class RangeSite {
 public:
  explicit RangeSite(std::string data) : data(std::move(data)) {}
  const std::string data;
  std::atomic<bool> gate{false};
  std::string url() const { return server_.url("/d.bin"); }

 private:
  FaultServer server_{[this](FaultConnection& c, const RawRequest& r) {
    const auto [a, z] = *r.Range();
    const std::string body = data.substr(a, z - a + 1);
    const std::string head = "HTTP/1.1 206 X\r\nContent-Range: bytes " + std::to_string(a) + "-" +
                             std::to_string(z) + "/" + std::to_string(data.size()) +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (IsProbe(r) || !gate) return (void)c.Send(head + body);
    c.Send(head + body.substr(0, body.size() / 2));
    c.WaitForClientClose();
  }};
};

// A tmpfs mounted on a folder for the test's length. Mounting needs root
// (the tests run as root in their own network namespace); elsewhere the
// test is skipped.
class Mount {
 public:
  Mount(const std::string& path, unsigned long flags, const char* options) : path_(path) {
    ok_ = ::mount("tmpfs", path.c_str(), "tmpfs", flags, options) == 0;
    if (!ok_) why_ = std::strerror(errno);
  }
  ~Mount() {
    if (ok_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  // Read-only from now on, for root too.
  bool MakeReadOnly() {
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=16m") == 0;
  }

 private:
  std::string path_;
  bool ok_ = false;
  std::string why_;
};

TEST(FetcherFailureTest, AFullDiskEndsTheTaskAndKeepsWhatIsWritten) {
  RangeSite site(Bytes(4u << 20, 31));
  Harness h;
  Mount small(h.dir.path(), 0, "size=1m");
  if (!small.ok()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << small.why();
  const Status st = h.Run(site.url(), 4);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind, ErrorKind::kIo);
  EXPECT_EQ(st.error().message, "write " + h.path() + ": No space left on device");
  EXPECT_GT(h.Downloaded(), 0);
  EXPECT_TRUE(testutil::OnlySourceBytes(h.path(), site.data, h.fetcher->Data()));
}

TEST(FetcherFailureTest, AReadOnlyFolderEndsTheTaskAndKeepsWhatIsWritten) {
  {
    SCOPED_TRACE("read-only before the start: the file cannot be made");
    RangeSite site(Bytes(100000, 32));
    Harness h;
    Mount ro(h.dir.path(), MS_RDONLY, "size=1m");
    if (!ro.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << ro.why();
    ASSERT_TRUE(Succeeded(h.Resolve(site.url())));
    const Status st = h.Begin(4);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind, ErrorKind::kIo);
    EXPECT_EQ(st.error().message, "open " + h.path() + ": Read-only file system");
    EXPECT_FALSE(std::filesystem::exists(h.path()));
  }
  {
    SCOPED_TRACE("read-only while paused: the parts written stay");
    RangeSite site(Bytes(400000, 33));
    site.gate = true;
    Harness h;
    Mount folder(h.dir.path(), 0, "size=16m");
    ASSERT_TRUE(folder.ok()) << folder.why();
    ASSERT_TRUE(Succeeded(h.Resolve(site.url())));
    ASSERT_TRUE(Succeeded(h.Begin(4)));
    ASSERT_TRUE(WaitUntil([&] { return h.Downloaded() == 200000; }));
    ASSERT_TRUE(Succeeded(h.fetcher->Pause()));
    ASSERT_TRUE(folder.MakeReadOnly()) << std::strerror(errno);
    site.gate = false;
    const Status st = h.fetcher->Start();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind, ErrorKind::kIo);
    EXPECT_EQ(st.error().message, "open " + h.path() + ": Read-only file system");
    EXPECT_EQ(h.Downloaded(), 200000);
    EXPECT_TRUE(testutil::OnlySourceBytes(h.path(), site.data, h.fetcher->Data()));
  }
}

}  // namespace
}  // namespace norvane::protocol::http
