// Checksum verification end to end: Baidu downloads through the real
// executable against the fixture program, whose share lists an MD5 for each
// file — the true one (in upper case) for one file, a wrong one for another.
// The rows' "verify" beside a status that stays "done", the file kept, a
// check asked for again (also after the file went, and after a restart),
// and the refusals of TaskVerify.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "fixtures/generated_file.h"
#include "support/app_test.h"
#include "support/sha256.h"

namespace corvel {
namespace {

using nlohmann::json;

constexpr std::uint64_t kGoodSize = 2500000;
constexpr std::uint64_t kGoodSeed = 21;

// The MD5 of the fixture's generated file, in upper case (listings differ
// in case; the check must not).
std::string UpperMd5(std::uint64_t seed, std::uint64_t size) {
  const std::string bytes = fixture::GeneratedBytes(seed, 0, size);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

json Scenario() {
  json entry = json::parse(R"({"path": "/good.bin", "isdir": 0, "fs_id": 31, "file": "good.bin"})");
  entry["md5"] = UpperMd5(kGoodSeed, kGoodSize);
  json s = json::parse(R"({
    "baidu": {"shares": [{"surl": "vShare", "pwd": "v123", "share_id": 48100000001, "uk": 1100000001,
      "entries": [
        {"path": "/bad.bin", "isdir": 0, "fs_id": 32, "md5": "00112233445566778899aabbccddeeff", "file": "bad.bin"},
        {"path": "/slow.bin", "isdir": 0, "fs_id": 33, "md5": "00112233445566778899aabbccddeeff", "file": "slow.bin"}
      ]}]},
    "backend": {"pending_polls": 1, "allowance": 5},
    "files": {"require_user_agent": "127.0.0.1", "generated": [
      {"name": "good.bin", "size": 2500000, "seed": 21},
      {"name": "bad.bin", "size": 700000, "seed": 22},
      {"name": "slow.bin", "size": 4194304, "seed": 23, "rate": 65536}]}
  })");
  s["baidu"]["shares"][0]["entries"].push_back(entry);
  return s;
}

class VerifyFlowTest : public testing::AppTest {
 protected:
  void SetUp() override {
    Prepare(Scenario());
    ChooseDownloadFolder();
    StartApp();
    ASSERT_EQ(Call("FileList", {"1", "", "", "", "vShare", "v123"})["code"], 0);
    Call("QueryLoginStatus", {"scene"});
    ASSERT_EQ(Call("QueryLoginStatus", {"scene"})["msg"], "success");
  }
  void StartApp() { AppTest::StartApp({"CORVEL_BAIDU_URL", "CORVEL_BACKEND_URL"}); }

  // Starts the Baidu download of a root entry with the md5 its listing gave.
  void Download(const std::string& fs_id) {
    const json list = Call("FileList", {"1", "", "", "", "vShare", "v123"});
    for (const auto& f : list["data"]["list"]) {
      if (f["fs_id"].dump() == fs_id) {
        ASSERT_EQ(Call("Start", {"48100000001", "1100000001", fs_id, f["md5"]}), kNothing);
        return;
      }
    }
    FAIL() << "no entry " << fs_id << " in " << list.dump();
  }
  // The row of the file of that name, once it satisfies want.
  json WaitRow(const std::string& name, const std::function<bool(const json&)>& want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    json last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = Call("RecordList");
      for (const auto& r : last["data"]) {
        if (r["file_name"] == name && want(r)) return r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << name << " never became ready: " << last.dump();
    return json();
  }
  static bool Verified(const json& r) { return r["verify"] == "ok" || r["verify"] == "failed"; }
};

TEST_F(VerifyFlowTest, FinishedDownloadsAreCheckedBesideTheirStatus) {
  Download("31");
  Download("32");
  const json good = WaitRow("good.bin", Verified);
  const json bad = WaitRow("bad.bin", Verified);
  EXPECT_EQ(good["status"], "done");
  EXPECT_EQ(good["verify"], "ok");
  // A wrong listed digest fails the check, not the download: still done,
  // the file kept as it came.
  EXPECT_EQ(bad["status"], "done");
  EXPECT_EQ(bad["verify"], "failed");
  EXPECT_EQ(testing::Sha256File(dir_ / "dl/bad.bin"), ExpectedSha("bad.bin"));
  EXPECT_EQ(testing::Sha256File(dir_ / "dl/good.bin"), ExpectedSha("good.bin"));

  // Checked again on request; a file that went is a failed check, and its
  // task stays as it was.
  ASSERT_EQ(Call("TaskVerify", json::array({good["id"]})), kNothing);
  EXPECT_EQ(WaitRow("good.bin", Verified)["verify"], "ok");
  std::filesystem::remove(dir_ / "dl/good.bin");
  ASSERT_EQ(Call("TaskVerify", json::array({good["id"]})), kNothing);
  const json gone = WaitRow("good.bin", [](const json& r) { return r["verify"] == "failed"; });
  EXPECT_EQ(gone["status"], "done");

  // A task on its way, or an unknown one, is refused.
  Download("33");
  const json slow =
      WaitRow("slow.bin", [](const json& r) { return !r["id"].get<std::string>().empty(); });
  ASSERT_EQ(Call("PausedTask", json::array({slow["id"]})), kNothing);
  EXPECT_EQ(WaitRow("slow.bin", [](const json& r) { return r["status"] == "pause"; })["verify"],
            "pending");
  EXPECT_EQ(Call("TaskVerify", json::array({slow["id"]})),
            json({{"code", 7}, {"data", nullptr}, {"msg", "任务尚未完成，无法校验"}}));
  EXPECT_EQ(Call("TaskVerify", {"no-such-task"}),
            json({{"code", 7}, {"data", nullptr}, {"msg", "任务不存在：no-such-task"}}));
}

TEST_F(VerifyFlowTest, ARestartKeepsAnOutcomeOnlyWhileItsFileIsUnchanged) {
  Download("31");
  const json good = WaitRow("good.bin", Verified);
  ASSERT_EQ(good["verify"], "ok");

  // Killed, not closed: the outcome was stored when the check ended.
  Kill();
  StartApp();
  const json restored = WaitRow("good.bin", [](const json&) { return true; });
  EXPECT_EQ(restored["status"], "done");
  EXPECT_EQ(restored["verify"], "ok");

  // Changed while the program was not running: the stored outcome no
  // longer describes the file, so it is not shown; a new check tells.
  Kill();
  {
    std::fstream f(dir_ / "dl/good.bin", std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(100);
    const char byte = static_cast<char>(f.get() ^ 0xff);
    f.seekp(100);
    f.put(byte);
  }
  StartApp();
  EXPECT_EQ(WaitRow("good.bin", [](const json&) { return true; })["verify"], "pending");
  ASSERT_EQ(Call("TaskVerify", json::array({good["id"]})), kNothing);
  EXPECT_EQ(WaitRow("good.bin", Verified)["verify"], "failed");
}

}  // namespace
}  // namespace corvel
