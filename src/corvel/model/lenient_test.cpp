/*
 * Checks that DecodeReply turns any body into a usable record without failing. Each test feeds raw
 * JSON text through the same Reply record, which mixes the lenient kinds with one ordinary
 * integer, and compares the members with the expected values. The tables cover number and text
 * forms of a code, extreme nesting, the limits of 64 bits and members of the wrong type.
 */
#include "corvel/model/lenient.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace corvel::model {
namespace {

// Sits under "data" in Reply, to show that leniency carries on inside a nested object.
struct Inner {
  LenientText Token;
  static constexpr auto JsonFields() {
    return std::tuple{norvane::json::Field("token", &Inner::Token)};
  }
};

struct Reply {
  LenientInt Code;
  LenientText Msg;
  // Differs from Msg in its kind: a number here is kept as its JSON text, while Msg turns it into
  // "".
  AnyText Message;
  LenientObject<Inner> Data;
  std::int64_t Strict = 0;  // an ordinary member: wrong types only cost itself

  static constexpr auto JsonFields() {
    using norvane::json::Field;
    return std::tuple{Field("code", &Reply::Code), Field("msg", &Reply::Msg),
                      Field("message", &Reply::Message), Field("data", &Reply::Data),
                      Field("strict", &Reply::Strict)};
  }
};

TEST(LenientTest, CodesReadTheWayTheServicesSendThem) {
  struct Case {
    const char* body;
    std::int64_t want;
  };
  // Fractions are cut and not rounded, so "2.9" gives 2 and 3.7 gives 3. "<html>" isn't JSON at
  // all, [1,2] is JSON but no object, and [5] is a wrong type for the member; all three end at 0.
  const Case cases[] = {{R"({"code":0})", 0},
                        {R"({"code":401})", 401},
                        {R"({"code":"7"})", 7},
                        {R"({"code":"2.9"})", 2},
                        {R"({"code":true})", 1},
                        {R"({"code":false})", 0},
                        {R"({"code":null})", 0},
                        {R"({"code":"x"})", 0},
                        {R"({})", 0},
                        {"<html>", 0},
                        {R"({"code":3.7})", 3},
                        {R"([1,2])", 0},
                        {R"({"code":[5]})", 0}};
  for (const auto& c : cases) EXPECT_EQ(DecodeReply<Reply>(c.body).Code, c.want) << c.body;
}

// A member nested a million levels deep would exhaust the stack when the
// reply is copied into the record; the whole body reads as the zero record.
TEST(LenientTest, ABodyNestedTooDeeplyReadsAsZero) {
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  const auto r = DecodeReply<Reply>(R"({"code":1,"message":)" + deep + "}");
  // The code stands before the deep part, so a 0 here shows that the body was turned down as a
  // whole and not read up to that point.
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Message.value, "");
  // Three levels are ordinary nesting and must still be read, which guards against a depth limit
  // that is too strict.
  EXPECT_EQ(DecodeReply<Reply>(R"({"code":1,"message":[[["x"]]]})").Code, 1);
}

TEST(LenientTest, LargeIntegersStayExactAndNeverWrap) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* body;
    std::int64_t want;
  };
  // A double would round 2^53 + 1 to 9007199254740992, so the first two rows fail if a value
  // passes through one. A plain cast of 18446744073709551615 would wrap to -1, where the nearest
  // end of the range is wanted.
  const Case cases[] = {
      {R"({"code":9007199254740993})", 9007199254740993},  // 2^53 + 1
      {R"({"code":"9007199254740993"})", 9007199254740993},
      {R"({"code":1234567890123456700})", 1234567890123456700},
      {R"({"code":"-9223372036854775808"})", kMin},
      // Beyond 64 bits: the nearest end of the range, as number or text.
      {R"({"code":18446744073709551615})", kMax},
      {R"({"code":"99999999999999999999"})", kMax},
      {R"({"code":"-99999999999999999999"})", kMin},
      {R"({"code":1e300})", kMax},
      {R"({"code":-1e300})", kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeReply<Reply>(c.body).Code, c.want) << c.body;
}

TEST(LenientTest, EachMemberIsReadOnItsOwn) {
  struct Case {
    const char* body;
    std::int64_t code;
    const char* msg;
    const char* message;
    const char* token;
    std::int64_t strict;
  };
  // In the second row 5 reads as "" in Msg while 404 becomes "404" in Message, and the text "x"
  // costs Strict alone. The third row shows an object kept in its compact JSON form.
  const Case cases[] = {
      {R"({"code":1,"msg":"no","message":"bad","data":{"token":"t"},"strict":4})", 1, "no", "bad",
       "t", 4},
      // A member of the wrong type is zero; the ones after it are still read.
      {R"({"strict":"x","msg":5,"message":404,"data":"t","code":"3"})", 3, "", "404", "", 0},
      {R"({"message":{"a":1},"data":{"token":7}})", 0, "", R"({"a":1})", "", 0},
      {R"({"message":null,"data":null,"msg":null})", 0, "", "", "", 0},
      {"not json", 0, "", "", "", 0},
  };
  for (const auto& c : cases) {
    const auto r = DecodeReply<Reply>(c.body);
    EXPECT_EQ(r.Code, c.code) << c.body;
    EXPECT_EQ(r.Msg.value, c.msg) << c.body;
    EXPECT_EQ(r.Message.value, c.message) << c.body;
    // Data is a LenientObject, so its inner record is reached with an arrow; it exists even when
    // "data" was null or a text.
    EXPECT_EQ(r.Data->Token.value, c.token) << c.body;
    EXPECT_EQ(r.Strict, c.strict) << c.body;
  }
}

}  // namespace
}  // namespace corvel::model
