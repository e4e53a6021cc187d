/*
 * Keeps an extension's metadata and settings in order and decides which of its scripts react to a
 * request. Updating replaces the descriptive fields but carries the user's setting values over by
 * name. Stored values become typed ones through tryParse, which first turns any value into plain
 * text and then reads that text as the wanted type. Script matching stands apart and looks only at
 * the script's event and patterns and the request.
 */
#include "norvane/extension/extension.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "norvane/util/match.h"

namespace norvane::extension {
namespace {

// A value as plain text: numbers in their shortest decimal form, booleans
// as true/false, texts unchanged, anything else as compact JSON.
std::string PlainText(const json::Json& value) {
  // Returned without quotes; a dumped string would keep them, and "5" could then not be read as a
  // number.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_float()) return json::Dump(json::EncodeDouble(value.get<double>()));
  return json::Dump(value);
}

std::optional<double> ReadNumber(std::string_view text) {
  // from_chars takes no leading plus, so "+5" is read as "5".
  if (text.starts_with('+')) text.remove_prefix(1);
  double d = 0;
  // The end pointer has to reach the end of the text: "12px" stops after 12 and is refused.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  // JSON has no form for infinities or NaN, so they do not read as numbers.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(d)) {
    return std::nullopt;
  }
  return d;
}

// Only these exact spellings count; "yes" or "tRUE" gives no value.
std::optional<bool> ReadBoolean(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "FALSE", "false", "False"};
  for (auto t : kTrue) {
    if (text == t) return true;
  }
  for (auto f : kFalse) {
    if (text == f) return false;
  }
  return std::nullopt;
}

}  // namespace

Status Extension::validate() const {
  if (Name.empty()) return Fail("extension name is required", ErrorKind::kInvalidArgument);
  if (Title.empty()) return Fail("extension title is required", ErrorKind::kInvalidArgument);
  if (Version.empty()) return Fail("extension version is required", ErrorKind::kInvalidArgument);
  return Ok();
}

// Author "ann" and name "clip" give "ann@clip"; without an author the name stands alone.
void Extension::buildIdentity() { Identity = Author.empty() ? Name : Author + "@" + Name; }

std::string Extension::buildInstallUrl() const {
  if (!Repository || Repository->Url.empty()) return "";
  if (Repository->Directory.empty()) return Repository->Url;
  std::string_view url = Repository->Url;
  std::string_view dir = Repository->Directory;
  // One slash is dropped on each side of the join, so "repo/" and "/sub" become "repo#sub".
  if (url.ends_with('/')) url.remove_suffix(1);
  if (dir.starts_with('/')) dir.remove_prefix(1);
  return std::string(url) + "#" + std::string(dir);
}

// Name, Author and Identity are not assigned here and keep their old values.
void Extension::update(const Extension& fresh) {
  Title = fresh.Title;
  Description = fresh.Description;
  Icon = fresh.Icon;
  Version = fresh.Version;
  Homepage = fresh.Homepage;
  Repository = fresh.Repository;
  Scripts = fresh.Scripts;

  // Built apart from Settings, because both loops still read the old list.
  json::List<Setting> merged = json::List<Setting>::Empty();
  for (const Setting& old : Settings) {
    const auto it = std::find_if(fresh.Settings.begin(), fresh.Settings.end(),
                                 [&](const Setting& s) { return s.Name == old.Name; });
    if (it == fresh.Settings.end()) continue;  // dropped by the new version
    // Starts from the old setting so that the user's Value survives: a stored 5 stays 5 even if
    // the new default is 3.
    Setting kept = old;
    kept.Title = it->Title;
    kept.Description = it->Description;
    kept.Options = it->Options;
    if (kept.Type != it->Type) {
      // The user's value may not fit the new type: start from the default.
      kept.Type = it->Type;
      kept.Value = it->Value;
    }
    merged.push_back(std::move(kept));
  }
  // New settings follow the kept ones, in their fresh order and with their default values.
  for (const Setting& s : fresh.Settings) {
    const bool known = std::any_of(Settings.begin(), Settings.end(),
                                   [&](const Setting& old) { return old.Name == s.Name; });
    if (!known) merged.push_back(s);
  }
  // merged starts from Empty(), so a list that was nil on both sides has to be marked nil again.
  if (Settings.nil() && fresh.Settings.nil()) merged.set_nil(true);
  Settings = std::move(merged);
  UpdatedAt = Time::Now();
}

// Going through text lets types cross: the number 1 reads as boolean true, but true does not read
// as a number. Null and unknown types give no value.
std::optional<json::Json> tryParse(const json::Json& value, std::string_view type) {
  if (value.is_null()) return std::nullopt;
  const std::string text = PlainText(value);
  if (type == kSettingNumber) {
    auto d = ReadNumber(text);
    if (!d) return std::nullopt;
    return json::EncodeDouble(*d);
  }
  if (type == kSettingString) return json::Json(text);
  if (type == kSettingBoolean) {
    auto b = ReadBoolean(text);
    if (!b) return std::nullopt;
    return json::Json(*b);
  }
  return std::nullopt;
}

std::map<std::string, json::Json> parseSettings(const json::List<Setting>& settings) {
  std::map<std::string, json::Json> out;
  // A value that does not fit its type still gets its key, holding null; of two settings with one
  // name, the later wins.
  for (const Setting& s : settings) out[s.Name] = tryParse(s.Value, s.Type).value_or(nullptr);
  return out;
}

}  // namespace norvane::extension

namespace norvane::extension {

bool Script::match(std::string_view event, const base::Request& req) const {
  // An empty Event never matches, and Match is tested here before it is dereferenced below.
  if (Event.empty() || Event != event || !Match) return false;
  for (const auto& pattern : Match->Urls) {
    if (util::Match(pattern, req.URL)) return true;
  }
  // One URL pattern or one label is enough; with both lists empty the script does not run.
  for (const auto& label : Match->Labels) {
    if (req.Labels.contains(label)) return true;
  }
  return false;
}

}  // namespace norvane::extension
