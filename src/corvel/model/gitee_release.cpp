/*
 * Turns parsed JSON into a GiteeRelease, first its four texts through ReadText and then its assets
 * one by one, and gives up at the first value of the wrong type.
 */
#include "corvel/model/gitee_release.h"

namespace corvel::model {
namespace {

// A missing or null key succeeds and leaves out untouched, so the caller's empty text remains. A
// number under "name" gives: json: cannot unmarshal number into field "name" of type string.
norvane::Status ReadText(const nlohmann::json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return norvane::Ok();
  if (!it->is_string()) {
    return norvane::Fail(std::string("json: cannot unmarshal ") + it->type_name() +
                         " into field \"" + key + "\" of type string");
  }
  out = it->get<std::string>();
  return norvane::Ok();
}

norvane::Status NotAnObject(const nlohmann::json& j, const char* what) {
  return norvane::Fail(std::string("json: cannot unmarshal ") + j.type_name() + " into " + what);
}

}  // namespace

// A null document is a success with an empty release, so callers can't take success as proof of a
// tag.
norvane::Result<GiteeRelease> DecodeGiteeRelease(const nlohmann::json& j) {
  GiteeRelease r;
  if (j.is_null()) return r;
  if (!j.is_object()) return std::unexpected(NotAnObject(j, "GiteeRelease").error());
  for (auto [key, field] : {std::pair{"tag_name", &r.TagName}, std::pair{"name", &r.Name},
                            std::pair{"body", &r.Body}, std::pair{"created_at", &r.CreatedAt}}) {
    if (auto st = ReadText(j, key, *field); !st) return std::unexpected(st.error());
  }
  const auto assets = j.find("assets");
  if (assets == j.end() || assets->is_null()) return r;
  if (!assets->is_array()) return std::unexpected(NotAnObject(*assets, "field \"assets\" of type list").error());
  for (const auto& a : *assets) {
    GiteeAsset asset;
    if (!a.is_null()) {
      if (!a.is_object()) return std::unexpected(NotAnObject(a, "GiteeAsset").error());
      if (auto st = ReadText(a, "browser_download_url", asset.BrowserDownloadURL); !st) {
        return std::unexpected(st.error());
      }
      if (auto st = ReadText(a, "name", asset.Name); !st) return std::unexpected(st.error());
    }
    // A null element is appended too, as an empty asset, which keeps Assets as long as the JSON
    // array.
    r.Assets.push_back(std::move(asset));
  }
  return r;
}

}  // namespace corvel::model
