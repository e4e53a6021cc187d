#include <limits>

#include <gtest/gtest.h>

#include "corvel/utils/cookie.h"
#include "corvel/utils/decrypt.h"
#include "corvel/utils/multipart.h"
#include "corvel/utils/query.h"
#include "norvane/util/base64.h"

namespace corvel::utils {

// Found by argument-dependent lookup, so failures show cookies as text.
void PrintTo(const Cookie& c, std::ostream* os) { *os << c.Name << "=" << c.Value; }

namespace {

constexpr std::string_view kKey = "Qm7vTz2pLw9xKc4hRn8dYb3sGf6jUa1e";

// Standard base64 with padding, written here so that cipher texts can be
// made by hand.
std::string b64(std::string_view raw) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < raw.size(); i += 3) {
    const unsigned n =
        (unsigned char)raw[i] << 16 | (unsigned char)raw[i + 1] << 8 | (unsigned char)raw[i + 2];
    out += {kAlphabet[n >> 18], kAlphabet[n >> 12 & 63], kAlphabet[n >> 6 & 63], kAlphabet[n & 63]};
  }
  if (raw.size() - i == 1) {
    const unsigned n = (unsigned char)raw[i] << 16;
    out += {kAlphabet[n >> 18], kAlphabet[n >> 12 & 63], '=', '='};
  } else if (raw.size() - i == 2) {
    const unsigned n = (unsigned char)raw[i] << 16 | (unsigned char)raw[i + 1] << 8;
    out += {kAlphabet[n >> 18], kAlphabet[n >> 12 & 63], kAlphabet[n >> 6 & 63], '='};
  }
  return out;
}

TEST(CookieTest, SetStrReplacesTheFirstOrAppends) {
  struct Case {
    const char* cookies;
    const char* name;
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {"a=1; b=2", "b", "3", "a=1;b=3"},
      {"a=1", "c", "x", "a=1;c=x"},
      {"", "c", "x", "c=x"},
      {"a=1; a=2", "a", "9", "a=9;a=2"},  // only the first
      {"A=1", "a", "2", "A=1;a=2"},       // names are case-sensitive
      {" a=\"q\" ;bad name=1; ;b=", "b", "v w",
       "a=q;b=\"v w\""},                    // quotes stripped, invalid dropped
      {"a= \"q\"; b=1", "b", "2", "b=2"},   // a quote inside a value drops the cookie
      {"a=1", "b", "x;y\"z", "a=1;b=xyz"},  // bytes a value cannot hold are dropped
  };
  for (const auto& c : cases) EXPECT_EQ(SetStr(c.cookies, c.name, c.value), c.want) << c.cookies;
  EXPECT_EQ(ToString(std::nullopt), "");
}

TEST(CookieTest, SetCookieValuesGiveNameAndValueOnly) {
  const auto got = ReadSetCookies(
      {{"Set-Cookie", "BAIDUID=abc:FG=1; expires=Thu, 01 Jan 2099 00:00:00 GMT; path=/"},
       {"set-cookie", "=novalue; path=/"},
       {"Content-Type", "x=1"},
       {"SET-COOKIE", "BDCLND=\"x%2By\"; HttpOnly"}});
  EXPECT_EQ(got, (std::vector<Cookie>{{"BAIDUID", "abc:FG=1"}, {"BDCLND", "x%2By"}}));
}

TEST(CookieTest, SetCookieLinesWithoutAnEqualsSignSetNothing) {
  struct Case {
    const char* line;
    std::optional<Cookie> want;
  };
  const Case cases[] = {
      {"__puus", std::nullopt},
      {"__puus; Path=/; HttpOnly", std::nullopt},
      {"  __puus  ", std::nullopt},
      {"__puus; x=1", std::nullopt},      // an "=" among the attributes does not count
      {"__puus=", Cookie{"__puus", ""}},  // an empty value is a value
      {"__puus=; Path=/", Cookie{"__puus", ""}},
      {"__puus=v", Cookie{"__puus", "v"}},
  };
  for (const auto& c : cases) {
    const auto got = ReadSetCookies({{"Set-Cookie", c.line}});
    EXPECT_EQ(got, c.want ? std::vector<Cookie>{*c.want} : std::vector<Cookie>{}) << c.line;
  }
  // In a Cookie header a bare name still reads as an empty value.
  EXPECT_EQ(Parse("a; b=1"), (std::vector<Cookie>{{"a", ""}, {"b", "1"}}));
}

