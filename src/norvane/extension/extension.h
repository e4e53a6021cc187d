// Extension: the record of an extension — what its manifest says and, once
// installed, what the engine stores about it (settings with their current
// values, enabled state, development folder, times). Also the setting value
// converters shared with the hooks.
//
// Plain values without locks: the catalogue (Manager) never changes a record
// that someone else may read; it replaces the whole record instead.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "norvane/base/json_codec.h"
#include "norvane/base/request.h"

namespace norvane::extension {

// Where upgrades come from: a Git address and the extension's folder inside
// the repository (empty for its root).
struct Repository {
  std::string Url;
  std::string Directory;

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("url", &Repository::Url), Field("directory", &Repository::Directory)};
  }
};

// Which requests a script runs for: URL match patterns and label names.
struct Match {
  json::List<std::string> Urls;
  json::List<std::string> Labels;

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("urls", &Match::Urls), Field("labels", &Match::Labels)};
  }
};

// One hook: the event it serves, the requests it serves it for, and its
// file relative to the extension folder.
struct Script {
  std::string Event;
  std::optional<extension::Match> Match;
  std::string Entry;

  // Whether the script serves this event for this request: its event is the
  // one named, and one of its URL patterns matches the request's URL or one
  // of its label names is among the request's labels. A script without
  // patterns and labels serves nothing.
  bool match(std::string_view event, const base::Request& req) const;

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("event", &Script::Event), Field("match", &Script::Match),
                      Field("entry", &Script::Entry)};
  }
};

// "string", "number" or "boolean".
using SettingType = std::string;
inline constexpr std::string_view kSettingString = "string";
inline constexpr std::string_view kSettingNumber = "number";
inline constexpr std::string_view kSettingBoolean = "boolean";

struct Option {
  std::string Label;
  json::Json Value;

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("label", &Option::Label), Field("value", &Option::Value)};
  }
};

// A user setting; Value is the default in a manifest and the user's value
// once installed.
struct Setting {
  std::string Name;
  std::string Title;
  std::string Description;
  bool Required = false;
  SettingType Type;
  json::Json Value;
  json::List<Option> Options;

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("name", &Setting::Name),
                      Field("title", &Setting::Title),
                      Field("description", &Setting::Description),
                      Field("required", &Setting::Required),
                      Field("type", &Setting::Type),
                      Field("value", &Setting::Value),
                      Field("options", &Setting::Options)};
  }
};

struct Extension {
  std::string Identity;
  std::string Name;
  std::string Author;
  std::string Title;
  std::string Description;
  std::string Icon;
  std::string Version;
  std::string Homepage;
  std::optional<extension::Repository> Repository;
  json::List<Script> Scripts;
  json::List<Setting> Settings;
  bool Disabled = false;
  bool DevMode = false;
  std::string DevPath;
  Time CreatedAt;
  Time UpdatedAt;

  // The first missing required member, as "extension <member> is required".
  [[nodiscard]] Status validate() const;
  // Author "@" Name, or Name alone without an author.
  void buildIdentity();
  // The Git address an upgrade installs from; empty without repository.
  std::string buildInstallUrl() const;
  // Brings this installed record up to date from a newly read manifest:
  // descriptive members and scripts are taken over, settings merged by
  // name (a user's value survives unless the setting's type changed).
  void update(const Extension& fresh);

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{
        Field("identity", &Extension::Identity),       Field("name", &Extension::Name),
        Field("author", &Extension::Author),           Field("title", &Extension::Title),
        Field("description", &Extension::Description), Field("icon", &Extension::Icon),
        Field("version", &Extension::Version),         Field("homepage", &Extension::Homepage),
        Field("repository", &Extension::Repository),   Field("scripts", &Extension::Scripts),
        Field("settings", &Extension::Settings),       Field("disabled", &Extension::Disabled),
        Field("devMode", &Extension::DevMode),         Field("devPath", &Extension::DevPath),
        Field("createdAt", &Extension::CreatedAt),     Field("updatedAt", &Extension::UpdatedAt)};
  }
};

// The value as the setting type wants it: a number, a text or a boolean read
// from the value's plain text form; none for a null value, a text that does
// not read as that type, or an unknown type.
std::optional<json::Json> tryParse(const json::Json& value, std::string_view type);
// Each setting's name → tryParse of its value (null when it does not read).
std::map<std::string, json::Json> parseSettings(const json::List<Setting>& settings);

}  // namespace norvane::extension
