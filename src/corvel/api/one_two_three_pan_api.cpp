/*
 * Exposes the 123 pan service as bound methods: token lookup, login, listing and download. The
 * service object does the work, built from the shared services, while this layer checks arguments,
 * decodes choices and wraps results in envelopes.
 */
#include "corvel/api/one_two_three_pan_api.h"

#include <vector>

#include "corvel/model/dto/one_two_three_download_req.h"

namespace corvel::api {
namespace {

using response::FailWithMessage;

}  // namespace

OneTwoThreePanApi::OneTwoThreePanApi(const Services& s)
    : pan_(*s.http, *s.settings, *s.engine, *s.download_folder, s.endpoints.Pan123Url) {}

response::Response OneTwoThreePanApi::OneTwoThreeGetToken() {
  auto token = pan_.StoredToken();
  if (token) return response::OkWithDetail(*token, "success");
  // Having no stored token is a normal state, so it answers success with null data and an empty
  // message; other errors are failures.
  if (token.error().Is(norvane::ErrorKind::kNotFound)) return response::OkWithMessage("");
  return FailWithMessage(token.error().message);
}

response::Response OneTwoThreePanApi::OneTwoThreeLogin(const std::string& token) {
  if (token.empty()) return FailWithMessage("");
  if (auto st = pan_.Login(token); !st) return FailWithMessage(st.error().message);
  return response::OkWithMessage("");
}

response::Response OneTwoThreePanApi::OneTwoThreeList(const std::string& parent_file_id,
                                                      const std::string& page) {
  auto res = pan_.List(parent_file_id, page);
  if (!res) return FailWithMessage(res.error().message);
  return response::OkWithData(norvane::json::Encode(*res));
}

// The choices are decoded and split into files and folders before a download starts, so one
// malformed element refuses the whole request.
response::Response OneTwoThreePanApi::OneTwoThreeDownload(const nlohmann::json& choices) {
  std::vector<dto::DownloadReq123> files;
  std::vector<dto::DownloadReq123> folders;
  for (const auto& element : choices) {
    dto::DownloadReq123List choice;
    if (auto st = norvane::json::Decode(norvane::json::Json(element), choice); !st) {
      return FailWithMessage(st.error().message);
    }
    (choice.IsFile ? files : folders).push_back(std::move(choice.DownloadReq123));
  }
  // Files go first, and an error there returns before the folders are tried. An error on the
  // folders does not undo the files already handed over.
  if (auto st = pan_.DownloadFile(files); !st) return FailWithMessage(st.error().message);
  if (auto st = pan_.DownloadCatalog(folders); !st) return FailWithMessage(st.error().message);
  return response::OkWithMessage("");
}

}  // namespace corvel::api
