/*
 * Checks how a configuration is filled, merged and converted to and from JSON, and how a
 * protocol's entry is read into a typed record. The factory registry is shared by the whole
 * process, so the tests depend on each other through it: one expects it to be empty, and the one
 * that registers a factory puts the previous one back. The managers used here are stubs that can
 * be named and compared but build no fetcher.
 */
#include "norvane/download/downloader_config.h"

#include <gtest/gtest.h>

#include "norvane/storage/mem_storage.h"

namespace norvane::download {
namespace {

// A protocol that only has a name; enough to fill a manager list.
class NamedManager : public fetcher::FetcherManager {
 public:
  explicit NamedManager(std::string name) : name_(std::move(name)) {}
  bool AutoRename() override { return false; }
  std::shared_ptr<fetcher::Fetcher> Build() override { return nullptr; }
  Status Close() override { return Ok(); }
  json::Json DefaultConfig() override { return json::Json::object(); }
  std::vector<fetcher::SchemeFilter> Filters() override { return {}; }
  std::string Name() override { return name_; }
  std::string ParseName(std::string_view) override { return ""; }
  std::optional<fetcher::RestoreBuilder> Restore() override { return std::nullopt; }
  Result<json::Json> Store(fetcher::Fetcher&) override { return json::Json(); }

