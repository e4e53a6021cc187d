/*
 * Exercises the catalogue through folder installs only, against the memory store and a temporary
 * folder. A test writes a source folder with Folder and Manifest, drives the manager, then
 * compares the returned record with the list, the store entry and the installed files, which
 * should agree. SetUp empties the store before it builds the manager, because the store's contents
 * outlive a single test. For calls that must be refused, State is taken before and after and the
 * two texts must be equal.
 */
#include "norvane/extension/manager.h"

#include <gtest/gtest.h>

#include <functional>

#include "norvane/storage/mem_storage.h"
#include "support/temp_dir.h"

namespace norvane::extension {
namespace {

namespace fs = std::filesystem;
using corvel::testing::ReadFile;
using corvel::testing::TempDir;
using corvel::testing::WriteFile;
using json::Json;

// Starts from the three required fields and lets extra add to or replace them key by key, so
// {"title", "Renamed"} wins over the generated title. The default extra is null rather than an
// object and is skipped.
Json Manifest(const std::string& name, const std::string& version = "1.0", Json extra = {}) {
  Json m = {{"name", name}, {"title", "Title of " + name}, {"version", version}};
  if (extra.is_object()) m.update(extra);
  return m;
}

// Every file below root as a sorted list of relative paths.
std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code forms keep a missing root from throwing: the iterator starts at its end and the
  // list comes back empty.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // Only files are listed, so an empty folder leaves no trace in the result.
    if (!it->is_directory()) out.push_back(fs::relative(it->path(), root).string());
  }
  // Directory iteration has no fixed order, so the list is sorted to make comparisons stable.
  std::sort(out.begin(), out.end());
  return out;
}

// Throws away the value and keeps the error, so methods that return a Result fit the same table as
// those that return a Status.
template <class T>
Status Drop(const Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return Ok();
}

// Holds the store and the temporary folder that a test shares between its manager and any second
// one it makes.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The memory store is one per process: start from an empty one.
    ASSERT_TRUE(store->Clear());
    ASSERT_TRUE(store->Setup({"extension", "extension_storage"}));
    m = Make();
  }
  // Every manager made here uses the same store and data folder, but starts with an empty list
  // until Load is called. That lets a test imitate a restart.
  std::unique_ptr<Manager> Make() {
    return std::make_unique<Manager>(ManagerConfig{.Storage = store, .StorageDir = data()});
  }
  std::string data() const { return dir / "data"; }
  std::string installed(const std::string& identity) const {
    return data() + "/extensions/" + identity;
  }

  // A source folder with the manifest (text or JSON) and the given files.
  std::string Folder(const std::string& name, const Json& manifest,
                     const std::map<std::string, std::string>& files = {}) {
    const std::string f = dir / ("src/" + name);
    // An existing folder is not emptied first, so each source folder in a test needs a name of its
    // own.
    fs::create_directories(f);
    if (!manifest.is_null()) {
      // A text goes out unquoted and unchecked, which is how a test can write broken JSON; other
      // values are serialised.
      WriteFile(f + "/manifest.json",
                manifest.is_string() ? manifest.get<std::string>() : manifest.dump());
    }
    for (const auto& [path, body] : files) {
      fs::create_directories(fs::path(f + "/" + path).parent_path());
      WriteFile(f + "/" + path, body);
    }
    return f;
  }

  // The list, the store and the installed folders, to compare before and after.
  std::string State() {
    // Covers file names but not file contents, so a test that cares about an overwritten file must
    // read it as well.
    std::string s;
    for (const auto& e : m->GetExtensions()) s += json::ToText(e) + "\n";
    auto stored = store->List("extension");
    EXPECT_TRUE(stored);
    for (const auto& v : *stored) s += json::Dump(v) + "\n";
    for (const auto& f : Tree(data())) s += f + "\n";
    return s;
  }

  TempDir dir;
  std::shared_ptr<storage::MemStorage> store = std::make_shared<storage::MemStorage>();
  std::unique_ptr<Manager> m;
};

