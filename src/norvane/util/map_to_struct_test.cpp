/*
 * Checks that MapToStruct overwrites just the members present in the JSON, and that DeepClone
 * yields an independent copy.
 */
#include "norvane/util/map_to_struct.h"

#include <gtest/gtest.h>

#include "norvane/base/extra.h"

namespace norvane::util {
namespace {

struct Conf {
  std::int64_t Connections = 16;
  json::List<std::string> Trackers;
  norvane::Extra Extra;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("connections", &Conf::Connections),
                      json::Field("trackers", &Conf::Trackers), json::Field("extra", &Conf::Extra)};
  }
};

TEST(MapToStructTest, FillsFromJsonAndKeepsWhatIsMissing) {
  Conf c;
  ASSERT_TRUE(MapToStruct(json::Json(nullptr), c));
  EXPECT_EQ(c.Connections, 16);
  // "Connections" differs in case from the field name and "other" has no field; neither may cause
  // an error.
  ASSERT_TRUE(MapToStruct(json::Json::parse(R"({"Connections":4,"other":1})"), c));
  EXPECT_EQ(c.Connections, 4);
  EXPECT_TRUE(c.Trackers.nil());
  auto bad = MapToStruct(json::Json::parse(R"({"trackers":"udp://t"})"), c);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message.find("trackers"), std::string::npos);
}

TEST(DeepCloneTest, SharesNothingAndTurnsExtrasJsonShaped) {
  // Extra starts out holding a Conf, not JSON, so the IsJsonShaped check below shows that the
  // clone went through the JSON form.
  Conf c{.Connections = 2, .Trackers = {"udp://a"}, .Extra = Extra::Of(Conf{.Connections = 9})};
  Conf d = DeepClone(c);
  d.Trackers.push_back("udp://b");
  EXPECT_EQ(c.Trackers.size(), 1u);
  EXPECT_EQ(d.Connections, 2);
  EXPECT_TRUE(d.Extra.IsJsonShaped());
  EXPECT_FALSE(DeepClone(std::optional<Conf>()).has_value());
}

}  // namespace
}  // namespace norvane::util
