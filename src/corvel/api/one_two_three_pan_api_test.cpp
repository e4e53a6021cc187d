/*
 * Drives the 123pan API through its public calls and checks what leaves it on both sides: the
 * requests sent to the drive, and the responses, stored token and engine tasks that result. The
 * fixture points the service's base address at kPan before building it, so replies scripted by URL
 * answer its calls. A login puts the token in memory and in the settings, later calls send it, and
 * a download turns choices into link requests, folder walks and tasks. Waits are recorded in
 * pauses_ instead of slept, so their number and length can be checked.
 */
#include "corvel/api/one_two_three_pan_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "norvane/protocol/http/records.h"
#include "support/drive_api_test.h"

namespace corvel::api {
namespace {

namespace nv = norvane;
using json = nlohmann::ordered_json;
using service::Headers;
using service::HttpReply;
using service::HttpRequest;

// The service has to build exactly the addresses below from kPan, since scripted replies and
// recorded requests are looked up by them. A listing carries a query, and On and To still find it
// by kList alone.
constexpr const char* kPan = "http://127.0.0.1:1";
const std::string kInfo = std::string(kPan) + "/b/api/user/info";
const std::string kList = std::string(kPan) + "/b/api/file/list/new";
const std::string kLink = std::string(kPan) + "/b/api/file/download_info";

// The value of key in url's query, as sent (still escaped).
std::string QueryValue(const std::string& url, const std::string& key) {
  const auto q = url.find('?');
  if (q == std::string::npos) return "";
  std::string_view rest = std::string_view(url).substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto pair = rest.substr(0, amp);
    // The whole name is compared, so a search for page does not stop at a longer name that
    // contains it. In "limit=100&next=0&page=2" the third pair matches and gives "2".
    if (pair.substr(0, pair.find('=')) == key) return std::string(pair.substr(pair.find('=') + 1));
    // On the last pair amp is npos. Without this exit amp + 1 would wrap to 0 and the same pair
    // would be read for ever.
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return "";
}

// One listed item: type 0 is a file, 1 a folder that the walk enters. The remaining fields follow
// from id, so Entry(7, ...) has Size 70, S3KeyFlag "s3-7" and Etag "e7", and a test can tell which
// item a value came from.
json Entry(std::int64_t id, const std::string& name, int type) {
  return {{"FileId", id},
          {"FileName", name},
          {"Type", type},
          {"Size", id * 10},
          {"S3KeyFlag", "s3-" + std::to_string(id)},
          {"Etag", "e" + std::to_string(id)}};
}

// A listing reply. The default next of "-1" marks the last page, and any other text makes the walk
// ask for another one. code is a json value rather than an int because the drive's code is tested
// both as a number and as text.
json Page(const std::vector<json>& entries, const std::string& next = "-1", json code = 0,
          const std::string& message = "ok") {
  // Starts as an array so that a page without entries says [] and not null; the two are told apart
  // when a listing is passed on.
  json list = json::array();
  for (const auto& e : entries) list.push_back(e);
  return {{"code", code}, {"message", message}, {"data", {{"Next", next}, {"InfoList", list}}}};
}

// A record as the page sends it for a download. type and is_file are kept in step (file 0, folder
// 1), and the empty etag means that a task made from it gets no checksum label.
json Choice(std::int64_t id, const std::string& name, bool is_file) {
  return {{"downloadReq123",
           {{"driveId", 0},
            {"etag", ""},
            {"fileId", id},
            {"s3keyFlag", ""},
            {"type", is_file ? 0 : 1},
            {"fileName", name},
            {"size", 0}}},
          {"is_file", is_file}};
}

// The bound methods over a temporary settings database, with the drive
// scripted and the engine recording the tasks it is given.
class OneTwoThreeTest : public testing::DriveApiTest {
 protected:
  // The base address is set before the API is built from s_. Replacing sleep keeps the walks from
  // really waiting between listings, and leaves their pauses in order for the tests to count.
  void SetUp() override {
    s_.endpoints.Pan123Url = kPan;
    api_ = std::make_unique<OneTwoThreePanApi>(s_);
    api_->Service().sleep = [this](std::chrono::milliseconds d) { pauses_.push_back(d); };
  }

