#include "norvane/protocol/http/media_type.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace norvane::protocol::http {
namespace {

using Params = std::map<std::string, std::string>;

TEST(ParseMediaTypeParamsTest, ReadsParameters) {
  const struct {
    std::string value;
    Params want;
  } cases[] = {
      {"attachment", {}},
      {"inline;", {}},
      {"text/plain; charset=UTF-8", {{"charset", "UTF-8"}}},
      {"Attachment; FileName=a.txt ;Size=10", {{"filename", "a.txt"}, {"size", "10"}}},
      {"attachment; filename=\"my file.txt\"", {{"filename", "my file.txt"}}},
      {"attachment; filename=\"\"", {{"filename", ""}}},
      {R"(attachment; filename="say \"hi\".txt")", {{"filename", "say \"hi\".txt"}}},
      {R"(attachment; filename="a\\b.txt")", {{"filename", "a\\b.txt"}}},
      // A backslash before an ordinary character is kept: unescaped
      // Windows paths arrive this way.
      {R"(attachment; filename="C:\dir\f.txt")", {{"filename", "C:\\dir\\f.txt"}}},
      {"attachment; filename=\"a;b=c.txt\"; x=1", {{"filename", "a;b=c.txt"}, {"x", "1"}}},
      {"attachment; filename=中文.txt", {{"filename", "中文.txt"}}},
      {"attachment; filename=a.txt; filename=a.txt", {{"filename", "a.txt"}}},
  };
  for (const auto& c : cases) {
    Result<Params> got = ParseMediaTypeParams(c.value);
    ASSERT_TRUE(got) << c.value << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.value;
  }
}

TEST(ParseMediaTypeParamsTest, FoldsExtendedParametersIntoPlainName) {
  const struct {
    std::string value;
    std::string want;  // the "filename" parameter
  } cases[] = {
      // The charset-tagged value wins over the plain fallback.
      {"attachment; filename=\"fallback.txt\"; filename*=UTF-8''%E4%B8%AD%E6%96%87.txt",
       "中文.txt"},
      {"attachment; filename*=utf-8'zh-CN'%E2%82%AC%20rates.pdf", "€ rates.pdf"},
      {"attachment; filename*=GBK''%D6%D0%CE%C4.txt", "中文.txt"},
      {"attachment; filename*=iso-8859-1''caf%E9.txt", "café.txt"},
      // Continuations join in index order, whatever order they arrive in;
      // the UTF-8 sequence of 中 is split across two pieces.
      {"attachment; filename*1*=%B8%AD.txt; filename*0*=UTF-8''%E4", "中.txt"},
      {"attachment; filename*0=\"long \"; filename*1=\"name\"; filename*2=.bin", "long name.bin"},
      {"attachment; filename*0*=UTF-8''%E4%B8%AD; filename*1=\"-part.txt\"", "中-part.txt"},
      // A gap ends the value: piece 2 is not reached.
      {"attachment; filename*0=a; filename*2=c", "a"},
      // Undecodable extended values leave the plain one in place.
      {"attachment; filename=plain.txt; filename*=x-unknown''abc", "plain.txt"},
      {"attachment; filename=plain.txt; filename*=UTF-8''%zz", "plain.txt"},
      {"attachment; filename=plain.txt; filename*=no-quotes", "plain.txt"},
      {"attachment; filename=plain.txt; filename*=''%41", "plain.txt"},
      {"attachment; filename=plain.txt; filename*0*=UTF-8''a; filename*1*=%zz", "plain.txt"},
      {"attachment; filename=plain.txt; filename*1=only-second", "plain.txt"},
  };
  for (const auto& c : cases) {
    Result<Params> got = ParseMediaTypeParams(c.value);
    ASSERT_TRUE(got) << c.value << ": " << got.error().message;
    EXPECT_EQ((*got)["filename"], c.want) << c.value;
    for (const auto& [key, _] : *got) EXPECT_EQ(key.find('*'), std::string::npos) << c.value;
  }
}

TEST(ParseMediaTypeParamsTest, RefusesMalformedValues) {
  for (const char* value : {
           "",
           "; filename=a.txt",                            // no type
           "attachment filename=a.txt",                   // missing ";"
           "text/; a=b",                                  // empty subtype
           "text/plain/x",                                // extra content after subtype
           "attachment; filename",                        // no "="
           "attachment; filename=",                       // no value
           "attachment; =a.txt",                          // no name
           "attachment; filename=\"unterminated",         // no closing quote
           "attachment; filename=\"a\nb\"",               // line break in a quoted string
           "attachment; filename=a b",                    // text after the value
           "attachment; filename=a.txt; filename=b.txt",  // conflicting duplicates
       }) {
    EXPECT_FALSE(ParseMediaTypeParams(value)) << value;
  }
}

}  // namespace
}  // namespace norvane::protocol::http
