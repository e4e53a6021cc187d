// The drives' and the back-end's replies as the services read them: the
// lenient ones through DecodeReply (never fails), the strict ones through
// the codec. The first byte picks the reply record, the rest is the body.
// A reply read once reads back the same from its own encoding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "corvel/model/dto/backend_reply.h"
#include "corvel/model/dto/one_two_three_download_req.h"
#include "corvel/model/dto/one_two_three_list.h"
#include "corvel/model/dto/quark_dlink_response.h"
#include "corvel/model/dto/quark_download_req.h"
#include "corvel/model/dto/quark_response.h"
#include "corvel/model/lenient.h"
#include "fuzz_check.h"

namespace {

namespace json = norvane::json;
namespace dto = corvel::dto;

template <class T>
void Lenient(std::string_view body) {
  const std::string text = json::ToText(corvel::model::DecodeReply<T>(body));
  FUZZ_CHECK(json::ToText(corvel::model::DecodeReply<T>(text)) == text);
}

template <class T>
void Strict(std::string_view body) {
  auto first = json::FromText<T>(body);
  if (!first) return;
  const std::string text = json::ToText(*first);
  auto again = json::FromText<T>(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(json::ToText(*again) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body = fuzz::Text(data + 1, size - 1);
  switch (data[0] % 13) {
    case 0:
      Lenient<dto::QrCodeReply>(body);
      break;
    case 1:
      Lenient<dto::LoginReply>(body);
      break;
    case 2:
      Lenient<dto::AllowanceReply>(body);
      break;
    case 3:
      Lenient<dto::ReduceReply>(body);
      break;
    case 4:
      Lenient<dto::UserInfoReply>(body);
      break;
    case 5:
      Lenient<dto::DLinkReply>(body);
      break;
    case 6:
      Lenient<dto::Reply123>(body);
      break;
    case 7:
      Lenient<dto::DownloadInfo123>(body);
      break;
    case 8:
      Lenient<dto::AccountInfoRes>(body);
      break;
    case 9:
      Strict<dto::Response>(body);
      break;
    case 10:
      Strict<dto::DLinkResponse>(body);
      break;
    case 11:
      Strict<dto::OneTwoThreeFileListDto>(body);
      break;
    default:
      Strict<dto::QuarkFileListDto>(body);
      break;
  }
  return 0;
}