 private:
  std::string name_;
};

TEST(DownloaderConfigTest, InitFillsOnlyEmptyFields) {
  DownloaderConfig empty;
  empty.Init();
  ASSERT_NE(empty.Controller, nullptr);
  // The filled-in controller must work without any setup: asked for a proxy with no
  // request-specific setting, it answers none.
  EXPECT_FALSE(empty.Controller->GetProxy(std::nullopt).has_value());
  // The casts check the concrete type behind the interface pointer, which a plain null check would
  // not show.
  EXPECT_NE(std::dynamic_pointer_cast<controller::DefaultFileController>(empty.Controller->Files),
            nullptr);
  EXPECT_TRUE(empty.FetchManagers.empty());  // no protocol has registered
  EXPECT_EQ(empty.RefreshInterval, 350);
  EXPECT_NE(std::dynamic_pointer_cast<storage::MemStorage>(empty.Storage), nullptr);
  EXPECT_FALSE(empty.StoreConfig.has_value());

  // Second half: each field set beforehand must survive Init. Pointers are compared by identity,
  // so an equal but newly made object would fail too.
  auto ctl = std::make_shared<controller::Controller>();
  auto store = std::make_shared<storage::MemStorage>();
  auto own = std::make_shared<NamedManager>("own");
  DownloaderConfig set{
      .Controller = ctl, .FetchManagers = {own}, .RefreshInterval = 100, .Storage = store};
  set.Init();
  EXPECT_EQ(set.Controller, ctl);
  ASSERT_EQ(set.FetchManagers.size(), 1u);
  EXPECT_EQ(set.FetchManagers[0], own);
  EXPECT_EQ(set.RefreshInterval, 100);
  EXPECT_EQ(set.Storage, store);
}

TEST(DownloaderConfigTest, InitTakesRegisteredDefaultProtocolsInOrder) {
  // The replaced factory is kept, because the registry outlives this test.
  auto previous = SetDefaultFetchManagers([] {
    return FetchManagerList{std::make_shared<NamedManager>("http"),
                            std::make_shared<NamedManager>("bt")};
  });
  DownloaderConfig a;
  a.Init();
  DownloaderConfig b;
  b.Init();
  // Restored before the first assertion: a failing ASSERT returns from the test at once and would
  // leave the stub factory in place for later tests. The lists in a and b are already built and do
  // not depend on it.
  SetDefaultFetchManagers(std::move(previous));
  ASSERT_EQ(a.FetchManagers.size(), 2u);
  EXPECT_EQ(a.FetchManagers[0]->Name(), "http");
  EXPECT_EQ(a.FetchManagers[1]->Name(), "bt");
  EXPECT_NE(a.FetchManagers[0], b.FetchManagers[0]);  // each engine gets its own managers
}

TEST(DownloaderConfigTest, MergeForwardsToTheStoredSettings) {
  const base::DownloaderStoreConfig other{.DownloadDir = "/d", .MaxRunning = 3};
  DownloaderConfig none;
  // Merging nothing must not create stored settings, since their mere presence changes the JSON
  // form.
  none.Merge(std::nullopt);
  EXPECT_FALSE(none.StoreConfig.has_value());
  none.Merge(other);  // no stored settings yet: they start empty
  ASSERT_TRUE(none.StoreConfig.has_value());
  EXPECT_EQ(none.StoreConfig->DownloadDir, "/d");
  EXPECT_EQ(none.StoreConfig->MaxRunning, 3);

  // Values already set win over merged ones: MaxRunning stays 7 although other has 3, while the
  // empty DownloadDir takes "/d".
  DownloaderConfig own{.StoreConfig = base::DownloaderStoreConfig{.MaxRunning = 7}};
  own.Merge(other);
  EXPECT_EQ(own.StoreConfig->DownloadDir, "/d");
  EXPECT_EQ(own.StoreConfig->MaxRunning, 7);
}

TEST(DownloaderConfigTest, JsonFormInlinesTheStoredSettings) {
  DownloaderConfig cfg{.RefreshInterval = 350, .StorageDir = "/s", .ProductionMode = true};
  // StorageDir and ProductionMode are set above precisely to show that they stay out of the text.
  // An empty white list is written as null, not as an empty array.
  EXPECT_EQ(json::ToText(cfg), R"({"refreshInterval":350,"downloadDirWhiteList":null})");

  cfg.DownloadDirWhiteList = {"/home/*"};
  cfg.StoreConfig = base::DownloaderStoreConfig{.MaxRunning = 5};
  const std::string text = json::ToText(cfg);
  // Setting MaxRunning alone brings in all the stored keys, unset ones as "" or null, inline after
  // the configuration's own two. The comparison is on exact text, so key order matters as well.
  EXPECT_EQ(text, R"({"refreshInterval":350,"downloadDirWhiteList":["/home/*"],"downloadDir":"",)"
                  R"("maxRunning":5,"protocolConfig":null,"extra":null,"proxy":null})");
  auto back = json::FromText<DownloaderConfig>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  // Encoding the result again and comparing texts covers every serialised field at once, including
  // the nulls that were read back.
  EXPECT_EQ(json::ToText(*back), text);
  EXPECT_TRUE(back->StorageDir.empty());  // never serialised

  // No stored key is present here, so the stored settings must stay absent rather than become an
  // empty record.
  auto plain = json::FromText<DownloaderConfig>(R"({"refreshInterval":20})");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->RefreshInterval, 20);
  EXPECT_FALSE(plain->StoreConfig.has_value());
  // The single key maxRunning is enough to start decoding the stored settings; the error must name
  // the key that failed, which it learns from the path.
  auto bad = json::FromText<DownloaderConfig>(R"({"maxRunning":"x"})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message.find("maxRunning"), std::string::npos);
}

// userAgent is read before connections, so a failing entry would leave a
// half-converted record behind if the conversion wrote into the target.
struct HttpConf {
  // These defaults differ from the values in the cases below, so a kept default can be told from a
  // converted value.
  std::string UserAgent = "default-agent";
  std::int64_t Connections = 16;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("userAgent", &HttpConf::UserAgent),
                      json::Field("connections", &HttpConf::Connections)};
  }
};

TEST(GetProtocolConfigTest, ConvertsTheEntryOrKeepsTheDefaults) {
  base::DownloaderStoreConfig cfg;
  cfg.ProtocolConfig["http"] = json::Encode(HttpConf{.UserAgent = "typed", .Connections = 8});
  // The capitalised key still has to reach the field declared as "connections", and the absent
  // userAgent has to keep its default.
  cfg.ProtocolConfig["stored"] = json::Json::parse(R"({"Connections":4})");
  // Here "x" converts first and "many" then fails; the target must still read default-agent and
  // 16, because the conversion fills a copy that is dropped on error.
  cfg.ProtocolConfig["bad"] = json::Json::parse(R"({"userAgent":"x","connections":"many"})");
  cfg.ProtocolConfig["null"] = nullptr;

  const struct {
    std::string name;
    bool found;
    std::int64_t connections;
    std::string agent;
    bool warned;
  } cases[] = {
      {"http", true, 8, "typed", false},            // a typed default record
      {"stored", true, 4, "default-agent", false},  // an object read back from the store
      {"bad", false, 16, "default-agent", true},    // nothing half-converted
      {"null", false, 16, "default-agent", false}, {"missing", false, 16, "default-agent", false},
  };
  for (const auto& c : cases) {
    // A new target for each case, so values converted by one case cannot pass for the defaults of
    // the next.
    HttpConf target;
    std::string warned;
    const bool found =
        GetProtocolConfig(cfg, c.name, target, [&](const std::string& msg, const Error& err) {
          warned = msg;
          // Runs only when an entry fails to convert; the message must point at the field that
          // failed, not at userAgent, which converted.
          EXPECT_NE(err.message.find("connections"), std::string::npos);
        });
    EXPECT_EQ(found, c.found) << c.name;
    EXPECT_EQ(target.Connections, c.connections) << c.name;
    EXPECT_EQ(target.UserAgent, c.agent) << c.name;
    // An empty string means the callback did not run: null and missing entries are answered as not
    // found without a warning.
    EXPECT_EQ(warned, c.warned ? "get protocol config failed" : "") << c.name;
  }
}

}  // namespace
}  // namespace norvane::download
