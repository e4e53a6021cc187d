/*
 * Pins down the JSON text that records are written as, and what reading accepts or refuses. The
 * codec tests push one sample record through ToText and FromText, comparing exact text on the way
 * out and members or error text on the way in. Times and extras are tested directly too, since
 * both have a form of their own. The tests share only the two record types below, so they can run
 * in any order.
 */
#include "norvane/base/json_codec.h"

#include <limits>

#include <gtest/gtest.h>

#include "norvane/base/extra.h"

namespace norvane::json {
namespace {

struct Inner {
  std::string Host;
  static constexpr auto JsonFields() { return std::tuple{Field("host", &Inner::Host)}; }
};

// Mixes plain, nullable, nested and free-form members so one record passes through many branches
// of Encode and Decode. The order in JsonFields is the order the expected texts rely on.
struct Sample {
  std::string Text;
  std::int64_t Count = 0;
  double Ratio = 0;
  bool On = false;
  List<int> Nums;
  Dict<std::string> Labels;
  std::optional<Inner> In;
  std::optional<Time> When;
  Json Any;
  static constexpr auto JsonFields() {
    return std::tuple{Field("text", &Sample::Text),   Field("count", &Sample::Count),
                      Field("ratio", &Sample::Ratio), Field("on", &Sample::On),
                      Field("nums", &Sample::Nums),   Field("labels", &Sample::Labels),
                      Field("in", &Sample::In),       Field("when", &Sample::When),
                      Field("any", &Sample::Any)};
  }
};

TEST(TimeTest, FormatsAndParsesRfc3339) {
  struct Case {
    const char* in;
    const char* out;  // written back
  };
  // The offset survives the round trip, while trailing zeros of the fraction are dropped: .500
  // comes back as .5.
  const Case cases[] = {
      {"2025-03-01T12:34:56Z", "2025-03-01T12:34:56Z"},
      {"2025-03-01T20:34:56.500+08:00", "2025-03-01T20:34:56.5+08:00"},
      {"2025-03-01T07:34:56.000000001-05:00", "2025-03-01T07:34:56.000000001-05:00"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    auto t = Time::Parse(c.in);
    ASSERT_TRUE(t.has_value()) << c.in;
    EXPECT_EQ(t->Format(), c.out);
  }
  EXPECT_TRUE(Time{}.IsZero());
  // Equality compares the instant, not the offset: 20:34:56 at +08:00 is 12:34:56 UTC.
  EXPECT_EQ(*Time::Parse("2025-03-01T20:34:56+08:00"), *Time::Parse("2025-03-01T12:34:56Z"));
  for (const char* bad :
       {"", "2025-03-01", "2025-13-01T00:00:00Z", "2025-02-30T00:00:00Z", "2025-03-01T00:00:00",
        "2025-03-01T00:00:00.Z", "2025-03-01T00:00:00Zx"}) {
    EXPECT_FALSE(Time::Parse(bad).has_value()) << bad;
  }
  const auto now = Time::Now();
  EXPECT_EQ(Time::FromUnixNanos(now.UnixNanos(), now.offset).Format(), now.Format());
}

TEST(JsonCodecTest, WritesMembersInOrderWithGoLikeValues) {
  Sample s;
  EXPECT_EQ(ToText(s),
            R"({"text":"","count":0,"ratio":0,"on":false,"nums":null,"labels":null,"in":null,)"
            R"("when":null,"any":null})");
  s.Text = "t";
  s.Count = -3;
  s.Ratio = 1234567890.0;
  // Empty() clears the nil flag, so this list is written as [] where the untouched one above gave
  // null.
  s.Nums = List<int>::Empty();
  // Given as b, a but written as a, b, because Dict sorts its keys; Any below keeps z before a, as
  // its JSON type preserves insertion order.
  s.Labels = {{"b", "2"}, {"a", "1"}};
  s.In = Inner{"h:1"};
  s.When = *Time::Parse("2025-03-01T12:34:56.5Z");
  s.Any = Json::parse(R"({"z":1,"a":[true]})");
  EXPECT_EQ(ToText(s),
            R"({"text":"t","count":-3,"ratio":1234567890,"on":false,"nums":[],)"
            R"("labels":{"a":"1","b":"2"},"in":{"host":"h:1"},"when":"2025-03-01T12:34:56.5Z",)"
            R"("any":{"z":1,"a":[true]}})");
  s.Ratio = 0.5;
  EXPECT_NE(ToText(s).find(R"("ratio":0.5,)"), std::string::npos);
}

TEST(JsonCodecTest, IntegralDoublesArePlainDecimalIntegers) {
  // From 2^53 up, the text is built from the shortest digits. 1.2345678901234567e18 has 17 digits
  // and exponent 18, so 18 - 16 = 2 zeros are appended. 2^64 overflows the unsigned parse and
  // stays a double, hence its exponent form.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},
      {1234567890.0, "1234567890"},
      {-3.0, "-3"},
      {9000000000000007.0, "9000000000000007"},
      {9007199254740992.0, "9007199254740992"},  // 2^53
      {1.2345678901234567e18, "1234567890123456800"},
      {-1.2345678901234567e18, "-1234567890123456800"},
      {1.8e19, "18000000000000000000"},  // only an unsigned 64-bit integer holds it
      {1.8446744073709552e19, "1.8446744073709552e+19"},  // 2^64: beyond every integer
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(Dump(EncodeDouble(c.value)), c.text) << c.text;
}

TEST(JsonCodecTest, ReadsLenientlyButRefusesWrongTypes) {
  // IN comes before in here, so a plain first match ignoring case would pick the wrong member.
  auto ok = FromText<Sample>(
      R"({"text":"x","unknown":{"deep":1},"count":null,"nums":[],"IN":{"Host":"h"},"in":{}})");
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(ok->Text, "x");
  EXPECT_EQ(ok->Count, 0);
  EXPECT_FALSE(ok->Nums.nil());
  EXPECT_TRUE(ok->Labels.nil());
  ASSERT_TRUE(ok->In.has_value());
  EXPECT_EQ(ok->In->Host, "");  // the exact key wins over one differing in case
  EXPECT_EQ(FromText<Inner>(R"({"HOST":"h"})")->Host, "h");
  EXPECT_EQ(ToText(*ok).find(R"("nums":[])") != std::string::npos, true);

  struct Bad {
    const char* text;
    const char* key;
  };
  // The keys include their quotes, so the whole path must match, not just a part of it. A wrong
  // type at the root has an empty path, hence the bare pair of quotes.
  const Bad cases[] = {
      {R"({"text":5})", "\"text\""},
      {R"({"count":"5"})", "\"count\""},
      {R"({"count":1.5})", "\"count\""},
      {R"({"on":"true"})", "\"on\""},
      {R"({"nums":[1,"2"]})", "\"nums[1]\""},
      {R"({"in":{"host":false}})", "\"in.host\""},
      {R"({"when":"yesterday"})", "\"when\""},
      {R"([1])", "\"\""},
      {R"({"labels":{"k":1}})", "\"labels.k\""},
  };
  for (const auto& c : cases) {
    auto r = FromText<Sample>(c.text);
    // Must stop the test here: reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_NE(r.error().message.find(c.key), std::string::npos) << r.error().message;
  }
  EXPECT_FALSE(FromText<Sample>("{not json").has_value());
}

TEST(ExtraTest, TypedRecordsComeBackJsonShapedAndDecodeAgain) {
  Extra e = Extra::Of(Inner{"proxy:8080"});
  ASSERT_NE(e.As<Inner>(), nullptr);
  EXPECT_EQ(Dump(e.ToJson()), R"({"host":"proxy:8080"})");

  Extra back;
  // Decoding cannot know the record type, so the extra stays JSON-shaped until ParseExtra names
  // one.
  ASSERT_TRUE(Decode(e.ToJson(), back));
  EXPECT_TRUE(back.IsJsonShaped());
  EXPECT_EQ(back.As<Inner>(), nullptr);
  ASSERT_TRUE(ParseExtra<Inner>(back));
  ASSERT_NE(back.As<Inner>(), nullptr);
  EXPECT_EQ(back.As<Inner>()->Host, "proxy:8080");

  // An absent extra succeeds without gaining a default record.
  Extra absent;
  EXPECT_TRUE(ParseExtra<Inner>(absent).has_value());
  EXPECT_TRUE(absent.IsAbsent());
  Extra wrong = Extra::FromJsonValue(Json::parse(R"({"host":1})"));
  EXPECT_FALSE(ParseExtra<Inner>(wrong).has_value());
}

}  // namespace
}  // namespace norvane::json
