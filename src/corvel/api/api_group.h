// ApiGroup: the one object whose methods the pages call. The same dispatch
// table serves the window's message handler and the headless HTTP bridge:
// a method name and a JSON array of positional arguments in, a Response out.
// Created once at start-up; Call is safe from many threads at once.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvel/api/args.h"
#include "corvel/api/baidu_openapi.h"
#include "corvel/api/download_api.h"
#include "corvel/api/engine_config_api.h"
#include "corvel/api/extension_api.h"
#include "corvel/api/login_api.h"
#include "corvel/api/new_download_api.h"
#include "corvel/api/one_two_three_pan_api.h"
#include "corvel/api/quark_api.h"
#include "corvel/api/record_api.h"
#include "corvel/api/services.h"
#include "corvel/api/uc_api.h"
#include "corvel/api/update_api.h"
#include "corvel/model/response/response.h"

namespace corvel::api {

class ApiGroup {
 public:
  enum class Outcome { kOk, kUnknownMethod, kBadArguments };
  struct Answer {
    Outcome outcome = Outcome::kOk;
    response::Response response;
  };
  struct MethodInfo {
    std::string_view name;
    std::vector<Param> params;
  };

  explicit ApiGroup(Services services);

  // Never throws: a failing method answers code 7.
  Answer Call(std::string_view method, const nlohmann::json& args);
  static std::vector<MethodInfo> Methods();

  response::Response Information();

  // The method groups; the table forwards each method to its group.
 private:
  const Services s_;

 public:
  BaiduOpenApi Baidu;
  LoginApi Account;
  RecordApi Record;
  QuarkApi Quark;
  OneTwoThreePanApi OneTwoThree;
  UCApi Uc;
  DownloadApi Download;
  NewDownloadApi NewDownload;
  UpdateApi Update;
  EngineConfigApi Engine;
  ExtensionApi Extension;
};

}  // namespace corvel::api