  // Link replies: fake://pan.test/<fileId>.
  void LinksByFileId() {
    http_.On(kLink, [this](const HttpRequest& req) -> nv::Result<HttpReply> {
      const auto id = json::parse(req.Body).at("fileId").get<std::int64_t>();
      const std::string url = "fake://pan.test/" + std::to_string(id);
      return HttpReply{200, {}, json{{"code", 0}, {"data", {{"DownloadUrl", url}}}}.dump()};
    });
  }
  // Listing replies by folder id, each a single last page.
  void Folders(const std::map<std::string, json>& by_parent) {
    // The map is captured by value because the handler outlives this call. A folder missing from
    // it answers an empty last page, so a walk into it simply finds nothing.
    http_.On(kList, [by_parent](const HttpRequest& req) -> nv::Result<HttpReply> {
      const auto it = by_parent.find(QueryValue(req.Url, "parentFileId"));
      return HttpReply{200, {}, (it == by_parent.end() ? Page({}) : it->second).dump()};
    });
  }
  // Task target folders by link.
  std::map<std::string, std::string> TaskFolders() const {
    std::map<std::string, std::string> out;
    // Tasks with the same link would overwrite one another here, so trees checked through this map
    // need distinct file ids.
    for (const auto& t : engine_.Tasks()) out[t.req.URL] = t.folder;
    return out;
  }

  std::unique_ptr<OneTwoThreePanApi> api_;
  std::vector<std::chrono::milliseconds> pauses_;
};

// Follows one token through its life: none saved, an empty one refused, one accepted, several
// refused while the first is held, and a second that replaces it.
TEST_F(OneTwoThreeTest, LoginChecksTheTokenThenKeepsOneSealedRow) {
  EXPECT_EQ(Dump(api_->OneTwoThreeGetToken()), R"({"code":0,"data":null,"msg":""})");
  EXPECT_EQ(Dump(api_->OneTwoThreeLogin("")), R"({"code":7,"data":null,"msg":""})");
  EXPECT_TRUE(http_.Requests().empty());
  // The settings table may hold other rows already, so the final check is relative: two successful
  // logins may add one row, not two.
  const std::string rows_before = Sql("SELECT COUNT(*) FROM kvs");

  http_.Reply(kInfo, R"({"code":0,"data":{"UID":1}})");
  EXPECT_EQ(Dump(api_->OneTwoThreeLogin("Bearer tok-1")), R"({"code":0,"data":null,"msg":""})");
  const auto sent = http_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Method, "GET");
  EXPECT_EQ(sent[0].Url, kInfo);
  EXPECT_EQ(
      sent[0].Header,
      (Headers{{"Authorization", "Bearer tok-1"}, {"App-Version", "3"}, {"Platform", "web"}}));
  // The token is kept and sent as typed, with the "Bearer " prefix neither added nor removed;
  // "tok-2" below is stored without one.
  EXPECT_EQ(api_->Service().Token(), "Bearer tok-1");
  EXPECT_EQ(Dump(api_->OneTwoThreeGetToken()),
            R"({"code":0,"data":"Bearer tok-1","msg":"success"})");

