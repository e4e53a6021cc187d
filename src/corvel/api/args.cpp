/*
 * Turns the JSON text of a call into arguments a bound method can read by position.
 * ParseArgumentsBody makes a JSON value out of the body, Args::Check compares it with the method's
 * parameter list and copies the values, and the getters then convert them one at a time. The
 * getters report no type errors of their own: they fall back to a zero value or convert directly,
 * relying on Check having accepted the value for the same kind of parameter.
 */
#include "corvel/api/args.h"

#include <cmath>
#include <limits>

#include "norvane/base/json_depth.h"

namespace corvel::api {
namespace {

const char* KindName(Param p) {
  switch (p) {
    case Param::kText:
      return "文本";
    case Param::kInt:
      return "整数";
    case Param::kTextList:
      return "文本列表";
    case Param::kIntList:
      return "整数列表";
    case Param::kRecordList:
      return "对象列表";
    case Param::kObject:
      return "对象";
  }
  return "?";
}

// Accepts whole numbers written in floating-point form, so 3.0 passes and 3.5 does not. The upper
// bound is exclusive because the largest int64, 2^63 - 1, rounds up to 2^63 as a double; with <= a
// value of 2^63 would pass and overflow the later cast.
bool IsWholeNumber(const nlohmann::json& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  return std::isfinite(d) && std::trunc(d) == d &&
         d >= static_cast<double>(std::numeric_limits<std::int64_t>::min()) &&
         d < static_cast<double>(std::numeric_limits<std::int64_t>::max());
}

// IsWholeNumber accepts every JSON integer, including unsigned ones above the int64 range, so
// 9223372036854775808 has to be refused here.
bool FitsInt(const nlohmann::json& v) {
  return IsWholeNumber(v) &&
         !(v.is_number_unsigned() &&
           v.get<std::uint64_t>() >
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

// Null fits every parameter, and null elements fit every list; the getters turn them into zero
// values.
bool Fits(Param p, const nlohmann::json& v) {
  if (v.is_null()) return true;
  switch (p) {
    case Param::kText:
      return v.is_string();
    case Param::kInt:
      return FitsInt(v);
    case Param::kIntList:
      if (!v.is_array()) return false;
      for (const auto& e : v) {
        if (!FitsInt(e) && !e.is_null()) return false;
      }
      return true;
    case Param::kTextList:
      if (!v.is_array()) return false;
      for (const auto& e : v) {
        if (!e.is_string() && !e.is_null()) return false;
      }
      return true;
    case Param::kRecordList:
      if (!v.is_array()) return false;
      for (const auto& e : v) {
        if (!e.is_object() && !e.is_null()) return false;
      }
      return true;
    case Param::kObject:
      return v.is_object();
  }
  return false;
}

}  // namespace

std::optional<nlohmann::json> ParseArgumentsBody(std::string_view body) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return nlohmann::json::array();
  // The depth is checked on the raw text, before the parser builds any nested value from it.
  if (norvane::json::NestsTooDeep(body)) return std::nullopt;
  // With exceptions off, a syntax error comes back as a discarded value, tested next.
  nlohmann::json args = nlohmann::json::parse(body, nullptr, false);
  if (args.is_discarded()) return std::nullopt;
  return args;
}

norvane::Result<Args> Args::Check(std::string_view method, const std::vector<Param>& params,
                                  const nlohmann::json& args) {
  const std::string name(method);
  if (!args.is_array()) {
    return norvane::Fail("参数错误：" + name + " 的参数必须是 JSON 数组",
                         norvane::ErrorKind::kInvalidArgument);
  }
  if (args.size() != params.size()) {
    return norvane::Fail("参数错误：" + name + " 需要 " + std::to_string(params.size()) +
                             " 个参数，实际收到 " + std::to_string(args.size()) + " 个",
                         norvane::ErrorKind::kInvalidArgument);
  }
  Args out;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (!Fits(params[i], args[i])) {
      return norvane::Fail("参数错误：" + name + " 的第 " + std::to_string(i + 1) + " 个参数应为" +
                               KindName(params[i]),
                           norvane::ErrorKind::kInvalidArgument);
    }
    // Values are copied in parameter order, so a getter's index is the position in params; an
    // index past the end makes at() throw.
    out.values_.push_back(args[i]);
  }
  return out;
}

std::string Args::Text(std::size_t i) const {
  const auto& v = values_.at(i);
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::int64_t Args::Int(std::size_t i) const {
  const auto& v = values_.at(i);
  if (v.is_number_integer()) return v.get<std::int64_t>();
  // The cast is defined only within the int64 range, which Check has established for an integer
  // parameter.
  if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
  return 0;
}

std::vector<std::string> Args::TextList(std::size_t i) const {
  std::vector<std::string> out;
  // Iterating a null value visits nothing, so a null list reads as empty.
  for (const auto& e : values_.at(i)) out.push_back(e.is_string() ? e.get<std::string>() : "");
  return out;
}

std::vector<std::int64_t> Args::IntList(std::size_t i) const {
  std::vector<std::int64_t> out;
  for (const auto& e : values_.at(i)) {
    if (e.is_number_integer()) {
      out.push_back(e.get<std::int64_t>());
    } else if (e.is_number_float()) {
      out.push_back(static_cast<std::int64_t>(e.get<double>()));
    } else {
      out.push_back(0);
    }
  }
  return out;
}

const nlohmann::json& Args::RecordList(std::size_t i) const {
  // Static, because the method returns a reference that must outlive the call. The other branch
  // refers into values_ and lasts only as long as this Args.
  static const nlohmann::json kEmpty = nlohmann::json::array();
  const auto& v = values_.at(i);
  return v.is_array() ? v : kEmpty;
}

const nlohmann::json& Args::Object(std::size_t i) const {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const auto& v = values_.at(i);
  return v.is_object() ? v : kEmpty;
}

}  // namespace corvel::api
