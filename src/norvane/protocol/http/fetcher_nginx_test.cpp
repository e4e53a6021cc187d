// The fetcher against a real nginx on loopback: whole downloads, pause and
// resume, restore after a restart, a vanished target, a full disk, TLS.
#include <sys/mount.h>
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "norvane/protocol/http/fetcher.h"
#include "norvane/protocol/http/fetcher_manager.h"
#include "norvane/protocol/http/fetcher_test_util.h"
#include "support/nginx_fixture.h"
#include "support/process.h"
#include "support/sha256.h"
#include "support/temp_dir.h"

namespace norvane::protocol::http {
namespace {

using corvel::testing::NginxFixture;
using corvel::testing::Sha256File;
using corvel::testing::Sha256Hex;
using corvel::testing::TempDir;
using corvel::testing::WriteFile;
using testutil::Bytes;
using testutil::Harness;
using testutil::Succeeded;
using testutil::WaitUntil;

// A served folder with nginx in front of it; /stall/ is the same folder,
// but every request gets its first 200 KiB (headers included) at once and
// then a byte a second, so a transfer stops at a known place until paused.
struct Site {
  TempDir root;
  std::unique_ptr<NginxFixture> nginx;

  explicit Site(std::string extra = "") {
    nginx = std::make_unique<NginxFixture>(NginxFixture::Config{
        .root = root.path(),
        .server_extra = "    location /stall/ { alias " + root.path() +
                        "/; limit_rate_after 200k; limit_rate 1; }\n" + extra});
  }
  std::string Put(const std::string& name, const std::string& data) {
    WriteFile(root / name, data);
    return Sha256Hex(data);
  }
};

// The Range headers the server saw for uri, in order.
std::vector<std::string> RangesAsked(const std::string& log, const std::string& uri) {
  std::vector<std::string> out;
  const std::regex line("GET " + uri + " \"([^\"]*)\" ");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    out.push_back((*it)[1]);
  return out;
}

TEST(FetcherNginxTest, DownloadsEverySizeIntact) {
  Site site;
  ASSERT_TRUE(site.nginx->ok()) << site.nginx->error();
  struct Case {
    const char* name;
    std::size_t size;
    std::int64_t connections;
    std::size_t transfer_requests;  // chunk requests the server should see
  };
  const Case cases[] = {
      {"big.bin", (5u << 20) + 123, 16, 16},
      {"odd.bin", 1000, 16, 16},
      {"tiny.bin", 10, 16, 1},  // chunks that are empty from the start ask nothing
      {"one.bin", 4096, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sum = site.Put(c.name, Bytes(c.size, static_cast<std::uint32_t>(c.size)));
    // Last-Modified stamping on the way.
    const utimbuf old{981173106, 981173106};  // 2001-02-03T04:05:06Z
    ASSERT_EQ(::utime((site.root / c.name).c_str(), &old), 0);
    Harness h(json::Json{{"useServerCtime", true}});
    ASSERT_TRUE(Succeeded(h.Run(site.nginx->url(std::string("/") + c.name), c.connections)));
    EXPECT_EQ(Sha256File(h.path()), sum);
    EXPECT_EQ(h.Downloaded(), static_cast<std::int64_t>(c.size));
    const auto res = *h.fetcher->Meta()->Res;
    EXPECT_TRUE(res.Range);
    EXPECT_EQ(res.Files[0].Name, c.name);
    struct stat st {};
    ASSERT_EQ(::stat(h.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 981173106);
    const auto ranges = RangesAsked(site.nginx->AccessLog(), std::string("/") + c.name);
    EXPECT_EQ(ranges.size(), 1 + c.transfer_requests);  // the probe first
  }
}

TEST(FetcherNginxTest, MissingResourceFailsTheProbeWithItsStatus) {
  Site site;
  ASSERT_TRUE(site.nginx->ok()) << site.nginx->error();
  Harness h;
  auto st = h.Resolve(site.nginx->url("/nothing-here.bin"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "http request fail,code:404");
  EXPECT_FALSE(h.fetcher->Meta()->Res.has_value());
}

// Pauses a running download once at least `bytes` have arrived, and
// returns the chunk list as it was kept.
FetcherData PauseAfter(HttpFetcher& f, std::int64_t bytes) {
  // Well before a read would time out: what arrived shows in the progress at once.
  EXPECT_TRUE(WaitUntil([&] { return fetcher::TotalDownloaded(f.GetProgress()) >= bytes; },
                        std::chrono::seconds(5)));
  EXPECT_TRUE(f.Pause());
  return f.Data();
}

std::int64_t Sum(const FetcherData& d) {
  std::int64_t s = 0;
  for (const auto& c : d.Chunks) s += c.Downloaded;
  return s;
}

TEST(FetcherNginxTest, PauseStartAndRestoreEachContinueFromTheSavedOffsets) {
  Site site;
  ASSERT_TRUE(site.nginx->ok()) << site.nginx->error();
  const std::size_t size = 2u << 20;  // four chunks of 512 KiB: two stalled runs, then the rest
  const std::string sum = site.Put("r.bin", Bytes(size, 7));
  const std::string url = site.nginx->url("/stall/r.bin");
  constexpr std::int64_t kRun = 4 * ((200 << 10) - 1024);  // what a run gets before it stalls
  HttpFetcherManager manager;

  Harness h;
  ASSERT_TRUE(Succeeded(h.Resolve(url)));
  ASSERT_TRUE(Succeeded(h.Begin(4)));
  const FetcherData first = PauseAfter(*h.fetcher, kRun);
  EXPECT_EQ(h.Downloaded(), Sum(first)) << "nothing moves while paused";

  ASSERT_TRUE(Succeeded(h.fetcher->Start()));
  const FetcherData second = PauseAfter(*h.fetcher, Sum(first) + kRun);

  // The process goes down: only the store's copy of the chunks survives.
  auto stored = manager.Store(*h.fetcher);
  ASSERT_TRUE(stored);
  ASSERT_TRUE(Succeeded(h.fetcher->Close()));
  auto meta = std::make_shared<fetcher::FetcherMeta>(json::DeepClone(*h.fetcher->Meta()));
  auto restored = std::dynamic_pointer_cast<HttpFetcher>((*manager.Restore())(meta, *stored));
  ASSERT_TRUE(restored);
  restored->Setup(h.ctl);
  restored->SetTuning(testutil::QuickTuning());
  EXPECT_EQ(restored->Data().Chunks.size(), 4u);
  EXPECT_EQ(Sum(restored->Data()), Sum(second));
  ASSERT_TRUE(Succeeded(restored->Create(meta->Opts)));
  ASSERT_TRUE(Succeeded(restored->Start()));
  ASSERT_TRUE(Succeeded(restored->Wait()));
  EXPECT_EQ(Sha256File(h.path()), sum);

  // Every run asked each chunk for exactly what it still missed. (nginx
  // logs a request the client left when it notices, so allow it a moment.)
  std::vector<std::string> wanted;
  for (const FetcherData* kept : {&first, &second}) {
    for (const auto& c : kept->Chunks) {
      ASSERT_GT(c.Downloaded, 0);
      ASSERT_LE(c.Downloaded, c.End - c.Begin);
      wanted.push_back("bytes=" + std::to_string(c.Begin + c.Downloaded) + "-" +
                       std::to_string(c.End));
    }
  }
  std::vector<std::string> ranges;
  WaitUntil(
      [&] {
        ranges = RangesAsked(site.nginx->AccessLog(), "/stall/r.bin");
        return std::ranges::all_of(
            wanted, [&](const auto& w) { return std::ranges::count(ranges, w) == 1; });
      },
      std::chrono::seconds(5));
  for (const auto& w : wanted) EXPECT_EQ(std::ranges::count(ranges, w), 1) << w;
  EXPECT_EQ(ranges.size(), 1u + 3 * 4) << "the probe, then one request per chunk and run";
}

TEST(FetcherNginxTest, FullDiskFailsTheTaskWithTheSystemText) {
  Site site;
  ASSERT_TRUE(site.nginx->ok()) << site.nginx->error();
  site.Put("big.bin", Bytes(4u << 20));
  TempDir dir;
  if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir.path()};
  Harness h;
  ASSERT_TRUE(Succeeded(h.Resolve(site.nginx->url("/big.bin"))));
  base::Options opts;
  opts.Path = dir.path();
  opts.Extra = Extra::Of(OptsExtra{4, false});
  ASSERT_TRUE(Succeeded(h.fetcher->Create(opts)));
  ASSERT_TRUE(Succeeded(h.fetcher->Start()));
  auto st = h.fetcher->Wait();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind, ErrorKind::kIo);
  EXPECT_NE(st.error().message.find("No space left on device"), std::string::npos)
      << st.error().message;
}

TEST(FetcherNginxTest, SelfSignedCertificateOnlyWhenTheRequestSaysSo) {
  TempDir certs;
  corvel::testing::Process openssl(
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
       "-keyout", certs / "key.pem", "-out", certs / "cert.pem"});
  ASSERT_EQ(openssl.Wait(), 0) << openssl.err();
  Site site;
  const std::string sum = site.Put("s.bin", Bytes(300000, 3));
  NginxFixture https(NginxFixture::Config{
      .root = site.root.path(),
      .server_extra = "    ssl_certificate " + certs / "cert.pem" + ";\n    ssl_certificate_key " +
                      certs / "key.pem" + ";\n",
      .ssl = true});
  ASSERT_TRUE(https.ok()) << https.error();
  base::Request req;
  req.URL = https.url("/s.bin");

  Harness strict;
  auto refused = strict.fetcher->Resolve(req);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("certificate"), std::string::npos)
      << refused.error().message;

  req.SkipVerifyCert = true;
  Harness lax;
  ASSERT_TRUE(Succeeded(lax.fetcher->Resolve(req)));
  ASSERT_TRUE(Succeeded(lax.Begin(4)));
  ASSERT_TRUE(Succeeded(lax.fetcher->Wait()));
  EXPECT_EQ(Sha256File(lax.path()), sum);
}

}  // namespace
}  // namespace norvane::protocol::http
