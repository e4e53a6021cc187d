#include "norvane/protocol/http/encoded_word.h"

#include <string>

#include <gtest/gtest.h>

namespace norvane::protocol::http {
namespace {

TEST(DecodeRfc2047WordsTest, DecodesWords) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"=?UTF-8?B?5Lit5paHLnR4dA==?=", "中文.txt"},
      {"=?utf-8?b?5Lit5paHLnR4dA?=", "中文.txt"},  // padding left out
      {"=?UTF-8?Q?=E4=B8=AD_file.txt?=", "中 file.txt"},
      {"=?GBK?B?1tDOxC50eHQ=?=", "中文.txt"},
      {"=?gb2312?Q?=D6=D0=CE=C4?=", "中文"},
      {"=?Big5?B?pKSk5S50eHQ=?=", "中文.txt"},
      {"=?ISO-8859-1?Q?caf=E9.txt?=", "café.txt"},
      {"=?US-ASCII?Q?a_b?=", "a b"},
      {"=?UTF-8*zh?B?5Lit?=", "中"},  // language suffix ignored
      // White space between adjacent words is dropped; other text stays.
      {"=?UTF-8?B?5Lit?= =?UTF-8?B?5paH?=.txt", "中文.txt"},
      {"report =?UTF-8?Q?=E4=B8=AD?= v2.pdf", "report 中 v2.pdf"},
      {"=?UTF-8?B?"
       "?=",
       ""},  // split: "??=" would be a trigraph
  };
  for (const auto& c : cases) {
    Result<std::string> got = DecodeRfc2047Words(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(DecodeRfc2047WordsTest, RefusesBrokenWords) {
  for (const char* in : {
           "=?UTF-8?B?5Lit",     // no closing "?="
           "=?UTF-8?5Lit?=",     // no encoding
           "=?UTF-8?X?5Lit?=",   // unknown encoding
           "=?UTF-8?B?5L!t?=",   // not base64
           "=?UTF-8?B?5Lit5?=",  // impossible base64 length
           "=?UTF-8?Q?=E4=B?=",  // truncated escape
           "=?UTF-8?Q?=G0?=",    // not hex
           "=?x-unknown?B?5Lit?=",
           "=?GBK?Q?=FF=FF?=",        // bytes invalid in the charset
           "ok =?UTF-8?B?5Lit?= =?",  // a good word, then a broken one
       }) {
    EXPECT_FALSE(DecodeRfc2047Words(in)) << in;
  }
}

}  // namespace
}  // namespace norvane::protocol::http