TEST(DecryptTest, RoundTripAndEveryMalformedTextIsRefused) {
  auto sealed = Encrypt(kKey, "https://d.example/file?sign=1&e=2");
  ASSERT_TRUE(sealed);
  auto plain = Decrypt(kKey, *sealed);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(*plain, "https://d.example/file?sign=1&e=2");

  const std::string iv(16, 'v');
  struct Case {
    std::string text;
    const char* want;  // part of the error text
  };
  const Case cases[] = {
      {"not base64!", "base64"},
      {b64("0123456789"), "密文太短"},
      {b64(iv), "整数倍"},                         // a vector and nothing after it
      {b64(iv + std::string(20, 'x')), "整数倍"},  // not whole blocks
  };
  for (const auto& c : cases) {
    auto r = Decrypt(kKey, c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message.find(c.want), std::string::npos) << r.error().message;
  }
  EXPECT_FALSE(Decrypt("short key", *sealed));
}

TEST(DecryptTest, PaddingCountIsTakenAsGivenButNeverBeyondTheText) {
  // One block: "abcdefghijklmno" and a count byte of 1. In CBC the first
  // block's plain text is the deciphered block XOR the vector, so changing
  // the vector's last byte sets the count byte to anything, key or no key.
  auto sealed = Encrypt(kKey, "abcdefghijklmno");
  ASSERT_TRUE(sealed);
  const auto raw = norvane::util::DecodeBase64(*sealed, norvane::util::Base64Padding::kRequired);
  ASSERT_TRUE(raw && raw->size() == 32);
  struct Case {
    unsigned char count;
    std::optional<std::string> want;  // none: refused
  };
  const Case cases[] = {
      {1, "abcdefghijklmno"},
      {0, std::string("abcdefghijklmno") + '\0'},  // nothing dropped
      {4, "abcdefghijkl"},                         // the bytes before it are not checked
      {16, ""},                                    // the whole text
      {17, std::nullopt},                          // longer than the text
      {255, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string forged = *raw;
    forged[15] = static_cast<char>(forged[15] ^ 1 ^ c.count);
    const auto plain = Decrypt(kKey, b64(forged));
    if (c.want) {
      ASSERT_TRUE(plain) << int(c.count) << ": " << plain.error().message;
      EXPECT_EQ(*plain, *c.want) << int(c.count);
    } else {
      ASSERT_FALSE(plain) << int(c.count);
      EXPECT_EQ(plain.error().message, "填充长度无效");
    }
  }
}

TEST(QueryTest, FormEncodingSortsKeysAndEscapesValues) {
  EXPECT_EQ(EncodeQuery({{"page", "1"}, {"dir", "/我的 资源/a&b"}, {"app_id", "250528"}}),
            "app_id=250528&dir=%2F%E6%88%91%E7%9A%84+%E8%B5%84%E6%BA%90%2Fa%26b&page=1");
  EXPECT_EQ(QueryEscape("Ab-_.~9"), "Ab-_.~9");
}

TEST(MultipartTest, FieldsInOrderWithTheBoundaryOfTheContentType) {
  auto f = MultipartForm::New();
  ASSERT_TRUE(f);
  f->AddField("shareId", "123");
  f->AddField("seKey", "");
  const std::string body = f->Finish();
  const std::string boundary =
      f->ContentType().substr(std::string("multipart/form-data; boundary=").size());
  EXPECT_EQ(boundary.size(), 60u);
  EXPECT_EQ(body, "--" + boundary +
                      "\r\nContent-Disposition: form-data; name=\"shareId\"\r\n\r\n123\r\n--" +
                      boundary +
                      "\r\nContent-Disposition: form-data; name=\"seKey\"\r\n\r\n\r\n--" +
                      boundary + "--\r\n");
  EXPECT_NE(MultipartForm::New()->ContentType(), f->ContentType());
}

}  // namespace
}  // namespace corvel::utils