  // Refusals leave the held token and the row alone; a body that is not
  // JSON carries no refusal.
  struct Case {
    std::string body;
    const char* want;
  };
  // A refusal counts whether the code is a number or text. Its message goes to the caller word for
  // word, and a missing one becomes an empty msg, still with code 7.
  const Case refusals[] = {
      {R"({"code":401,"message":"token已过期"})", R"({"code":7,"data":null,"msg":"token已过期"})"},
      {R"({"code":"2","message":"账号异常"})", R"({"code":7,"data":null,"msg":"账号异常"})"},
      {R"({"code":1})", R"({"code":7,"data":null,"msg":""})"},
  };
  for (const auto& c : refusals) {
    http_.Reply(kInfo, c.body);
    EXPECT_EQ(Dump(api_->OneTwoThreeLogin("tok-bad")), c.want) << c.body;
  }
  http_.On(kInfo, [](const HttpRequest&) -> nv::Result<HttpReply> {
    return nv::Fail("connection refused");
  });
  EXPECT_EQ(Dump(api_->OneTwoThreeLogin("tok-bad")),
            R"({"code":7,"data":null,"msg":"connection refused"})");
  // Five attempts in a row must not have touched either copy: memory serves the following calls,
  // and the row is what OneTwoThreeGetToken reads.
  EXPECT_EQ(api_->Service().Token(), "Bearer tok-1");
  EXPECT_EQ(state_.settings->Read(store::kOneTwoThreeToken)->Value, "Bearer tok-1");

  // This body does not parse, so it names no code that could refuse the token, and the login goes
  // through.
  http_.Reply(kInfo, "<html>ok</html>");
  EXPECT_EQ(api_->OneTwoThreeLogin("tok-2").Code, 0);
  EXPECT_EQ(api_->Service().Token(), "tok-2");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM kvs WHERE key = 'one_two_three_token'"), "1");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM kvs"), std::to_string(std::stoi(rows_before) + 1));
  EXPECT_EQ(state_.settings->Read(store::kOneTwoThreeToken)->Value, "tok-2");
  // Reading by SQL bypasses the settings layer, which gave back "tok-2" just above. The raw value
  // must not contain that text, so sealing happens on the way into the table.
  const auto raw = Sql("SELECT value FROM kvs WHERE key = 'one_two_three_token'");
  EXPECT_EQ(raw.find("tok-2"), std::string::npos) << "stored in the clear: " << raw;
}

// The held token may change only once the new one is saved. Otherwise a failed login would leave
// the process using a token that differs from the stored one.
TEST_F(OneTwoThreeTest, UnreadableSettingsFailTokenReadAndLoginWithoutChangingTheHeldToken) {
  http_.Reply(kInfo, R"({"code":0})");
  ASSERT_EQ(api_->OneTwoThreeLogin("tok-1").Code, 0);
  // Without the table, reads and writes of settings both fail. The drive still accepts tok-2 from
  // the reply scripted above, so the second login gets as far as saving and fails there.
  Sql("DROP TABLE kvs");
  // A read error is told apart from a token that was never saved: the latter answers code 0 with
  // null data, this one code 7 with the database's message.
  const auto read = api_->OneTwoThreeGetToken();
  EXPECT_EQ(read.Code, 7);
  EXPECT_TRUE(read.Data.is_null());
  EXPECT_NE(read.Msg.find("kvs"), std::string::npos) << read.Msg;
  EXPECT_EQ(Dump(api_->OneTwoThreeLogin("tok-2")),
            R"({"code":7,"data":null,"msg":"保存token失败"})");
  EXPECT_EQ(api_->Service().Token(), "tok-1");
}

