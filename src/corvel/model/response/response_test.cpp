/*
 * Compares whole JSON texts, so that member order, codes and null data are all checked at once,
 * and then tries invalid UTF-8.
 */
#include "corvel/model/response/response.h"

#include <gtest/gtest.h>

namespace corvel::response {
namespace {

TEST(ResponseTest, EnvelopeKeepsMemberOrderAndCodes) {
  struct Case {
    Response r;
    std::string json;
  };
  // The last row puts "b" before "a", so sorted keys would fail it.
  const Case cases[] = {
      {OkWithData("1.3.7"), R"({"code":0,"data":"1.3.7","msg":"success"})"},
      {OkWithMessage(""), R"({"code":0,"data":null,"msg":""})"},
      {FailWithMessage("未选择文件夹"), R"({"code":7,"data":null,"msg":"未选择文件夹"})"},
      {Result(kNeedLogin, nullptr, "需要登录"), R"({"code":-1,"data":null,"msg":"需要登录"})"},
      {OkWithDetail({{"b", 1}, {"a", 2}}, "ok"), R"({"code":0,"data":{"b":1,"a":2},"msg":"ok"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Dump(c.r), c.json);
}

TEST(ResponseTest, InvalidUtf8NeverThrows) {
  // The literal is split because a hex escape would otherwise take the "b" as another digit.
  const std::string bad =
      "a\xff"
      "b";
  std::string out;
  EXPECT_NO_THROW(out = Dump(FailWithMessage(bad)));
  EXPECT_NE(out.find("\"code\":7"), std::string::npos);
}

}  // namespace
}  // namespace corvel::response
