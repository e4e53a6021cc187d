/*
 * Builds the answer envelope and writes it as JSON: the Ok and Fail helpers go through Result, and
 * Dump goes through ToJson.
 */
#include "corvel/model/response/response.h"

#include <utility>

namespace corvel::response {

nlohmann::ordered_json ToJson(const Response& r) {
  // An ordered object keeps insertion order, so the order of these assignments is the order in the
  // text.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["code"] = r.Code;
  j["data"] = r.Data;
  j["msg"] = r.Msg;
  return j;
}

std::string Dump(const Response& r) {
  // No indentation, and non-ASCII text stays unescaped; the replace handler stands in for the
  // default one, which throws on invalid UTF-8.
  return ToJson(r).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Response Result(int code, nlohmann::ordered_json data, std::string msg) {
  return Response{code, std::move(data), std::move(msg)};
}

Response OkWithDetail(nlohmann::ordered_json data, std::string msg) {
  return Result(kSuccess, std::move(data), std::move(msg));
}

Response OkWithData(nlohmann::ordered_json data) {
  return Result(kSuccess, std::move(data), "success");
}

Response OkWithMessage(std::string msg) { return Result(kSuccess, nullptr, std::move(msg)); }

Response FailWithMessage(std::string msg) { return Result(kError, nullptr, std::move(msg)); }

}  // namespace corvel::response