TEST_F(OneTwoThreeTest, ListSendsTheSortedQueryWithTheHeldTokenAndPassesThePageOn) {
  http_.Reply(kInfo, R"({"code":0})");
  ASSERT_EQ(api_->OneTwoThreeLogin("tok-1").Code, 0);
  // Hidden is a field the record knows and must survive; UnknownKey is not and must be gone from
  // the answer, because the reply is decoded into a fixed record and encoded again.
  json entry = Entry(7, "报告.pdf", 0);
  entry["Hidden"] = true;
  entry["UnknownKey"] = {1, 2};
  http_.Reply(kList, json{{"code", 0},
                          {"message", "ok"},
                          {"data",
                           {{"Next", "-1"},
                            {"Len", 1},
                            {"IsFirst", true},
                            {"Total", 1},
                            {"InfoList", json::array({entry})}}}}
                         .dump());
  // The id holds a blank and an ampersand to show the escaping: "12 3&x" goes out as "12+3%26x".
  // Unescaped, the ampersand would end the value and start another parameter.
  const auto r = api_->OneTwoThreeList("12 3&x", "2");
  ASSERT_EQ(r.Code, 0) << r.Msg;
  EXPECT_EQ(r.Msg, "success");

  const auto sent = http_.To(kList);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Method, "GET");
  EXPECT_EQ(sent[0].Body, "");
  EXPECT_EQ(
      sent[0].Url,
      kList +
          "?OnlyLookAbnormalFile=0&SearchData=&driveId=0&event=homeListFile&inDirectSpace=false"
          "&limit=100&next=0&operateType=1&orderBy=update_time&orderDirection=desc&page=2"
          "&parentFileId=12+3%26x&trashed=false");
  EXPECT_EQ(sent[0].Header, (Headers{{"Authorization", "tok-1"}}));

  const json& data = r.Data;
  // SearchFileDesc was not in the reply, yet appears empty in its place between Total and
  // InfoList: fields the drive leaves out are filled with defaults.
  EXPECT_TRUE(
      nv::json::Dump(data.at("data"))
          .starts_with(
              R"({"Next":"-1","Len":1,"IsFirst":true,"Total":1,"SearchFileDesc":"","InfoList":[{)"))
      << data;
  // Keys are gathered in document order, so this fails when a field is moved as well as when one
  // is added or lost.
  std::vector<std::string> keys;
  for (const auto& [k, v] : data["data"]["InfoList"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"FileId",        "FileName",      "Type",
                                      "Size",          "ContentType",   "S3KeyFlag",
                                      "CreateAt",      "UpdateAt",      "Hidden",
                                      "Etag",          "Status",        "ParentFileId",
                                      "Category",      "PunishFlag",    "ParentName",
                                      "DownloadUrl",   "AbnormalAlert", "Trashed",
                                      "TrashedExpire", "TrashedAt",     "StorageNode",
                                      "DirectLink",    "AbsPath",       "PinYin",
                                      "BusinessType",  "Thumbnail",     "Operable",
                                      "StarredStatus", "HighLight",     "EnableAppeal",
                                      "ToolTip",       "RefuseReason",  "DirectTranscodeStatus",
                                      "PreviewType",   "IsLock"}));
  EXPECT_EQ(data["data"]["InfoList"][0]["FileName"], "报告.pdf");
  EXPECT_EQ(data["data"]["InfoList"][0]["Hidden"], true);
  EXPECT_EQ(data["data"]["InfoList"][0]["S3KeyFlag"], "s3-7");
}

TEST_F(OneTwoThreeTest, ListPassesTheDrivesCodeOnAndFailsOnlyOnTransportOrDecoding) {
  struct Case {
    std::string body;
    int want_code;
    std::string want;  // the answer, or a part of msg for failures
  };
  // The first three show that the outer code stays 0 while the drive's own code travels inside the
  // data, text as text and 2.0 as 2. Missing or null data becomes a default record whose InfoList
  // is null, while a list sent empty stays []. The last four cannot be decoded: one is not JSON,
  // the others have a wrong type, such as a numeric Next, and the message names the field.
  const Case cases[] = {
      {R"({"code":401,"message":"未登录"})", 0,
       R"({"code":401,"message":"未登录","data":{"Next":"","Len":0,"IsFirst":false,"Total":0,)"
       R"("SearchFileDesc":"","InfoList":null}})"},
      {R"({"code":"5113","message":"x","data":{"Next":"-1","InfoList":[]}})", 0,
       R"({"code":"5113","message":"x","data":{"Next":"-1","Len":0,"IsFirst":false,"Total":0,)"
       R"("SearchFileDesc":"","InfoList":[]}})"},
      {R"({"code":2.0,"data":null})", 0,
       R"({"code":2,"message":"","data":{"Next":"","Len":0,"IsFirst":false,"Total":0,)"
       R"("SearchFileDesc":"","InfoList":null}})"},
      {"<html>busy</html>", 7, "parse"},
      {R"({"code":0,"data":{"Next":-1}})", 7, "Next"},
      {R"({"code":0,"data":{"InfoList":[{"FileId":"12"}]}})", 7, "FileId"},
      {R"({"code":0,"message":3})", 7, "message"},
  };
  for (const auto& c : cases) {
    http_.Reply(kList, c.body);
    const auto r = api_->OneTwoThreeList("0", "1");
    EXPECT_EQ(r.Code, c.want_code) << c.body;
    if (c.want_code == 0) {
      EXPECT_EQ(nv::json::Dump(r.Data), c.want);
    } else {
      EXPECT_TRUE(r.Data.is_null());
      EXPECT_NE(r.Msg.find(c.want), std::string::npos) << r.Msg;
    }
  }
  http_.On(kList,
           [](const HttpRequest&) -> nv::Result<HttpReply> { return nv::Fail("timed out"); });
  EXPECT_EQ(Dump(api_->OneTwoThreeList("0", "1")), R"({"code":7,"data":null,"msg":"timed out"})");
}

