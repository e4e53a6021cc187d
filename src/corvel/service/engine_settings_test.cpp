/*
 * Exercises the reading and the editing of the engine's settings on one small stored record. Both
 * calls are static and take the record as a const argument, so a test builds a fresh record and
 * nothing carries over between cases. The tests move from what reading fills in, through merging
 * and the password rules, to the refusals, and end by feeding the output of reading back into
 * editing.
 */
#include "corvel/service/engine_settings.h"

#include <gtest/gtest.h>

#include "norvane/base/json_codec.h"

namespace corvel::service {
namespace {

using Json = nlohmann::json;
using norvane::base::DownloaderProxyConfig;
using norvane::base::DownloaderStoreConfig;

// The record is deliberately partial: "http" has connections but no userAgent, and there is no
// "bt" at all, so the tests can tell a stored value from one that was filled in. "fake" and
// "theme" must come through untouched.
DownloaderStoreConfig Stored() {
  DownloaderStoreConfig sc;
  sc.DownloadDir = "/home/u/Downloads";
  sc.MaxRunning = 5;
  sc.ProtocolConfig["http"] = norvane::json::Json::parse(R"({"connections": 8})");
  sc.ProtocolConfig["fake"] = norvane::json::Json::parse(R"({"x": 1})");
  sc.Extra["theme"] = "dark";
  sc.Proxy = DownloaderProxyConfig{
      .Enable = true, .Scheme = "http", .Host = "127.0.0.1:3128", .Usr = "me", .Pwd = "s3cret"};
  return sc;
}

TEST(EngineSettingsTest, TheViewFillsWhatTheEngineRunsWithAndNeverShowsThePassword) {
  const auto v = EngineSettings::View(Stored());
  EXPECT_EQ(v["maxRunning"], 5);
  EXPECT_EQ(v["protocolConfig"]["http"]["connections"], 8);
  EXPECT_FALSE(v["protocolConfig"]["http"]["userAgent"].get<std::string>().empty());
  // Nothing is stored under "bt", so this ratio and the seed time below can only come from View.
  EXPECT_EQ(v["protocolConfig"]["bt"]["seedRatio"], 1.0);
  EXPECT_EQ(v["protocolConfig"]["bt"]["seedTime"], 7200);
  EXPECT_EQ(v["protocolConfig"]["fake"]["x"], 1);
  EXPECT_EQ(v["extra"]["downloadLimit"], 0);
  EXPECT_EQ(v["extra"]["scriptTimeLimit"], 30);
  EXPECT_EQ(v["extra"]["theme"], "dark");
  EXPECT_EQ(v["proxy"]["usr"], "me");
  EXPECT_EQ(v["proxy"]["pwd"], "");

  // With an empty record the page still gets a whole proxy object, switched off. The 16
  // connections here are the filled-in value; the 8 above was the stored one.
  const auto bare = EngineSettings::View(DownloaderStoreConfig{});
  EXPECT_EQ(bare["proxy"]["enable"], false);
  EXPECT_EQ(bare["protocolConfig"]["http"]["connections"], 16);
}

// Each block sends only some members of its record, so every expectation below is either a sent
// value or proof that a neighbour survived.
TEST(EngineSettingsTest, SentKeysReplaceTheirsAndTheRestIsKept) {
  auto next = EngineSettings::Apply(Stored(), Json::parse(R"({
    "maxRunning": 2,
    "protocolConfig": {"http": {"connections": 64}, "bt": {"seedKeep": true, "seedRatio": 2.5}},
    "extra": {"downloadLimit": 1048576, "scriptTimeLimit": 600},
    "proxy": {"host": "[::1]:8080", "pwd": ""}
  })"));
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->MaxRunning, 2);
  EXPECT_EQ(next->DownloadDir, "/home/u/Downloads");
  const auto http = next->ProtocolConfig["http"];
  EXPECT_EQ(http["connections"], 64);
  // Neither stored nor sent: the edited record carries the filled-in user agent, not just the
  // members the caller named. The same holds for seedTime below.
  EXPECT_FALSE(http["userAgent"].get<std::string>().empty());
  EXPECT_EQ(next->ProtocolConfig["bt"]["seedKeep"], true);
  EXPECT_EQ(next->ProtocolConfig["bt"]["seedRatio"], 2.5);
  EXPECT_EQ(next->ProtocolConfig["bt"]["seedTime"], 7200);
  EXPECT_EQ(next->ProtocolConfig["fake"]["x"], 1);
  EXPECT_EQ(next->Extra["downloadLimit"], 1048576);
  EXPECT_EQ(next->Extra["scriptTimeLimit"], 600);
  EXPECT_EQ(next->Extra["theme"], "dark");
  // ASSERT, not EXPECT, because the lines below dereference Proxy.
  ASSERT_TRUE(next->Proxy);
  EXPECT_EQ(next->Proxy->Host, "[::1]:8080");
  EXPECT_EQ(next->Proxy->Usr, "me");
  EXPECT_EQ(next->Proxy->Pwd, "s3cret");  // "" from the page keeps the stored one
}

// Starting from me/s3cret: a new password replaces the old one, clearing both clears both, and
// changing only the user name leaves the password alone.
TEST(EngineSettingsTest, ThePasswordChangesOrGoesWithTheUserName) {
  struct Case {
    const char* proxy;
    const char* usr;
    const char* pwd;
  };
  for (const Case& c :
       {Case{R"({"pwd": "new"})", "me", "new"}, Case{R"({"usr": "", "pwd": ""})", "", ""},
        Case{R"({"usr": "other"})", "other", "s3cret"}}) {
    // The nested braces make an object with the single key "proxy", not an array, because the
    // inner list is a pair that begins with a string.
    auto next = EngineSettings::Apply(Stored(), Json{{"proxy", Json::parse(c.proxy)}});
    ASSERT_TRUE(next) << c.proxy << ": " << next.error().message;
    EXPECT_EQ(next->Proxy->Usr, c.usr) << c.proxy;
    EXPECT_EQ(next->Proxy->Pwd, c.pwd) << c.proxy;
  }
}

TEST(EngineSettingsTest, ABadValueIsRefusedNamingItsKey) {
  struct Case {
    const char* changes;
    const char* key;
  };
  // Numeric cases sit just outside a limit: 101 against 100 running tasks, 129 against 128
  // connections, ports 0 and 65536 around 1 to 65535. 18446744073709551615 is the largest unsigned
  // 64-bit value and would turn into -1 if it were narrowed to a signed one before the check.
  // Misspelt keys must fail instead of being dropped in silence. "other" fails because it is 3 and
  // not an object; the last test shows an object under an unknown protocol being accepted.
  const Case cases[] = {
      {R"({"maxRunning": 0})", "maxRunning"},
      {R"({"maxRunning": 101})", "maxRunning"},
      {R"({"maxRunning": "5"})", "maxRunning"},
      {R"({"maxRunning": 2.5})", "maxRunning"},
      {R"({"maxRunning": 18446744073709551615})", "maxRunning"},
      {R"({"protocolConfig": {"http": {"connections": 0}}})", "protocolConfig.http.connections"},
      {R"({"protocolConfig": {"http": {"connections": 129}}})", "protocolConfig.http.connections"},
      {R"({"protocolConfig": {"http": {"userAgent": "a\r\nX-Evil: 1"}}})",
       "protocolConfig.http.userAgent"},
      {R"({"protocolConfig": {"http": {"conections": 8}}})", "protocolConfig.http.conections"},
      {R"({"protocolConfig": {"bt": {"seedRatio": -1}}})", "protocolConfig.bt.seedRatio"},
      {R"({"protocolConfig": {"bt": {"seedTime": -5}}})", "protocolConfig.bt.seedTime"},
      {R"({"protocolConfig": {"bt": {"listenPort": 70000}}})", "protocolConfig.bt.listenPort"},
      {R"({"protocolConfig": {"bt": {"trackers": ["ftp://t/announce"]}}})",
       "protocolConfig.bt.trackers"},
      {R"({"protocolConfig": {"other": 3}})", "protocolConfig.other"},
      {R"({"extra": {"downloadLimit": -1}})", "extra.downloadLimit"},
      {R"({"extra": {"downloadLimit": "fast"}})", "extra.downloadLimit"},
      {R"({"extra": {"scriptTimeLimit": 0}})", "extra.scriptTimeLimit"},
      {R"({"extra": {"scriptTimeLimit": 601}})", "extra.scriptTimeLimit"},
      {R"({"extra": {"scriptTimeLimit": 1.5}})", "extra.scriptTimeLimit"},
      {R"({"proxy": {"scheme": "ftp"}})", "proxy.scheme"},
      {R"({"proxy": {"host": "a b:80"}})", "proxy.host"},
      {R"({"proxy": {"host": "u:p@h:80"}})", "proxy.host"},
      {R"({"proxy": {"host": "h:0"}})", "proxy.host"},
      {R"({"proxy": {"host": "h:65536"}})", "proxy.host"},
      {R"({"proxy": {"host": "::1:80"}})", "proxy.host"},
      {R"({"proxy": {"host": "h/path:80"}})", "proxy.host"},
      {R"({"proxy": {"enable": true, "host": ""}})", "proxy.host"},
      {R"({"proxy": {"enable": true, "scheme": ""}})", "proxy.scheme"},
      {R"({"proxy": {"enable": "yes"}})", "proxy.enable"},
      {R"({"proxy": {"usr": "a\nb"}})", "proxy.usr"},
      {R"({"downloadDir": "/elsewhere"})", "downloadDir"},
      {R"({"maxRuning": 3})", "maxRuning"},
      // A good value sent beside a bad one is not applied either.
      {R"({"maxRunning": 3, "proxy": {"host": "bad host"}})", "proxy.host"},
  };
  for (const Case& c : cases) {
    auto next = EngineSettings::Apply(Stored(), Json::parse(c.changes));
    // error() below may be read only when there is no value, so a case that is wrongly accepted
    // ends the test here.
    ASSERT_FALSE(next) << c.changes;
    EXPECT_NE(next.error().message.find(c.key), std::string::npos)
        << c.changes << " → " << next.error().message;
  }
  // Changes that are not an object have no key to name, so only the refusal is checked.
  EXPECT_FALSE(EngineSettings::Apply(Stored(), Json::array()));
}

TEST(EngineSettingsTest, WhatTheViewShowsIsAcceptedBackUnchanged) {
  const auto stored = Stored();
  // Dumping and parsing turns View's ordered JSON into the plain type Apply takes, as a trip
  // through the page would. The password goes back as "" beside a user name that is still set, so
  // the stored one must survive.
  auto next = EngineSettings::Apply(stored, Json::parse(EngineSettings::View(stored).dump()));
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->MaxRunning, stored.MaxRunning);
  EXPECT_EQ(next->Proxy->Pwd, "s3cret");
  EXPECT_EQ(next->Extra["theme"], "dark");
}

}  // namespace
}  // namespace corvel::service
