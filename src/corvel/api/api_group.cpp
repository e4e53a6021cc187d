#include "corvel/api/api_group.h"

#include <exception>
#include <functional>
#include <string>

#include "corvel/version.h"

namespace corvel::api {
namespace {

using response::Response;
using Invoke = std::function<Response(ApiGroup&, const Args&)>;

struct Method {
  std::string_view name;
  std::vector<Param> params;
  Invoke invoke;  // null: the method is not available in this build yet
};

const std::vector<Method>& Table() {
  using P = Param;
  static const std::vector<Method> table = {
      {"FileList", {P::kText, P::kText, P::kText, P::kText, P::kText, P::kText},
       [](ApiGroup& g, const Args& a) {
         return g.Baidu.FileList(a.Text(0), a.Text(1), a.Text(2), a.Text(3), a.Text(4), a.Text(5));
       }},
      {"Start", {P::kText, P::kText, P::kText, P::kText},
       [](ApiGroup& g, const Args& a) { return g.Baidu.Start(a.Text(0), a.Text(1), a.Text(2), a.Text(3)); }},
      {"Login", {P::kText}, [](ApiGroup& g, const Args& a) { return g.Account.Login(a.Text(0)); }},
      {"QueryLoginStatus", {P::kText},
       [](ApiGroup& g, const Args& a) { return g.Account.QueryLoginStatus(a.Text(0)); }},
      {"QueryAdStatus", {}, [](ApiGroup& g, const Args&) { return g.Account.QueryAdStatus(); }},
      {"IsLogin", {}, [](ApiGroup& g, const Args&) { return g.Account.IsLogin(); }},
      {"RecordList", {}, [](ApiGroup& g, const Args&) { return g.Record.RecordList(); }},
      {"PausedTask", {P::kText},
       [](ApiGroup& g, const Args& a) { return g.Record.PausedTask(a.Text(0)); }},
      {"ContinueTask", {P::kText},
       [](ApiGroup& g, const Args& a) { return g.Record.ContinueTask(a.Text(0)); }},
      {"DeleteTask", {P::kText, P::kText},
       [](ApiGroup& g, const Args& a) { return g.Record.DeleteTask(a.Text(0), a.Text(1)); }},
      {"QuarkList", {P::kText, P::kText}, nullptr},
      {"QuarkDownload", {P::kRecordList}, nullptr},
      {"QuarkGetUserInfo", {P::kText}, nullptr},
      {"QuarkGetCookie", {}, nullptr},
      {"OneTwoThreeDownload", {P::kRecordList}, nullptr},
      {"OneTwoThreeGetToken", {}, nullptr},
      {"OneTwoThreeList", {P::kText, P::kText}, nullptr},
      {"OneTwoThreeLogin", {P::kText}, nullptr},
      {"UcDetail", {P::kText, P::kText, P::kText, P::kText, P::kInt}, nullptr},
      {"UcDownload", {P::kText, P::kText, P::kTextList, P::kTextList}, nullptr},
      {"UcGetCookie", {}, nullptr},
      {"CheckUpdate", {},
       [](ApiGroup& g, const Args&) { return g.Update.CheckUpdate(); }},
      {"Information", {},
       [](ApiGroup& g, const Args&) { return g.Information(); }},
      {"DownloadPath", {},
       [](ApiGroup& g, const Args&) { return g.Download.DownloadPath(); }},
      {"DownloadSelectDirectory", {},
       [](ApiGroup& g, const Args&) { return g.Download.DownloadSelectDirectory(); }},
  };
  return table;
}

const Method* Find(std::string_view name) {
  for (const Method& m : Table()) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

}  // namespace

ApiGroup::ApiGroup(Services services)
    : s_(std::move(services)), Baidu(s_), Account(s_), Download(s_), Update(s_) {}

std::vector<ApiGroup::MethodInfo> ApiGroup::Methods() {
  std::vector<MethodInfo> out;
  for (const Method& m : Table()) out.push_back({m.name, m.params});
  return out;
}

response::Response ApiGroup::Information() { return response::OkWithData(kVersion); }

ApiGroup::Answer ApiGroup::Call(std::string_view method, const nlohmann::json& args) {
  const Method* m = Find(method);
  if (!m) {
    return {Outcome::kUnknownMethod,
            response::FailWithMessage("未知的方法：" + std::string(method))};
  }
  auto checked = Args::Check(m->name, m->params, args);
  if (!checked) return {Outcome::kBadArguments, response::FailWithMessage(checked.error().message)};
  if (!m->invoke) {
    return {Outcome::kOk,
            response::FailWithMessage("功能暂不可用：" + std::string(m->name) + " 尚未实现")};
  }
  try {
    return {Outcome::kOk, m->invoke(*this, *checked)};
  } catch (const std::exception& e) {
    return {Outcome::kOk, response::FailWithMessage(std::string("内部错误：") + e.what())};
  } catch (...) {
    return {Outcome::kOk, response::FailWithMessage("内部错误")};
  }
}

}  // namespace corvel::api