TEST_F(OneTwoThreeTest, FilesGetOneLinkAndOneThirtyTwoConnectionTaskEach) {
  http_.Reply(kInfo, R"({"code":0})");
  ASSERT_EQ(api_->OneTwoThreeLogin("tok-1").Code, 0);
  LinksByFileId();
  json choices = json::array();
  // The first choice has an etag in upper case and the second has none, which lets the loop below
  // check tasks with and without a checksum.
  choices.push_back({{"downloadReq123",
                      {{"driveId", 0},
                       {"etag", "9E107D9D372BB6826BD81D3542A419D6"},
                       {"fileId", 11},
                       {"s3keyFlag", "k1"},
                       {"type", 0},
                       {"fileName", "a.txt"},
                       {"size", 5}}},
                     {"is_file", true}});
  choices.push_back(Choice(12, "b.txt", true));
  EXPECT_EQ(Dump(api_->OneTwoThreeDownload(choices)), R"({"code":0,"data":null,"msg":""})");

  const auto links = http_.To(kLink);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].Method, "POST");
  EXPECT_EQ(links[0].Url, kLink);
  // Link requests present themselves as the Android client, unlike a listing, which sends the
  // token alone.
  EXPECT_EQ(links[0].Header, (Headers{{"Authorization", "tok-1"},
                                      {"User-Agent", "123pan/v2.4.0(Android_7.1.2;Xiaomi)"},
                                      {"Platform", "android"},
                                      {"App-Version", "61"},
                                      {"X-App-Version", "2.4.0"}}));
  EXPECT_EQ(
      links[0].Body,
      R"({"driveId":0,"etag":"9E107D9D372BB6826BD81D3542A419D6","fileId":11,"s3keyFlag":"k1",)"
      R"("type":0,"fileName":"a.txt","size":5})");
  // Only folders are walked, so a choice of files causes neither a listing nor a pause.
  EXPECT_TRUE(http_.To(kList).empty());
  EXPECT_TRUE(pauses_.empty());

  const auto tasks = engine_.Tasks();
  ASSERT_EQ(tasks.size(), 2u);
  for (const auto& t : tasks) {
    EXPECT_EQ(t.folder, Dl());
    // The task's header holds the User-Agent and nothing else. The account's token therefore does
    // not travel with the download.
    EXPECT_EQ(nv::json::Dump(t.req.Extra.ToJson()), std::string(R"({"header":{"User-Agent":")") +
                                                        service::kOneTwoThreeDownloadUserAgent +
                                                        R"("},"body":""})");
    EXPECT_EQ(t.connections, 32);
    // The listed etag (an MD5) is the task's checksum; none without one.
    EXPECT_EQ(t.req.Labels.contains("checksum"), t.req.URL == "fake://pan.test/11") << t.req.URL;
  }
  // The label is the lower-case form with an "md5:" prefix, although the link request above
  // repeats the etag in the case it was listed in.
  EXPECT_EQ(tasks[0].req.Labels.at("checksum"), "md5:9e107d9d372bb6826bd81d3542a419d6");
  // The file's identity asks for its link again; the token is read when
  // it is needed.
  EXPECT_EQ(tasks[0].req.Labels.at("drive"), "pan123");
  EXPECT_EQ(tasks[0].req.Labels.at("drive.file"), links[0].Body);
  // Exactly checksum, drive and drive.file. The count would catch a token added to the labels.
  EXPECT_EQ(tasks[0].req.Labels.size(), 3u);
  EXPECT_EQ(TaskFolders().count("fake://pan.test/11"), 1u);
  EXPECT_EQ(TaskFolders().count("fake://pan.test/12"), 1u);
}

