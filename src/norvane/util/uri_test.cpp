/*
 * Runs both parsers over tables of inputs, refused forms beside accepted ones, and prints the
 * input of a failing row.
 */
#include "norvane/util/uri.h"

#include <string>

#include <gtest/gtest.h>

namespace norvane::util {
namespace {

// The empty results arise differently: "C:" has its colon at index 1, the path has no colon, and
// ":nothing" has no text before it.
TEST(ParseSchemaTest, Table) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"magnet:?xt=urn:btih:abc", "MAGNET"},
      {"http://example.com/a.torrent", "HTTP"},
      {"Data:application/x-bittorrent;base64,", "DATA"},
      {"C:\\file.torrent", ""},
      {"/home/user/file.torrent", ""},
      {":nothing", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSchema(c.in), c.want) << c.in;
}

TEST(ParseDataUriTest, Table) {
  const struct {
    const char* in;
    const char* media_type;
    // A std::string, because the AP8A row expects the bytes 00 FF 00 and a C string would end at
    // the first zero.
    std::string data;
  } cases[] = {
      {"data:application/x-bittorrent;base64,aGVsbG8=", "application/x-bittorrent", "hello"},
      {"data:a;base64,aGk=", "a", "hi"},
      {"data:a;base64,aA==", "a", "h"},
      {"data:a;base64,AP8A", "a", std::string("\x00\xff\x00", 3)},
      {"data:a;base64,", "a", ""},
      // The media type runs to the last ";base64,".
      {"data:a;base64,x;base64,aGk=", "a;base64,x", "hi"},
      // Damaged payloads and other forms give nothing.
      {"data:a;base64,aGVsbG8", "", ""},   // padding missing
      {"data:a;base64,aG$sbG8=", "", ""},  // outside the alphabet
      {"data:a;base64,aA=a", "", ""},      // data after padding
      {"data:a;base64,====", "", ""},
      {"data:a;base64,aGVs\nbG8=", "", ""},
      {"data:text/plain,hello", "", ""},
      {"xdata:a;base64,aGk=", "", ""},
  };
  // Both fields are compared because an empty payload is valid: "data:a;base64," keeps media type
  // "a", while a refused row loses it too.
  for (const auto& c : cases) {
    const DataUri got = ParseDataUri(c.in);
    EXPECT_EQ(got.media_type, c.media_type) << c.in;
    EXPECT_EQ(got.data, c.data) << c.in;
  }
}

}  // namespace
}  // namespace norvane::util
