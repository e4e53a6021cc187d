/*
 * Answers a page's call by method name and JSON arguments. The name picks a row in a static table,
 * the arguments are checked against the row's parameter kinds, and the row's lambda forwards them
 * by position to a method group or to ApiGroup itself. Failures along this path come back as a
 * Response beside an Outcome, so a caller can tell a call that was refused from one that ran and
 * failed. Construction also builds the drives' link renewal from the finished groups and registers
 * it with the downloader; destruction withdraws it before the groups go away.
 */
#include "corvel/api/api_group.h"

#include <exception>
#include <functional>
#include <string>

#include "corvel/version.h"
#include "norvane/downloader/downloader.h"

namespace corvel::api {
namespace {

using response::Response;
using Invoke = std::function<Response(ApiGroup&, const Args&)>;

// A row of the dispatch table. The index a lambda passes to Text, Int or a list getter has to
// agree with the position and kind in params, because the check is made from params alone.
struct Method {
  std::string_view name;
  std::vector<Param> params;
  Invoke invoke;  // null: the method is not available in this build yet
};

// The function-local static is built once, on the first call, and C++ makes that initialization
// thread-safe. The table is const afterwards, so concurrent lookups need no lock. Names are views
// of string literals and stay valid.
const std::vector<Method>& Table() {
  using P = Param;
  static const std::vector<Method> table = {
      {"FileList",
       {P::kText, P::kText, P::kText, P::kText, P::kText, P::kText},
       [](ApiGroup& g, const Args& a) {
         return g.Baidu.FileList(a.Text(0), a.Text(1), a.Text(2), a.Text(3), a.Text(4), a.Text(5));
       }},
      {"Start",
       {P::kText, P::kText, P::kText, P::kText},
       [](ApiGroup& g, const Args& a) {
         return g.Baidu.Start(a.Text(0), a.Text(1), a.Text(2), a.Text(3));
       }},
      {"Login", {P::kText}, [](ApiGroup& g, const Args& a) { return g.Account.Login(a.Text(0)); }},
      {"QueryLoginStatus",
       {P::kText},
       [](ApiGroup& g, const Args& a) { return g.Account.QueryLoginStatus(a.Text(0)); }},
      {"QueryAdStatus", {}, [](ApiGroup& g, const Args&) { return g.Account.QueryAdStatus(); }},
      {"IsLogin", {}, [](ApiGroup& g, const Args&) { return g.Account.IsLogin(); }},
      {"RecordList", {}, [](ApiGroup& g, const Args&) { return g.Record.RecordList(); }},
      {"PausedTask",
       {P::kText},
       [](ApiGroup& g, const Args& a) { return g.Record.PausedTask(a.Text(0)); }},
      {"ContinueTask",
       {P::kText},
       [](ApiGroup& g, const Args& a) { return g.Record.ContinueTask(a.Text(0)); }},
      {"DeleteTask",
       {P::kText, P::kText},
       [](ApiGroup& g, const Args& a) { return g.Record.DeleteTask(a.Text(0), a.Text(1)); }},
      {"TaskRefreshLink",
       {P::kText},
       [](ApiGroup& g, const Args& a) { return g.TaskRefreshLink(a.Text(0)); }},
      {"TaskSetLimit",
       {P::kText, P::kInt},
       [](ApiGroup& g, const Args& a) { return g.Record.TaskSetLimit(a.Text(0), a.Int(1)); }},
      {"TaskOpenFolder",
       {Param::kText},
       [](ApiGroup& g, const Args& a) { return g.Record.TaskOpenFolder(a.Text(0)); }},
      {"TaskVerify",
       {P::kText},
       [](ApiGroup& g, const Args& a) { return g.Record.TaskVerify(a.Text(0)); }},
      {"QuarkList",
       {P::kText, P::kText},
       [](ApiGroup& g, const Args& a) { return g.Quark.QuarkList(a.Text(0), a.Text(1)); }},
      {"QuarkDownload",
       {P::kRecordList},
       [](ApiGroup& g, const Args& a) { return g.Quark.QuarkDownload(a.RecordList(0)); }},
      {"QuarkGetUserInfo",
       {P::kText},
       [](ApiGroup& g, const Args& a) { return g.Quark.QuarkGetUserInfo(a.Text(0)); }},
      {"QuarkGetCookie", {}, [](ApiGroup& g, const Args&) { return g.Quark.QuarkGetCookie(); }},
      {"OneTwoThreeDownload",
       {P::kRecordList},
       [](ApiGroup& g, const Args& a) {
         return g.OneTwoThree.OneTwoThreeDownload(a.RecordList(0));
       }},
      {"OneTwoThreeGetToken",
       {},
       [](ApiGroup& g, const Args&) { return g.OneTwoThree.OneTwoThreeGetToken(); }},
      {"OneTwoThreeList",
       {P::kText, P::kText},
       [](ApiGroup& g, const Args& a) {
         return g.OneTwoThree.OneTwoThreeList(a.Text(0), a.Text(1));
       }},
      {"OneTwoThreeLogin",
       {P::kText},
       [](ApiGroup& g, const Args& a) { return g.OneTwoThree.OneTwoThreeLogin(a.Text(0)); }},
      {"UcDetail",
       {P::kText, P::kText, P::kText, P::kText, P::kInt},
       [](ApiGroup& g, const Args& a) {
         // The fifth parameter is the kInt one, hence Int(4); inserting a parameter before it
         // means renumbering both params and these indexes.
         return g.Uc.UcDetail(a.Text(0), a.Text(1), a.Text(2), a.Text(3), a.Int(4));
       }},
      {"UcDownload",
       {P::kText, P::kText, P::kTextList, P::kTextList},
       [](ApiGroup& g, const Args& a) {
         return g.Uc.UcDownload(a.Text(0), a.Text(1), a.TextList(2), a.TextList(3));
       }},
      {"UcGetCookie", {}, [](ApiGroup& g, const Args&) { return g.Uc.UcGetCookie(); }},
      // the extensions page
      {"ExtensionList", {}, [](ApiGroup& g, const Args&) { return g.Extension.ExtensionList(); }},
      {"ExtensionInstall",
       {P::kText, P::kText},
       [](ApiGroup& g, const Args& a) {
         return g.Extension.ExtensionInstall(a.Text(0), a.Text(1));
       }},
      {"ExtensionUpgradeCheck",
       {P::kText},
       [](ApiGroup& g, const Args& a) { return g.Extension.ExtensionUpgradeCheck(a.Text(0)); }},
      {"ExtensionUpgrade",
       {P::kText},
       [](ApiGroup& g, const Args& a) { return g.Extension.ExtensionUpgrade(a.Text(0)); }},
      {"ExtensionSwitch",
       {P::kText, P::kText},
       [](ApiGroup& g, const Args& a) {
         return g.Extension.ExtensionSwitch(a.Text(0), a.Text(1));
       }},
      {"ExtensionDelete",
       {P::kText},
       [](ApiGroup& g, const Args& a) { return g.Extension.ExtensionDelete(a.Text(0)); }},
      {"ExtensionUpdateSettings",
       {P::kText, P::kObject},
       [](ApiGroup& g, const Args& a) {
         return g.Extension.ExtensionUpdateSettings(a.Text(0), a.Object(1));
       }},
      {"CheckUpdate", {}, [](ApiGroup& g, const Args&) { return g.Update.CheckUpdate(); }},
      {"Information", {}, [](ApiGroup& g, const Args&) { return g.Information(); }},
      {"DownloadPath", {}, [](ApiGroup& g, const Args&) { return g.Download.DownloadPath(); }},
      {"DownloadSelectDirectory",
       {},
       [](ApiGroup& g, const Args&) { return g.Download.DownloadSelectDirectory(); }},
      {"DownloadListDirectories",
       {P::kText},
       [](ApiGroup& g, const Args& a) { return g.Download.DownloadListDirectories(a.Text(0)); }},
      {"DownloadSetDirectory",
       {P::kText},
       [](ApiGroup& g, const Args& a) { return g.Download.DownloadSetDirectory(a.Text(0)); }},
      {"EngineConfigGet", {}, [](ApiGroup& g, const Args&) { return g.Engine.EngineConfigGet(); }},
      {"EngineConfigPut",
       {P::kObject},
       [](ApiGroup& g, const Args& a) { return g.Engine.EngineConfigPut(a.Object(0)); }},
      {"ResolveLink",
       {P::kText},
       [](ApiGroup& g, const Args& a) { return g.NewDownload.ResolveLink(a.Text(0)); }},
      {"CreateDownload",
       {P::kText, P::kText, P::kInt, P::kIntList},
       [](ApiGroup& g, const Args& a) {
         return g.NewDownload.CreateDownload(a.Text(0), a.Text(1), a.Int(2), a.IntList(3));
       }},
  };
  return table;
}

// Exact, case-sensitive linear search. With two rows of the same name the first would win and the
// second could not be reached. The pointer leads into the static table, so it stays valid after
// the return; null means no such method.
const Method* Find(std::string_view name) {
  for (const Method& m : Table()) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

}  // namespace

// s_ is declared before the groups, so it is initialized first, and the groups are given s_
// because the parameter has been moved from. Engine and Extension take no services and are
// default-constructed.
ApiGroup::ApiGroup(Services services)
    : s_(std::move(services)),
      Baidu(s_),
      Account(s_),
      Record(s_.verifier, s_.desktop),
      Quark(s_),
      OneTwoThree(s_),
      Uc(s_),
      Download(s_),
      NewDownload(s_),
      Update(s_) {
  // Made in the body because it takes the Service() of four groups, which exist only after the
  // initializer list has run.
  links_ = std::make_unique<service::DriveLinks>(Quark.Service(), OneTwoThree.Service(),
                                                 Uc.Service(), Baidu.Service());
  // The callback captures a raw pointer and owns nothing, so it must be withdrawn before links_ is
  // destroyed.
  norvane::downloader::SetLinkRefresher(
      [links = links_.get()](const norvane::download::LinkRefreshAsk& ask) {
        return links->Renew(ask);
      });
}

// A destructor body runs before the members are destroyed, so the callback is withdrawn while
// links_ and the drive services still exist.
ApiGroup::~ApiGroup() { norvane::downloader::SetLinkRefresher(nullptr); }

// Reports renewal errors with their own message, except kNotFound, which is reworded to name the
// task id. Success carries an empty message and no link.
response::Response ApiGroup::TaskRefreshLink(const std::string& id) {
  auto st = links_->RenewByUser(id);
  if (!st) {
    if (st.error().Is(norvane::ErrorKind::kNotFound)) {
      return response::FailWithMessage("任务不存在：" + id);
    }
    return response::FailWithMessage(st.error().message);
  }
  return response::OkWithMessage("");
}

// Copies name and parameter kinds in table order and leaves the lambda out, so callers can list
// the methods but not invoke them from here.
std::vector<ApiGroup::MethodInfo> ApiGroup::Methods() {
  std::vector<MethodInfo> out;
  for (const Method& m : Table()) out.push_back({m.name, m.params});
  return out;
}

response::Response ApiGroup::Information() { return response::OkWithData(kVersion); }

// kOk means that the call got past the name and argument checks, not that it succeeded; a failure
// inside the method shows in the response's code.
ApiGroup::Answer ApiGroup::Call(std::string_view method, const nlohmann::json& args) {
  const Method* m = Find(method);
  if (!m) {
    return {Outcome::kUnknownMethod,
            response::FailWithMessage("未知的方法：" + std::string(method))};
  }
  // Runs before the test for a missing lambda, so bad arguments to an unavailable method are still
  // reported as kBadArguments.
  auto checked = Args::Check(m->name, m->params, args);
  if (!checked) return {Outcome::kBadArguments, response::FailWithMessage(checked.error().message)};
  // Calling an empty std::function would throw bad_function_call and end up as an internal error
  // below; this gives the page a clearer message.
  if (!m->invoke) {
    return {Outcome::kOk,
            response::FailWithMessage("功能暂不可用：" + std::string(m->name) + " 尚未实现")};
  }
  // An exception from a group becomes a failed response here, so it does not reach the window
  // handler or the HTTP bridge.
  try {
    return {Outcome::kOk, m->invoke(*this, *checked)};
  } catch (const std::exception& e) {
    return {Outcome::kOk, response::FailWithMessage(std::string("内部错误：") + e.what())};
  } catch (...) {
    return {Outcome::kOk, response::FailWithMessage("内部错误")};
  }
}

}  // namespace corvel::api
