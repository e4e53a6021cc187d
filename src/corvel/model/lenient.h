// Field kinds of outside replies. The services send a member as a number one
// day and as text the next, or leave it out; a reply is still described once
// as a record (see norvane/base/json_codec.h) whose members use these kinds,
// and DecodeReply reads it without ever failing:
//
//   struct ReduceReply {
//     model::LenientInt Code;
//     model::LenientText Message;
//     static constexpr auto JsonFields() { ... Field("code", &ReduceReply::Code) ... }
//   };
//   const auto reply = model::DecodeReply<ReduceReply>(body);
//   if (reply.Code != 0) ...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "corvel/utils/lenient.h"
#include "norvane/base/json_codec.h"
#include "norvane/base/json_depth.h"

namespace corvel::model {

// An integer as utils::LenientInt reads it: a number, numeric text or true;
// anything else is 0.
struct LenientInt {
  std::int64_t value = 0;

  operator std::int64_t() const { return value; }  // NOLINT: reads like the integer it is
  norvane::json::Json ToJson() const { return value; }
  [[nodiscard]] static norvane::Status FromJson(const norvane::json::Json& j, LenientInt& out,
                                                const norvane::json::Path&) {
    out.value = utils::LenientInt(j);
    return norvane::Ok();
  }
};

// Text; any other JSON value reads as "".
struct LenientText {
  std::string value;

  operator const std::string&() const { return value; }  // NOLINT: reads like the text it is
  bool operator==(std::string_view other) const { return value == other; }
  norvane::json::Json ToJson() const { return value; }
  [[nodiscard]] static norvane::Status FromJson(const norvane::json::Json& j, LenientText& out,
                                                const norvane::json::Path&) {
    out.value = j.is_string() ? j.get<std::string>() : std::string();
    return norvane::Ok();
  }
};

// A member shown as text whatever it is: text as it is, null or missing as
// "", any other value in its JSON form (a numeric message reads "404").
struct AnyText {
  std::string value;

  operator const std::string&() const { return value; }  // NOLINT: reads like the text it is
  norvane::json::Json ToJson() const { return value; }
  [[nodiscard]] static norvane::Status FromJson(const norvane::json::Json& j, AnyText& out,
                                                const norvane::json::Path&) {
    if (j.is_null())
      out.value.clear();
    else
      out.value = j.is_string() ? j.get<std::string>() : norvane::json::Dump(j);
    return norvane::Ok();
  }
};

// Each listed member of record on its own: a member that is missing or of the
// wrong type keeps its zero value and the others are still read. Anything
// but an object leaves every member at zero.
template <class T>
void DecodeLeniently(const norvane::json::Json& j, T& out) {
  out = T{};
  if (!j.is_object()) return;
  auto member = [&](const auto& f) {
    const auto it = norvane::json::FindMember(j, f.key);
    if (it == j.end()) return;
    using M = std::remove_reference_t<decltype(out.*(f.member))>;
    if (!norvane::json::Decode(*it, out.*(f.member))) out.*(f.member) = M{};
  };
  std::apply([&](const auto&... f) { (member(f), ...); }, T::JsonFields());
}

// A member object read as DecodeLeniently reads a reply.
template <class T>
struct LenientObject {
  T value{};

  const T* operator->() const { return &value; }
  norvane::json::Json ToJson() const { return norvane::json::Encode(value); }
  [[nodiscard]] static norvane::Status FromJson(const norvane::json::Json& j, LenientObject& out,
                                                const norvane::json::Path&) {
    DecodeLeniently(j, out.value);
    return norvane::Ok();
  }
};

// A whole reply body; a body that is not JSON, or nested too deeply to be
// read safely, reads as the zero record (the services' replies count a
// missing code as success).
template <class T>
T DecodeReply(std::string_view body) {
  T out{};
  if (norvane::json::NestsTooDeep(body)) return out;
  const auto j = norvane::json::Json::parse(body, nullptr, false);
  DecodeLeniently(j, out);
  return out;
}

}  // namespace corvel::model
