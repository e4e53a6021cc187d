// The 123pan page's choice of a listed entry, as the page sends it to
// "OneTwoThreeDownload". JSON only, so benchmarks can share it with tests.
#pragma once

#include <nlohmann/json.hpp>

namespace corvel::testing {

// info is an item of the listing's "InfoList".
inline nlohmann::json Pan123Choice(const nlohmann::json& info, bool is_file = true) {
  return {{"downloadReq123",
           {{"driveId", 0},
            {"etag", info["Etag"]},
            {"fileId", info["FileId"]},
            {"s3keyFlag", info["S3KeyFlag"]},
            {"type", info["Type"]},
            {"fileName", info["FileName"]},
            {"size", info["Size"]}}},
          {"is_file", is_file}};
}

}  // namespace corvel::testing
