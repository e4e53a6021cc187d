// A call through the headless bridge up to the method: the request body read
// as the argument array, then checked against a parameter list. Input: one
// byte for the number of parameters, one byte per parameter for its kind,
// then the method name, a NUL byte and the body. Arguments that pass the
// check read back as what was sent; null stands for any kind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvel/api/args.h"
#include "fuzz_check.h"

namespace {

using corvel::api::Args;
using corvel::api::Param;

void ReadBack(const Args& args, const std::vector<Param>& params, const nlohmann::json& sent) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const nlohmann::json& v = sent[i];
    const std::size_t length = v.is_array() ? v.size() : 0;
    switch (params[i]) {
      case Param::kText:
        FUZZ_CHECK(args.Text(i) == (v.is_string() ? v.get<std::string>() : ""));
        break;
      case Param::kInt:
        if (v.is_number_integer()) FUZZ_CHECK(args.Int(i) == v.get<std::int64_t>());
        (void)args.Int(i);
        break;
      case Param::kTextList:
        FUZZ_CHECK(args.TextList(i).size() == length);
        break;
      case Param::kIntList:
        FUZZ_CHECK(args.IntList(i).size() == length);
        break;
      case Param::kRecordList:
        FUZZ_CHECK(args.RecordList(i).is_array() && args.RecordList(i).size() == length);
        break;
      case Param::kObject:
        FUZZ_CHECK(args.Object(i).is_object());
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = data[0] % 7;
  if (size < 1 + count) return 0;
  std::vector<Param> params;
  for (std::size_t i = 0; i < count; ++i) params.push_back(static_cast<Param>(data[1 + i] % 6));
  const auto [method, body] = fuzz::Split(fuzz::Text(data + 1 + count, size - 1 - count));

  const std::optional<nlohmann::json> sent = corvel::api::ParseArgumentsBody(body);
  if (!sent) return 0;
  auto args = Args::Check(method, params, *sent);
  if (args) {
    FUZZ_CHECK(sent->is_array() && sent->size() == params.size());
    ReadBack(*args, params, *sent);
  } else {
    FUZZ_CHECK(args.error().message.find(method) != std::string::npos);
  }
  // Nulls are the zero values of every kind.
  const nlohmann::json nulls(std::vector<nlohmann::json>(params.size(), nullptr));
  auto zero = Args::Check(method, params, nulls);
  FUZZ_CHECK(zero.has_value());
  ReadBack(*zero, params, nulls);
  return 0;
}
