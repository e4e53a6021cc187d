// Response: the envelope every bound method answers with.
//
// "code" is 0 on success, 7 on failure and -1 only for the "not logged in"
// answer; "data" is null on every failure; "msg" is "success" on most
// successes and the error's text (or a fixed text) on failure.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace corvel::response {

inline constexpr int kSuccess = 0;
inline constexpr int kError = 7;
inline constexpr int kNeedLogin = -1;

struct Response {
  int Code = kSuccess;
  nlohmann::ordered_json Data;  // null unless the method has a result
  std::string Msg;
};

// Members in the order code, data, msg.
nlohmann::ordered_json ToJson(const Response& r);
// Compact JSON text. Never throws: text that is not valid UTF-8 is replaced.
std::string Dump(const Response& r);

Response Result(int code, nlohmann::ordered_json data, std::string msg);
Response OkWithDetail(nlohmann::ordered_json data, std::string msg);
Response OkWithData(nlohmann::ordered_json data);  // msg "success"
Response OkWithMessage(std::string msg);           // data null
Response FailWithMessage(std::string msg);         // code 7, data null

}  // namespace corvel::response