TEST_F(OneTwoThreeTest, FolderTreeLandsInSafeSubFoldersOfTheDownloadFolder) {
  LinksByFileId();
  // Folder 100 holds a file, a normal folder, two whose names try to climb out of the target, and
  // 108, which is not in the map and so lists as empty.
  Folders({
      {"100", Page({Entry(101, "c.txt", 0), Entry(102, "B", 1), Entry(103, "..", 1),
                    Entry(106, "../../etc", 1), Entry(108, "空", 1)})},
      {"102", Page({Entry(104, "d.txt", 0)})},
      {"103", Page({Entry(105, "e.txt", 0)})},
      {"106", Page({Entry(107, "f.txt", 0)})},
      {"200", Page({Entry(201, "g.txt", 0)})},
  });
  const json choices =
      json::array({Choice(100, "A", false), Choice(9, "top.txt", true), Choice(200, ".", false)});
  EXPECT_EQ(Dump(api_->OneTwoThreeDownload(choices)), R"({"code":0,"data":null,"msg":""})");

  // The file step runs first; then each folder's leaves depth first. The
  // empty folder asks for no link.
  std::vector<std::int64_t> link_order;
  for (const auto& r : http_.To(kLink))
    link_order.push_back(json::parse(r.Body)["fileId"].get<std::int64_t>());
  // File 9 comes first although it was chosen second. Then 101 lies directly in 100, 104, 105 and
  // 107 lie in its subfolders in listing order, and 201 belongs to the other chosen folder.
  EXPECT_EQ(link_order, (std::vector<std::int64_t>{9, 101, 104, 105, 107, 201}));

  const std::map<std::string, std::string> want = {
      {"fake://pan.test/9", Dl()},
      {"fake://pan.test/101", Dl() + "/A"},
      {"fake://pan.test/104", Dl() + "/A/B"},
      {"fake://pan.test/105", Dl() + "/A/_"},
      {"fake://pan.test/107", Dl() + "/A/.._.._etc"},
      {"fake://pan.test/201", Dl() + "/_"},
  };
  EXPECT_EQ(TaskFolders(), want);
  // A second check that does not depend on the exact replacement names: once normalised, a task's
  // folder must not start with ".." relative to the root. "." is fine, being the download folder
  // itself.
  const auto root = std::filesystem::path(Dl()).lexically_normal();
  for (const auto& [url, folder] : TaskFolders()) {
    const auto rel = std::filesystem::path(folder).lexically_normal().lexically_relative(root);
    EXPECT_FALSE(rel.empty() || rel.begin()->string() == "..") << folder;
  }

  // One listing per folder of each tree, each followed by a pause of 1 to 3
  // seconds.
  EXPECT_EQ(http_.To(kList).size(), 6u);
  ASSERT_EQ(pauses_.size(), 6u);
  for (const auto d : pauses_) {
    EXPECT_TRUE(d == std::chrono::seconds(1) || d == std::chrono::seconds(2) ||
                d == std::chrono::seconds(3))
        << d.count();
  }
}

