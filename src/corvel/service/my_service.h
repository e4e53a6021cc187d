// MyService: spends the user's download allowance at the back-end. Holds
// only references to process-wide objects; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "corvel/service/http_client.h"
#include "corvel/store/settings.h"

namespace corvel::service {

class MyService {
 public:
  MyService(HttpClient& http, store::Settings& settings, std::optional<std::string> backend)
      : http_(http), settings_(settings), backend_(std::move(backend)) {}

  // One unit less; the back-end's "message" when it refuses.
  [[nodiscard]] norvane::Status Reduce();

 private:
  HttpClient& http_;
  store::Settings& settings_;
  const std::optional<std::string> backend_;
};

}  // namespace corvel::service