TEST_F(ManagerTest, InstallsACopyOfTheFolderUnderItsIdentity) {
  struct Case {
    std::string author, name, identity;
  };
  // With an author the identity is "author@name"; with an empty author it is the name alone,
  // without the "@".
  const Case cases[] = {{"ann", "pack", "ann@pack"}, {"", "solo", "solo"}};
  for (const auto& c : cases) {
    // Neither the manifest's claim to development mode nor skipped folders
    // at any depth make it into the copy.
    const std::string src =
        Folder(c.name,
               Manifest(c.name, "1.0",
                        {{"author", c.author},
                         {"devMode", true},
                         {"devPath", dir / "evil"},
                         {"scripts", {{{"event", "onStart"}, {"entry", "js/main.js"}}}}}),
               {{"js/main.js", "run()"},
                {".git/config", "x"},
                {"node_modules/m/index.js", "x"},
                {"js/.git/y", "x"}});
    // The manifest asks for development mode, but only the argument decides, so this must still
    // make a copy.
    auto rec = m->InstallExtensionByFolder(src, false);
    ASSERT_TRUE(rec) << rec.error().message;
    EXPECT_EQ(rec->Identity, c.identity);
    EXPECT_FALSE(rec->DevMode);
    EXPECT_FALSE(rec->CreatedAt.IsZero());
    EXPECT_EQ(rec->CreatedAt, rec->UpdatedAt);
    EXPECT_EQ(m->ExtensionPath(*rec), installed(c.identity));
    EXPECT_EQ(Tree(installed(c.identity)),
              (std::vector<std::string>{"js/main.js", "manifest.json"}));
    EXPECT_FALSE(fs::exists(dir / "evil"));
    auto got = m->GetExtension(c.identity);
    ASSERT_TRUE(got);
    EXPECT_EQ(json::ToText(*got), json::ToText(*rec));
    auto stored = store->Get("extension", c.identity);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, json::Encode(*rec));
  }
  // Two installs of two files each give 4; a leftover file anywhere below "extensions" would raise
  // the count.
  EXPECT_EQ(Tree(data() + "/extensions").size(), 4u);  // nothing staged is left
}

TEST_F(ManagerTest, DevelopmentModeRunsInPlaceAndIsNeverRemoved) {
  const std::string src = Folder("dev", Manifest("dev"), {{"main.js", "1"}});
  // The trailing slash is deliberate: DevPath is expected to come back without it.
  auto rec = m->InstallExtensionByFolder(src + "/", true);
  ASSERT_TRUE(rec) << rec.error().message;
  EXPECT_TRUE(rec->DevMode);
  EXPECT_EQ(rec->DevPath, src);
  EXPECT_EQ(m->ExtensionPath(*rec), src);
  EXPECT_FALSE(fs::exists(installed("dev")));

  // Data stored under the extension's identity has to go with the record, although the source
  // folder stays.
  ASSERT_TRUE(store->Put("extension_storage", "dev", Json{{"k", "v"}}));
  ASSERT_TRUE(m->DeleteExtension("dev"));
  EXPECT_TRUE(m->GetExtensions().empty());
  EXPECT_TRUE(store->List("extension")->empty());
  EXPECT_TRUE(store->List("extension_storage")->empty());
  EXPECT_EQ(Tree(src), (std::vector<std::string>{"main.js", "manifest.json"}));
}

TEST_F(ManagerTest, DeleteRemovesTheCopyTheRecordAndTheData) {
  auto rec = m->InstallExtensionByFolder(Folder("gone", Manifest("gone"), {{"a.js", "a"}}), false);
  ASSERT_TRUE(rec);
  // Without an entry here the later check for an empty "extension_storage" would prove nothing.
  ASSERT_TRUE(store->Put("extension_storage", "gone", Json{{"k", "v"}}));
  ASSERT_TRUE(m->DeleteExtension("gone"));
  EXPECT_FALSE(fs::exists(installed("gone")));
  EXPECT_TRUE(m->GetExtensions().empty());
  EXPECT_TRUE(store->List("extension")->empty());
  EXPECT_TRUE(store->List("extension_storage")->empty());
}

TEST_F(ManagerTest, BadFoldersChangeNothing) {
  // Several cases below also name themselves "keep" with version 2, so a refused install that got
  // too far would disturb this copy or its record.
  ASSERT_TRUE(
      m->InstallExtensionByFolder(Folder("keep", Manifest("keep"), {{"k.js", "k"}}), false));
  // Lies next to the source folders, outside each of them, and really exists, so the link in the
  // "escape" case resolves to a real file.
  const std::string outside = dir / "secret.txt";
  WriteFile(outside, "secret");

  const std::string missing_entry = "script entry must be a path inside the extension folder";
  struct Case {
    std::string name;
    Json manifest;     // null: no manifest; a text: written as it is
    std::string want;  // the error text, or the start of it
    std::function<void(const std::string&)> extra = nullptr;
  };
  // An empty want matches any text, because the parser's wording is not fixed here; the loop still
  // requires a message that is not empty.
  const std::vector<Case> cases = {
      {"none", nullptr, "manifest.json not found"},
      {"badjson", "{\"name\": ", ""},
      {"noname", Json{{"title", "t"}, {"version", "1"}}, "extension name is required"},
      {"notitle", Json{{"name", "n"}, {"version", "1"}}, "extension title is required"},
      {"noversion", Json{{"name", "n"}, {"title", "t"}}, "extension version is required"},
      {"wrongtype", Manifest("n", "1", {{"disabled", "yes"}}), "json: cannot unmarshal"},
      {"upentry", Manifest("keep", "2", {{"scripts", {{{"entry", "../k.js"}}}}}), missing_entry},
      {"absentry", Manifest("keep", "2", {{"scripts", {{{"entry", "/etc/passwd"}}}}}),
       missing_entry},
      {"slashname", Manifest("../keep", "2"), "extension identity is not a valid folder name"},
      {"dotname", Manifest("..", "2"), "extension identity is not a valid folder name"},
      {"escape", Manifest("keep", "2"), "extension folder holds a link that leads outside it",
       [&](const std::string& f) { fs::create_symlink(outside, f + "/data.txt"); }},
  };
  const std::string before = State();
  for (const auto& c : cases) {
    const std::string src = Folder(c.name, c.manifest);
    // Runs after the folder is written, since the link is created inside it.
    if (c.extra) c.extra(src);
    auto rec = m->InstallExtensionByFolder(src, false);
    ASSERT_FALSE(rec) << c.name;
    EXPECT_TRUE(rec.error().message.starts_with(c.want)) << c.name << ": " << rec.error().message;
    EXPECT_FALSE(rec.error().message.empty()) << c.name;
    EXPECT_EQ(State(), before) << c.name;
  }
  // Development mode copies nothing, yet the folder still has to exist and be readable as an
  // extension.
  EXPECT_FALSE(m->InstallExtensionByFolder(dir / "no-such-folder", true));
  EXPECT_EQ(State(), before);
  // State does not see contents, so this shows that the installed file itself was not replaced.
  EXPECT_EQ(ReadFile(installed("keep") + "/k.js"), "k");
}

