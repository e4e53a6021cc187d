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
#include "corvel/service/drive_links.h"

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

  // Also hands the engine the drives' link renewal, taken back by the
  // destructor.
  explicit ApiGroup(Services services);
  ~ApiGroup();
  ApiGroup(const ApiGroup&) = delete;
  ApiGroup& operator=(const ApiGroup&) = delete;

  // Never throws: a failing method answers code 7.
  Answer Call(std::string_view method, const nlohmann::json& args);
  static std::vector<MethodInfo> Methods();

  response::Response Information();
  // A fresh link for a task whose link expired and waits for the user
  // (Baidu: one unit of the allowance); the task then goes on.
  response::Response TaskRefreshLink(const std::string& id);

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

 private:
  std::unique_ptr<service::DriveLinks> links_;  // made once the drives are
};

}  // namespace corvel::api
