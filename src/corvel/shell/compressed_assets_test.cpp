/*
 * Checks the Accept-Encoding parsing against a table, then the kept copies using text that
 * shrinks, files turned away by size or type, and noise that does not compress.
 */
#include "corvel/shell/compressed_assets.h"

#include <gtest/gtest.h>

namespace corvel::shell {
namespace {

TEST(CompressedAssetsTest, AcceptEncodingTakesBrotliUnlessRefused) {
  struct Case {
    const char* header;
    bool br;
  };
  // "brotli" and "x-br" fail because the whole trimmed name must equal "br".
  const Case cases[] = {
      {"gzip, deflate, br, zstd", true},
      {"br", true},
      {" br ;q=0.5", true},
      {"br;q=1.0, gzip", true},
      {"", false},
      {"gzip", false},
      {"br;q=0", false},
      {"br;q=0.0", false},
      {"brotli", false},
      {"x-br, gzip", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AcceptsBrotli(c.header), c.br) << c.header;
}

TEST(CompressedAssetsTest, CompressesTextOnceAndLeavesTheRestAlone) {
  CompressedAssets assets;
  std::string script;
  // Each line has at least 25 characters, so the script passes 10,000 bytes, well above the 1024
  // minimum.
  for (int i = 0; i < 400; ++i)
    script += "export const value" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  auto first = assets.Brotli("/assets/a.js", script, "text/javascript; charset=utf-8");
  ASSERT_TRUE(first.has_value());
  EXPECT_LT(first->size(), script.size() / 3);
  auto again = assets.Brotli("/assets/a.js", script, "text/javascript; charset=utf-8");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->data(), first->data());  // the kept copy, not a new one

  EXPECT_FALSE(assets.Brotli("/small.js", "console.log(1)", "text/javascript").has_value());
  // The same script as before, so only the MIME type can turn it away.
  EXPECT_FALSE(assets.Brotli("/a.png", script, "image/png").has_value());
  std::string noise;
  // A fixed seed gives the same bytes on each run, and 4096 of them pass the size check, leaving
  // the refusal to the compressor.
  for (unsigned x = 1; noise.size() < 4096; x = x * 1103515245u + 12345u)
    noise += static_cast<char>(x >> 24);
  EXPECT_FALSE(assets.Brotli("/noise.txt", noise, "text/plain").has_value());  // would not shrink
}

}  // namespace
}  // namespace corvel::shell