TEST_F(OneTwoThreeTest, WalkFollowsPagesUntilNextIsMinusOne) {
  http_.On(kList, [](const HttpRequest& req) -> nv::Result<HttpReply> {
    const int page = std::stoi(QueryValue(req.Url, "page"));
    std::vector<json> entries;
    // Pages 1 and 2 have 100 entries and page 3 has 50, 250 in total. Ids are page * 1000 + i, so
    // the last entry is 3000 + 49 = 3049.
    for (int i = 0; i < (page < 3 ? 100 : 50); ++i)
      entries.push_back(Entry(page * 1000 + i, "f", 0));
    return HttpReply{200, {}, Page(entries, page < 3 ? std::to_string(page) : "-1").dump()};
  });
  auto tree = api_->Service().GetAllFid(55, {"A"});
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_EQ(tree->size(), 250u);
  EXPECT_EQ((*tree)[249].DownloadReq123.FileId, 3049);
  // A leaf's path starts with the names handed to GetAllFid and ends with the file's own name,
  // which TargetFolder later drops.
  EXPECT_EQ((*tree)[0].Path, (nv::json::List<std::string>{"A", "f"}));
  std::vector<std::string> pages;
  for (const auto& r : http_.To(kList)) {
    EXPECT_EQ(QueryValue(r.Url, "parentFileId"), "55");
    pages.push_back(QueryValue(r.Url, "page"));
  }
  // The page number is the walk's own count. Page 1 answers Next "1", yet the following request
  // asks for page 2; Next only tells whether to go on.
  EXPECT_EQ(pages, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(pauses_.size(), 3u);
}

TEST_F(OneTwoThreeTest, WalkFailuresEndTheDownloadWithoutTasks) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string want_msg;
    std::size_t want_pauses;
  };
  auto always = [this](json page) { http_.Reply(kList, page.dump()); };
  // A failed listing still pauses once, hence 1 in the first four cases. Endless pages stop after
  // the 4 allowed. The self-listing folder is read itself and at 3 levels below, again 4. In the
  // wide tree folder 50 and four of its ten subfolders use up the 5 listings.
  const Case cases[] = {
      {"numeric code", [&] { always(Page({Entry(1, "x.txt", 0)}, "-1", 401, "未登录")); }, "未登录",
       1},
      {"text code", [&] { always(Page({Entry(1, "x.txt", 0)}, "-1", "401", "未登录")); }, "未登录",
       1},
      {"not json", [&] { http_.Reply(kList, "<html>"); }, "parse", 1},
      {"transport",
       [&] {
         http_.On(kList,
                  [](const HttpRequest&) -> nv::Result<HttpReply> { return nv::Fail("reset"); });
       },
       "reset", 1},
      // A reply that never reaches the last page, and a folder that lists
      // itself, stop at the walk's bounds.
      {"endless pages", [&] { always(Page({}, "1")); }, service::kOneTwoThreeTooManyPages, 4},
      {"self-listing folder", [&] { always(Page({Entry(50, "loop", 1)})); },
       service::kOneTwoThreeTooDeep, 4},
      {"wide tree",
       [&] {
         http_.On(kList, [](const HttpRequest& req) -> nv::Result<HttpReply> {
           std::vector<json> folders;
           if (QueryValue(req.Url, "parentFileId") == "50") {
             for (int i = 0; i < 10; ++i) folders.push_back(Entry(60, "sub", 1));
           }
           return HttpReply{200, {}, Page(folders).dump()};
         });
       },
       service::kOneTwoThreeTooManyListings, 5},
  };
  // The bounds are small and spaced so that the three last cases meet different ones: four pages
  // or four nested listings stay under the total of five.
  api_->Service().limits = {.MaxPagesPerFolder = 4, .MaxDepth = 3, .MaxListings = 5};
  LinksByFileId();
  for (const auto& c : cases) {
    pauses_.clear();
    c.script();
    const auto r = api_->OneTwoThreeDownload(json::array({Choice(50, "A", false)}));
    EXPECT_EQ(r.Code, 7) << c.name;
    EXPECT_NE(r.Msg.find(c.want_msg), std::string::npos) << c.name << ": " << r.Msg;
    EXPECT_EQ(pauses_.size(), c.want_pauses) << c.name;
  }
  // Links were scripted and would have been answered, so their absence shows that a walk has to
  // finish before the first link is asked for.
  EXPECT_TRUE(http_.To(kLink).empty());
  EXPECT_TRUE(engine_.Tasks().empty());

  // A text code "0" is no refusal.
  always(Page({Entry(1, "x.txt", 0)}, "-1", "0"));
  EXPECT_EQ(api_->OneTwoThreeDownload(json::array({Choice(50, "A", false)})).Code, 0);
  EXPECT_EQ(TaskFolders(),
            (std::map<std::string, std::string>{{"fake://pan.test/1", Dl() + "/A"}}));
}