TEST_F(ManagerTest, ReinstallBringsTheRecordUpToDateInPlace) {
  // Each setting meets a different fate in the second version: "kept" stays with the same type,
  // "retyped" changes type and "dropped" is gone.
  const Json v1_settings = {
      {{"name", "kept"}, {"type", "string"}, {"value", "default"}, {"title", "old"}},
      {{"name", "retyped"}, {"type", "number"}, {"value", 1}},
      {{"name", "dropped"}, {"type", "boolean"}, {"value", false}}};
  ASSERT_TRUE(m->InstallExtensionByFolder(
      Folder("v1", Manifest("p", "1", {{"settings", v1_settings}}), {{"old.js", "1"}}), false));
  ASSERT_TRUE(m->InstallExtensionByFolder(Folder("other", Manifest("other")), false));
  // Both values now differ from their defaults; "7" is converted to the number 7.
  ASSERT_TRUE(m->UpdateExtensionSettings("p", {{"kept", "mine"}, {"retyped", "7"}}));
  ASSERT_TRUE(m->SwitchExtension("p", false));
  const auto first = m->GetExtension("p")->CreatedAt;

  // Listed in another order than before, so the expected result shows which order wins.
  const Json v2_settings = {
      {{"name", "added"}, {"type", "number"}, {"value", 5}},
      {{"name", "retyped"}, {"type", "string"}, {"value", "fresh"}},
      {{"name", "kept"}, {"type", "string"}, {"value", "new default"}, {"title", "new"}}};
  auto rec = m->InstallExtensionByFolder(
      Folder("v2", Manifest("p", "0.5", {{"settings", v2_settings}, {"title", "Renamed"}}),
             {{"new.js", "2"}}),
      false);
  ASSERT_TRUE(rec) << rec.error().message;
  // The version goes from 1 to 0.5: a reinstall takes whatever the folder holds, even a lower
  // number.
  EXPECT_EQ(rec->Version, "0.5");
  EXPECT_EQ(rec->Title, "Renamed");
  EXPECT_TRUE(rec->Disabled);
  EXPECT_EQ(rec->CreatedAt, first);
  EXPECT_LT(rec->CreatedAt, rec->UpdatedAt);
  std::vector<std::string> names;
  for (const auto& s : rec->Settings)
    names.push_back(s.Name + "=" + s.Value.dump() + ":" + s.Title);
  // Surviving settings keep their old order and new ones follow. "kept" keeps the value "mine" but
  // takes the new title, "retyped" loses 7 because its type changed and gets "fresh", and "added"
  // comes last with 5.
  EXPECT_EQ(names,
            (std::vector<std::string>{"kept=\"mine\":new", "retyped=\"fresh\":", "added=5:"}));
  // The copy is the new folder; the list keeps the install order.
  EXPECT_EQ(Tree(installed("p")), (std::vector<std::string>{"manifest.json", "new.js"}));
  const auto list = m->GetExtensions();
  ASSERT_EQ(list.size(), 2u);
  // The reinstall came after "other" was installed, yet "p" stays first because its record is
  // replaced in its old position.
  EXPECT_EQ(list[0].Identity, "p");
  EXPECT_EQ(**store->Get("extension", "p"), json::Encode(*rec));
}

