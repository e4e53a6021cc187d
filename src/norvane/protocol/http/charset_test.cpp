/*
 * Checks the conversion to UTF-8 through its one public function, with tables of byte strings for
 * the charsets handled directly and for those left to iconv. Bytes are written as escapes, so the
 * cases do not depend on the encoding of this source.
 */
#include "norvane/protocol/http/charset.h"

#include <string>

#include <gtest/gtest.h>

namespace norvane::protocol::http {
namespace {

TEST(ToUtf8Test, ConvertsKnownCharsets) {
  const struct {
    std::string charset, bytes, want;
  } cases[] = {
      {"UTF-8", "\xE4\xB8\xAD.txt", "中.txt"},
      {"us-ascii", "plain\xE9", "plain\xEF\xBF\xBD"},  // high byte → U+FFFD
      {"ISO-8859-1", "caf\xE9", "café"},
      {"GBK", "\xD6\xD0\xCE\xC4.txt", "中文.txt"},
      {"gb2312", "\xD6\xD0\xCE\xC4", "中文"},
      {"GB18030", "\xD6\xD0\xCE\xC4", "中文"},
      {"Big5", "\xA4\xA4\xA4\xE5", "中文"},
      {"gbk", "", ""},
  };
  for (const auto& c : cases) {
    Result<std::string> got = ToUtf8(c.charset, c.bytes);
    // Stops the test on an error, because the next line dereferences the result.
    ASSERT_TRUE(got) << c.charset << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.charset;
  }
}

// The 2000 characters take 6000 bytes in UTF-8. A 1024-byte buffer holds 341 of them (1023 bytes),
// so the converter needs six passes and stops for a full buffer in between.
TEST(ToUtf8Test, LongTextCrossesConversionBuffer) {
  std::string gbk;
  std::string want;
  for (int i = 0; i < 2000; ++i) {
    gbk += "\xD6\xD0";
    want += "中";
  }
  EXPECT_EQ(ToUtf8("GBK", gbk).value_or("<error>"), want);
}

TEST(ToUtf8Test, RefusesUnknownCharsetsAndInvalidBytes) {
  const struct {
    std::string charset, bytes;
  } cases[] = {
      {"x-no-such-charset", "abc"},
      {"", "abc"},
      {"UTF-8//TRANSLIT", "abc"},  // converter options are not charset names
      {"GBK", "\xD6"},             // truncated double-byte character
      {"GBK", "\xFF\xFF"},         // not a GBK sequence
  };
  for (const auto& c : cases) EXPECT_FALSE(ToUtf8(c.charset, c.bytes)) << c.charset;
}

}  // namespace
}  // namespace norvane::protocol::http
