// The JSON codec of stored and exchanged records, declared once per record.
//
// A record lists its members with their JSON keys:
//
//   struct Proxy {
//     std::string Host;
//     static constexpr auto JsonFields() { return std::tuple{json::Field("host", &Proxy::Host)}; }
//   };
//
// Encoding writes the members in that order. Decoding ignores unknown keys,
// leaves a member at its zero value when its key is missing or null, and
// fails on a value of the wrong JSON type with an error naming the key.
// Numbers: integers stay integers; a floating-point value with an integral
// value is written without a fraction (1234567890, not 1234567890.0).
// List<T> and Dict<V> remember whether they were null ("nil") or empty.
// Types with their own form provide `Json ToJson() const` and
// `static Status FromJson(const Json&, T&, const Path& path)`.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "norvane/base/error.h"
#include "norvane/base/time.h"

namespace norvane::json {

using Json = nlohmann::ordered_json;

// A list that tells null (never set) from empty.
template <class T>
class List : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  List(std::initializer_list<T> init) : std::vector<T>(init), nil_(false) {}
  static List Empty() {
    List l;
    l.nil_ = false;
    return l;
  }
  bool nil() const { return nil_ && this->empty(); }
  void set_nil(bool nil) { nil_ = nil; }

 private:
  bool nil_ = true;
};

// A text-keyed map that tells null from empty; keys are written in byte order.
template <class V>
class Dict : public std::map<std::string, V> {
 public:
  using std::map<std::string, V>::map;
  Dict(std::initializer_list<std::pair<const std::string, V>> init)
      : std::map<std::string, V>(init), nil_(false) {}
  static Dict Empty() {
    Dict d;
    d.nil_ = false;
    return d;
  }
  bool nil() const { return nil_ && this->empty(); }
  void set_nil(bool nil) { nil_ = nil; }

 private:
  bool nil_ = true;
};

// Where a value sits in the document being decoded ("meta.req.url",
// "files[2]"); made into text only when an error names it.
struct Path {
  const Path* parent = nullptr;
  std::string_view name;                             // a member key, or empty for the root
  std::size_t index = static_cast<std::size_t>(-1);  // a list position, when set
  std::string str() const;
};

template <class C, class M>
struct FieldDef {
  const char* key;
  M C::*member;
};

template <class C, class M>
constexpr FieldDef<C, M> Field(const char* key, M C::*member) {
  return {key, member};
}

template <class T>
concept Record = requires {
  T::JsonFields();
};

template <class T>
concept Custom = requires(const T& t, const Json& j, T& out, const Path& path) {
  { t.ToJson() } -> std::same_as<Json>;
  { T::FromJson(j, out, path) } -> std::same_as<Status>;
};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<List<T>> : std::true_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};
template <class T>
struct IsDict : std::false_type {};
template <class V>
struct IsDict<Dict<V>> : std::true_type {};
template <class V>
struct IsDict<std::map<std::string, V>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsShared : std::false_type {};
template <class T>
struct IsShared<std::shared_ptr<T>> : std::true_type {};

// "json: cannot unmarshal <found> into field "<path>" of type <want>".
Status TypeError(const Json& found, const Path& path, std::string_view want);
// The member named key: the exact key first, else the first key equal to it
// ignoring ASCII letter case; end() when there is none.
Json::const_iterator FindMember(const Json& object, std::string_view key);
// Compact text; invalid UTF-8 is replaced, never thrown.
std::string Dump(const Json& j);
// Parses text; the parser's message on failure.
[[nodiscard]] Result<Json> Parse(std::string_view text);
Json EncodeDouble(double d);

template <class T>
Json Encode(const T& v);
template <class T>
[[nodiscard]] Status Decode(const Json& j, T& out, const Path& path);
template <class T>
[[nodiscard]] Status Decode(const Json& j, T& out) {
  return Decode(j, out, Path{});
}

// The members listed in fields, as one JSON object in their order. Records
// with a form of their own use these to write and read their listed part.
template <class T, class Fields>
Json EncodeFields(const T& v, const Fields& fields) {
  Json o = Json::object();
  std::apply([&](const auto&... f) { ((o[f.key] = Encode(v.*(f.member))), ...); }, fields);
  return o;
}

template <class T, class Fields>
[[nodiscard]] Status DecodeFields(const Json& j, T& out, const Fields& fields, const Path& path) {
  if (j.is_null()) return Ok();
  if (!j.is_object()) return TypeError(j, path, "object");
  Status st = Ok();
  auto member = [&](const auto& f) {
    if (!st) return;
    const auto it = FindMember(j, f.key);
    if (it == j.end()) return;
    st = Decode(*it, out.*(f.member), Path{&path, f.key});
  };
  std::apply([&](const auto&... f) { (member(f), ...); }, fields);
  return st;
}