TEST_F(ManagerTest, SettingsAreConvertedByTypeOrTheCallIsRefused) {
  const Json settings = {{{"name", "n"}, {"type", "number"}, {"value", 1}},
                         {{"name", "b"}, {"type", "boolean"}, {"value", false}},
                         {{"name", "s"}, {"type", "string"}, {"value", "a"}}};
  ASSERT_TRUE(m->InstallExtensionByFolder(
      Folder("set", Manifest("set", "1", {{"settings", settings}})), false));
  // The steps run one after another on the same record, so each want includes what earlier steps
  // left behind.
  struct Step {
    std::map<std::string, Json> values;
    std::string error;  // empty: accepted
    Json want;          // n, b, s after the step
  };
  // In the fourth step "3" would convert, but "yes" does not, so n stays 12 instead of becoming 3.
  // In the last step null clears n and 0 becomes false, while s keeps the "5" converted from a
  // number in the second step.
  const Step steps[] = {
      {{{"n", "12"}}, "", {12, false, "a"}},
      {{{"b", "T"}, {"s", 5}, {"unknown", "x"}}, "", {12, true, "5"}},
      {{{"n", "abc"}}, R"(setting "n" takes a number, not "abc")", {12, true, "5"}},
      {{{"n", "3"}, {"b", "yes"}}, R"(setting "b" takes a boolean, not "yes")", {12, true, "5"}},
      {{{"n", nullptr}, {"b", 0}}, "", {nullptr, false, "5"}},
  };
  for (const auto& step : steps) {
    auto st = m->UpdateExtensionSettings("set", step.values);
    EXPECT_EQ(st ? "" : st.error().message, step.error);
    const auto rec = m->GetExtension("set");
    ASSERT_TRUE(rec);
    Json got = Json::array();
    for (const auto& s : rec->Settings) got.push_back(s.Value);
    EXPECT_EQ(got, step.want);
    // Checked after refused steps too, so the store cannot run ahead of the list.
    EXPECT_EQ(**store->Get("extension", "set"), json::Encode(*rec));
  }
}

TEST_F(ManagerTest, TheListComesBackFromTheStoreInInstallOrder) {
  // The names are not in alphabetical order, so a list sorted by key would be caught.
  for (const char* name : {"zeta", "alpha", "mid"}) {
    ASSERT_TRUE(m->InstallExtensionByFolder(Folder(name, Manifest(name)), false));
  }
  // Switching stores the record again after the last install; the order must still follow the
  // installs and not the latest change.
  ASSERT_TRUE(m->SwitchExtension("alpha", false));
  ASSERT_TRUE(m->SwitchExtension("mid", true));
  // Valid JSON of the wrong shape: the value can be stored but not read as an extension.
  ASSERT_TRUE(store->Put("extension", "broken", Json{{"scripts", "not a list"}}));

  // This manager has seen none of the installs, so its list can come only from the store.
  auto again = Make();
  std::vector<std::string> unreadable;
  // One unreadable record is reported through the callback and does not make Load fail.
  ASSERT_TRUE(
      again->Load([&](std::string_view key, const Error&) { unreadable.emplace_back(key); }));
  EXPECT_EQ(unreadable, std::vector<std::string>{"broken"});
  std::vector<std::string> got;
  for (const auto& e : again->Snapshot()) got.push_back(e->Identity + (e->Disabled ? "-" : "+"));
  EXPECT_EQ(got, (std::vector<std::string>{"zeta+", "alpha-", "mid+"}));
}

TEST_F(ManagerTest, UnknownIdentityIsNotFoundEverywhere) {
  // Every operation that takes an identity is listed, so all of them must give the same message
  // and error kind.
  const std::vector<std::pair<const char*, std::function<Status()>>> ops = {
      {"get", [&] { return Drop(m->GetExtension("x")); }},
      {"check", [&] { return Drop(m->UpgradeCheckExtension("x")); }},
      {"upgrade", [&] { return m->UpgradeExtension("x"); }},
      {"settings",
       [&] {
         return m->UpdateExtensionSettings("x", {{"a", 1}});
       }},
      {"switch", [&] { return m->SwitchExtension("x", true); }},
      {"delete", [&] { return m->DeleteExtension("x"); }},
  };
  for (const auto& [name, op] : ops) {
    auto st = op();
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().message, "extension not found") << name;
    EXPECT_TRUE(st.error().Is(ErrorKind::kNotFound)) << name;
  }
  // Without a repository there is nothing to check or upgrade.
  ASSERT_TRUE(m->InstallExtensionByFolder(Folder("local", Manifest("local")), false));
  // The comparison holds only if the Result carries a value, so an error would fail here; having
  // no repository counts as success with no news.
  EXPECT_EQ(m->UpgradeCheckExtension("local"), std::string());
  EXPECT_TRUE(m->UpgradeExtension("local"));
}

}  // namespace
}  // namespace norvane::extension