TEST_F(OneTwoThreeTest, FileFailuresStopBeforeTheFoldersAndCreateNoTask) {
  Folders({});
  struct Case {
    const char* name;
    std::string link_reply;
    std::string want;
  };
  // The message comes from whichever side refuses: the drive for the first case, the engine for
  // the other two, where the link request itself succeeded.
  const Case cases[] = {
      {"refused link", R"({"code":5103,"message":"文件不存在"})",
       R"({"code":7,"data":null,"msg":"文件不存在"})"},
      {"engine refuses the link", R"({"code":0,"data":{"DownloadUrl":"gopher://h/x"}})",
       R"({"code":7,"data":null,"msg":"unsupported protocol"})"},
      // An empty link is one no protocol takes.
      {"no link", R"({"code":0,"data":{}})",
       R"({"code":7,"data":null,"msg":"unsupported protocol"})"},
  };
  for (const auto& c : cases) {
    http_.Clear();
    http_.Reply(kLink, c.link_reply);
    // Two files and a folder are chosen so that stopping is visible: one link request means the
    // second file was not tried, and no listing means the folder was not reached.
    const auto r = api_->OneTwoThreeDownload(
        json::array({Choice(1, "a.txt", true), Choice(2, "b.txt", true), Choice(3, "F", false)}));
    EXPECT_EQ(Dump(r), c.want) << c.name;
    EXPECT_EQ(http_.To(kLink).size(), 1u) << c.name;
    EXPECT_TRUE(http_.To(kList).empty()) << c.name;
  }
  EXPECT_TRUE(engine_.Tasks().empty());

  // A choice that does not decode stops the call before anything is sent.
  http_.Clear();
  // The second record has a text fileId where a number is needed. The first is valid but is not
  // sent either, because the whole list is decoded up front.
  const auto r = api_->OneTwoThreeDownload(json::array(
      {Choice(1, "a.txt", true), {{"downloadReq123", {{"fileId", "1"}}}, {"is_file", true}}}));
  EXPECT_EQ(r.Code, 7);
  EXPECT_NE(r.Msg.find("downloadReq123.fileId"), std::string::npos) << r.Msg;
  EXPECT_TRUE(http_.Requests().empty());
}

TEST(OneTwoThreeTargetFolder, FolderNamesBecomeSingleSafeElements) {
  using S = service::OneTwoThreePanService;
  struct Case {
    std::string base;
    std::vector<std::string> path;
    std::string want;
  };
  // The last path element is the file's name and is left out, so {"f"} gives just the base with
  // its slash. A base that ends in a slash gets no second one, and an empty base becomes "./".
  // Only "." and ".." turn into "_"; "..." is an ordinary name and stays. Separators and the other
  // reserved characters become "_" one for one.
  const Case cases[] = {
      {"/d", {"A", "f"}, "/d/A"},
      {"/d/", {"A", "B", "f"}, "/d/A/B"},
      {"./", {"A", "f"}, "./A"},
      {"/d", {"f"}, "/d/"},
      {"/d", {".", "..", "...", "f"}, "/d/_/_/..."},
      {"/d", {"a/b\\c:d*e?f\"g<h>i|j", "f"}, "/d/a_b_c_d_e_f_g_h_i_j"},
      {"", {"..", "f"}, "./_"},
  };
  for (const auto& c : cases) EXPECT_EQ(S::TargetFolder(c.base, c.path), c.want) << c.want;
}

}  // namespace
}  // namespace corvel::api