template <class T>
Json Encode(const T& v) {
  if constexpr (std::is_same_v<T, Json>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    return v;
  } else if constexpr (std::is_integral_v<T>) {
    return v;
  } else if constexpr (std::is_floating_point_v<T>) {
    return EncodeDouble(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, Time>) {
    return v.Format();
  } else if constexpr (Custom<T>) {
    return v.ToJson();
  } else if constexpr (IsOptional<T>::value || IsShared<T>::value) {
    return v ? Encode(*v) : Json(nullptr);
  } else if constexpr (IsList<T>::value) {
    if constexpr (!std::is_same_v<T, std::vector<typename T::value_type>>) {
      if (v.nil()) return nullptr;
    }
    Json a = Json::array();
    for (const auto& e : v) a.push_back(Encode(e));
    return a;
  } else if constexpr (IsDict<T>::value) {
    if constexpr (!std::is_same_v<T, std::map<std::string, typename T::mapped_type>>) {
      if (v.nil()) return nullptr;
    }
    Json o = Json::object();
    for (const auto& [k, e] : v) o[k] = Encode(e);
    return o;
  } else if constexpr (Record<T>) {
    return EncodeFields(v, T::JsonFields());
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

template <class T>
Status Decode(const Json& j, T& out, const Path& path) {
  if constexpr (std::is_same_v<T, Json>) {
    out = j;
    return Ok();
  } else if constexpr (Custom<T>) {
    return T::FromJson(j, out, path);
  } else {
    if (j.is_null()) return Ok();  // zero value stays
    if constexpr (std::is_same_v<T, std::string>) {
      if (!j.is_string()) return TypeError(j, path, "string");
      out = j.template get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!j.is_boolean()) return TypeError(j, path, "bool");
      out = j.template get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
      if (j.is_number_integer() && !j.is_number_unsigned()) {
        const auto n = j.template get<std::int64_t>();
        if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (n > 0 && static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())) {
          return TypeError(j, path, "integer (out of range)");
        }
        out = static_cast<T>(n);
      } else if (j.is_number_unsigned()) {
        const auto n = j.template get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          return TypeError(j, path, "integer (out of range)");
        }
        out = static_cast<T>(n);
      } else {
        return TypeError(j, path, "integer");
      }
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!j.is_number()) return TypeError(j, path, "number");
      out = j.template get<T>();
    } else if constexpr (std::is_same_v<T, Time>) {
      if (!j.is_string()) return TypeError(j, path, "time");
      auto t = Time::Parse(j.template get<std::string>());
      if (!t) return Fail(t.error().message + " (field \"" + path.str() + "\")");
      out = *t;
    } else if constexpr (IsOptional<T>::value) {
      typename T::value_type v{};
      if (auto st = Decode(j, v, path); !st) return st;
      out = std::move(v);
    } else if constexpr (IsShared<T>::value) {
      auto v = std::make_shared<typename T::element_type>();
      if (auto st = Decode(j, *v, path); !st) return st;
      out = std::move(v);
    } else if constexpr (IsList<T>::value) {
      if (!j.is_array()) return TypeError(j, path, "list");
      T list;
      if constexpr (!std::is_same_v<T, std::vector<typename T::value_type>>) list.set_nil(false);
      for (std::size_t i = 0; i < j.size(); ++i) {
        typename T::value_type e{};
        if (auto st = Decode(j[i], e, Path{&path, {}, i}); !st) return st;
        list.push_back(std::move(e));
      }
      out = std::move(list);
    } else if constexpr (IsDict<T>::value) {
      if (!j.is_object()) return TypeError(j, path, "object");
      T map;
      if constexpr (!std::is_same_v<T, std::map<std::string, typename T::mapped_type>>) {
        map.set_nil(false);
      }
      for (auto it = j.begin(); it != j.end(); ++it) {
        typename T::mapped_type e{};
        if (auto st = Decode(it.value(), e, Path{&path, it.key()}); !st) return st;
        map[it.key()] = std::move(e);
      }
      out = std::move(map);
    } else if constexpr (Record<T>) {
      return DecodeFields(j, out, T::JsonFields(), path);
    } else {
      static_assert(sizeof(T) == 0, "no JSON form for this type");
    }
    return Ok();
  }
}

// A fresh record read back from value's JSON form, so nothing is shared with
// value and extras come back JSON-shaped; a decoding failure leaves the
// members read so far.
template <class T>
T DeepClone(const T& value) {
  T out{};
  (void)Decode(Encode(value), out);
  return out;
}

// Reads JSON text into a fresh record.
template <class T>
[[nodiscard]] Result<T> FromText(std::string_view text) {
  auto j = Parse(text);
  if (!j) return std::unexpected(j.error());
  T out{};
  if (auto st = Decode(*j, out); !st) return std::unexpected(st.error());
  return out;
}

template <class T>
std::string ToText(const T& v) {
  return Dump(Encode(v));
}

}  // namespace norvane::json
