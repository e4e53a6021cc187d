// DriveLinks: renews the expired link of a task a drive created, through
// that drive's own client. The engine asks for the drives whose links cost
// nothing (Quark, UC, 123pan) as soon as a link expires; a Baidu link costs
// a unit of the allowance, so the engine is told to wait for the user, who
// asks through RenewByUser.
//
// One instance lives for the process; it holds only references to the
// drive services (which lock for themselves) and is called from the
// engine's watcher threads and the page's threads at once.
#pragma once

#include <string>

#include "corvel/service/baidu_openapi_service.h"
#include "corvel/service/one_two_three_pan_service.h"
#include "corvel/service/quark_service.h"
#include "corvel/service/uc_service.h"
#include "norvane/download/downloader_config.h"

namespace corvel::service {

class DriveLinks {
 public:
  DriveLinks(QuarkService& quark, OneTwoThreePanService& pan123, UCService& uc,
             BaiduOpenapiService& baidu)
      : quark_(quark), pan123_(pan123), uc_(uc), baidu_(baidu) {}

  // The engine's refresher (see norvane::download::LinkRefresher): kNotFound
  // for a task no drive made, kLinkExpired for a Baidu task.
  [[nodiscard]] norvane::Result<norvane::base::Request> Renew(
      const norvane::download::LinkRefreshAsk& ask);
  // A fresh link for a task whose link expired and waits for the user (the
  // engine's failure code "link_expired"): one allowance unit for Baidu,
  // then the task goes on from where it stopped.
  [[nodiscard]] norvane::Status RenewByUser(const std::string& task_id);

 private:
  QuarkService& quark_;
  OneTwoThreePanService& pan123_;
  UCService& uc_;
  BaiduOpenapiService& baidu_;
};

}  // namespace corvel::service
