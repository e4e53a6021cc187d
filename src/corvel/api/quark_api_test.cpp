/*
 * Checks the Quark calls from the page's side down to the drive's requests and the engine's tasks,
 * with HTTP scripted and pauses recorded. A successful account check is what installs a cookie;
 * listings send it and may renew part of it, and tasks carry it in their headers. Downloads handle
 * chosen files first, then walk chosen folders and ask for the links of a whole tree at once.
 * QuarkWalkTest adds a scripted folder tree, and the last test calls the walk directly to reach
 * its bounds.
 */
#include "corvel/api/quark_api.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "norvane/protocol/http/records.h"
#include "support/drive_api_test.h"

namespace corvel::api {
namespace {

namespace nv = norvane;
using json = nlohmann::ordered_json;
using service::Headers;

// Two ports, so that a request sent to the wrong one of the two services does not match its
// scripted reply.
const std::string kApi = "http://127.0.0.1:7001";
const std::string kAccount = "http://127.0.0.1:7002";
const std::string kSort = kApi + "/1/clouddrive/file/sort";
const std::string kLink = kApi + "/1/clouddrive/file/download";

// The query member name of url ("" when absent).
std::string QueryValue(const std::string& url, const std::string& name) {
  // Searching for "&name=" keeps a longer name with the same ending from matching, and it requires
  // that the parameter is not the first after "?". pdir_fid and _page both come later in the
  // listing URL.
  const auto at = url.find("&" + name + "=");
  if (at == std::string::npos) return "";
  // The 2 covers "&" and "=". For "&_page=2&_size=50" the value starts 7 characters after the
  // match; when no "&" follows, substr stops at the end of the text.
  const auto start = at + name.size() + 2;
  return url.substr(start, url.find('&', start) - start);
}

// A listing page as the drive answers it.
json Page(std::int64_t page, std::int64_t total, const json& entries) {
  // total is separate from the entries given because the walk goes by it, not by whether a page is
  // empty: 120 means three pages of 50.
  return {{"status", 200},
          {"code", 0},
          {"message", "ok"},
          {"timestamp", 1712000000},
          {"data", {{"list", entries}}},
          {"metadata",
           {{"_size", 50},
            {"req_id", "r"},
            {"_page", page},
            {"_count", entries.size()},
            {"_total", total}}}};
}

json Entry(const std::string& fid, const std::string& name, bool dir) {
  return {{"fid", fid}, {"file_name", name}, {"dir", dir}};
}

class QuarkTest : public testing::DriveApiTest {
 protected:
  // The constructor hands the two URLs in s_ to the service, so they have to be set first. The
  // replaced sleep notes the seconds asked for and returns at once.
  void SetUp() override {
    s_.endpoints.QuarkApiUrl = kApi;
    s_.endpoints.QuarkAccountUrl = kAccount;
    quark_ = std::make_unique<QuarkApi>(s_);
    quark_->Service().sleep = [this](std::chrono::seconds s) { pauses_.push_back(s.count()); };
  }

  // Makes cookie the held (and stored) cookie through a successful check.
  void Hold(const std::string& cookie) {
    // Goes through the real check, so memory and the settings row agree afterwards. Clear then
    // drops the recorded check, and a test counts only its own requests.
    http_.Reply(kAccount + "/account/info", R"({"code":"OK"})");
    // A failing ASSERT leaves only this helper, not the test that called it, which then goes on
    // with whatever cookie was held.
    ASSERT_EQ(quark_->QuarkGetUserInfo(cookie).Code, 0);
    http_.Clear();
  }
  std::string Stored() {
    auto row = state_.settings->Read(store::kQuarkCookie);
    // A read error comes back in angle brackets, so a comparison fails and shows the reason
    // instead of an empty text.
    return row ? row->Value : "<" + row.error().message + ">";
  }
  // The engine's tasks by link, with their HTTP options.
  struct TaskView {
    std::string path;
    std::int64_t connections = 0;
    nv::json::Dict<std::string> header;
    std::string body;
    std::string method;
  };
  std::map<std::string, TaskView> Tasks() const {
    std::map<std::string, TaskView> out;
    for (const auto& t : engine_.Tasks()) {
      const auto r = t.Http();
      // Keyed by link, so two tasks with one link would count once; the size checks in the tests
      // would then come up short.
      out[t.req.URL] = TaskView{t.folder, t.connections, r.Header, r.Body, r.Method};
    }
    return out;
  }
  std::unique_ptr<QuarkApi> quark_;
  std::vector<std::int64_t> pauses_;
};

TEST_F(QuarkTest, CookieCheckStoresOneRowAndRejectsAnythingButOK) {
  // Before a cookie is saved the answer is a success with null data and not an error.
  EXPECT_EQ(Dump(quark_->QuarkGetCookie()), R"({"code":0,"data":null,"msg":""})");

  http_.Reply(kAccount + "/account/info", R"({"code":"OK","data":{"nickname":"n"}})");
  EXPECT_EQ(Dump(quark_->QuarkGetUserInfo("a=1;b=2")), R"({"code":0,"data":null,"msg":""})");
  const auto reqs = http_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "GET");
  EXPECT_EQ(reqs[0].Url, kAccount + "/account/info?fr=pc&platform=pc");
  EXPECT_EQ(reqs[0].Header, (Headers{{"Cookie", "a=1;b=2"}}));
  EXPECT_EQ(Dump(quark_->QuarkGetCookie()), R"({"code":0,"data":"a=1;b=2","msg":"success"})");

  // A later check updates the same row.
  EXPECT_EQ(quark_->QuarkGetUserInfo("c=3").Code, 0);
  EXPECT_EQ(Stored(), "c=3");
  EXPECT_EQ(Rows("quark_cookie"), 1);

  // Only the text "OK" in this exact case is acceptance. A numeric 0, lower case, a missing code,
  // a body that is not JSON and an array around "OK" all give the same fixed message.
  for (const char* body :
       {R"({"code":0})", R"({"code":"ok"})", R"({"data":{}})", "<html>", R"({"code":["OK"]})"}) {
    http_.Reply(kAccount + "/account/info", body);
    EXPECT_EQ(Dump(quark_->QuarkGetUserInfo("bad=1")),
              R"({"code":7,"data":null,"msg":"cookie不对"})")
        << body;
  }
  // A rejected cookie must not displace the working one in either place.
  EXPECT_EQ(quark_->Service().Cookie(), "c=3");
  EXPECT_EQ(Stored(), "c=3");

  http_.On(kAccount + "/account/info",
           [](const service::HttpRequest&) -> nv::Result<service::HttpReply> {
             return nv::Fail("connection refused", nv::ErrorKind::kIo);
           });
  // A transport failure keeps its own message, so the user is not told that the cookie is wrong
  // when the drive was not reached.
  EXPECT_EQ(Dump(quark_->QuarkGetUserInfo("x=1")),
            R"({"code":7,"data":null,"msg":"connection refused"})");
}

TEST_F(QuarkTest, ListingTakesOverARenewedPuusCookie) {
  struct Case {
    std::string held;
    Headers reply_headers;
    std::string want;  // held and stored afterwards
  };
  // A renewal replaces the value where it stands, or is appended when the cookie had none.
  // Attributes after the first ";" are dropped, and the header name matches in either case.
  // Writing the cookie anew also removes the blanks after ";", as "a=1; __puus=old; b=2" becoming
  // "a=1;__puus=new;b=2" shows.
  const Case cases[] = {
      {"a=1; __puus=old; b=2",
       {{"Set-Cookie", "__puus=new; Path=/; HttpOnly"}},
       "a=1;__puus=new;b=2"},
      {"a=1;b=2", {{"set-cookie", "__puus=new; Path=/"}}, "a=1;b=2;__puus=new"},
      // Only the first "__puus" counts; other cookies are not taken over.
      {"__puus=old",
       {{"Set-Cookie", "__pus=x"}, {"Set-Cookie", "__puus=first"}, {"Set-Cookie", "__puus=second"}},
       "__puus=first"},
      // No renewal: the texts stay exactly as they were, blanks included.
      {"a=1; __puus=old", {{"Set-Cookie", "other=1"}}, "a=1; __puus=old"},
      // A line without "=" sets no cookie: it neither blanks the session nor
      // stands in the way of a real renewal after it.
      {"a=1; __puus=old",
       {{"Set-Cookie", "__puus"}, {"Set-Cookie", "__puus; Path=/"}},
       "a=1; __puus=old"},
      {"__puus=old",
       {{"Set-Cookie", "__puus; HttpOnly"}, {"Set-Cookie", "__puus=new"}},
       "__puus=new"},
  };
  for (const auto& c : cases) {
    Hold(c.held);
    http_.Reply(kSort, Page(1, 1, json::array({Entry("f1", "a.txt", false)})).dump(),
                c.reply_headers);
    ASSERT_EQ(quark_->QuarkList("0", "1").Code, 0);
    EXPECT_EQ(quark_->Service().Cookie(), c.want) << c.held;
    EXPECT_EQ(Stored(), c.want) << c.held;
    const auto reqs = http_.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The request still carries the old cookie, since the new value arrives only with its reply;
    // it is the next call that sends the renewed one.
    EXPECT_EQ(reqs[0].Header, (Headers{{"Cookie", c.held}}));
  }
  EXPECT_EQ(Rows("quark_cookie"), 1);
}

TEST_F(QuarkTest, ListingSendsTheFolderAndPageUnchangedAndHandsTheReplyOn) {
  // The held cookie is empty at start and is still sent.
  http_.Reply(
      kSort,
      R"({"status":200,"code":0,"message":"ok","timestamp":1712000000,"extra_top":1,)"
      R"("data":{"last_view_list":[],"list":[{"fid":"f1","file_name":"视频","dir":true,"fps":25.0,)"
      R"("size":1234567890123,"_extra":{"k":[1]},"unknown":true}]},)"
      R"("metadata":{"_size":50,"req_id":"r-1","_page":1,"_count":1,"_total":1}})");
  // An empty folder id is not replaced by a default: the URL below contains "pdir_fid=" with
  // nothing after it.
  const auto r = quark_->QuarkList("", "2");
  ASSERT_EQ(r.Code, 0) << r.Msg;
  EXPECT_EQ(r.Msg, "success");
  const auto reqs = http_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "GET");
  EXPECT_EQ(reqs[0].Url,
            kSort +
                "?pr=ucpro&fr=pc&uc_param_str=&pdir_fid=&_page=2&_size=50&_fetch_total=1"
                "&_fetch_sub_dirs=0&_sort=file_type:asc,updated_at:desc");
  EXPECT_EQ(reqs[0].Header, (Headers{{"Cookie", ""}}));

  std::vector<std::string> top;
  for (const auto& [k, v] : r.Data.items()) top.push_back(k);
  // extra_top was in the reply and is missing here, because the answer is built from a record with
  // fixed fields in a fixed order.
  EXPECT_EQ(top, (std::vector<std::string>{"status", "code", "message", "timestamp", "data",
                                           "metadata"}));
  // A list sent empty stays [], while one the drive did not send becomes null.
  EXPECT_EQ(r.Data["data"]["last_view_list"], json::array());
  EXPECT_TRUE(r.Data["data"]["recent_file_list"].is_null());
  EXPECT_EQ(r.Data["metadata"].dump(),
            R"({"_size":50,"req_id":"r-1","_page":1,"_count":1,"_total":1})");
  const json& item = r.Data["data"]["list"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : item.items()) keys.push_back(k);
  // The reply's item had seven fields. The answer has the record's full set, with defaults for the
  // absent ones and without "unknown".
  EXPECT_EQ(keys, (std::vector<std::string>{"fid",
                                            "file_name",
                                            "pdir_fid",
                                            "category",
                                            "file_type",
                                            "size",
                                            "format_type",
                                            "status",
                                            "tags",
                                            "l_created_at",
                                            "l_updated_at",
                                            "source",
                                            "file_source",
                                            "name_space",
                                            "l_shot_at",
                                            "source_display",
                                            "series_dir",
                                            "album_dir",
                                            "more_than_one_layer",
                                            "upload_camera_root_dir",
                                            "fps",
                                            "like",
                                            "operated_at",
                                            "risk_type",
                                            "backup_sign",
                                            "obj_category",
                                            "file_name_hl_start",
                                            "file_name_hl_end",
                                            "file_struct",
                                            "duration",
                                            "last_play_info",
                                            "event_extra",
                                            "scrape_status",
                                            "update_view_at",
                                            "ban",
                                            "cur_version_or_default",
                                            "raw_name_space",
                                            "save_as_source",
                                            "backup_source",
                                            "owner_drive_type_or_default",
                                            "offline_source",
                                            "dir",
                                            "file",
                                            "created_at",
                                            "updated_at",
                                            "_extra"}));
  EXPECT_EQ(item["file_name"], "视频");
  EXPECT_EQ(item["dir"], true);
  // The size does not fit in 32 bits, so a narrower field anywhere along the way would show here.
  EXPECT_EQ(item["size"], 1234567890123);
  // A whole number loses its fraction when written again: 25.0 came in and 25 goes out.
  EXPECT_EQ(item["fps"].dump(), "25");
  // This field is passed on as free JSON, whatever its shape, unlike file_struct, which is a
  // record and appears with empty texts even when it was not sent.
  EXPECT_EQ(item["_extra"].dump(), R"({"k":[1]})");
  EXPECT_EQ(item["file_struct"].dump(),
            R"({"fir_source":"","sec_source":"","thi_source":"","platform_source":""})");
}

TEST_F(QuarkTest, ListingFailuresAnswerCodeSeven) {
  struct Case {
    std::string body;
    std::string want_msg;  // exact, or a part when partial
    bool partial;
  };
  // Unlike a 123pan listing, a non-zero drive code fails the call here, with the drive's message
  // or an empty one. The last three cannot be decoded, and for a wrong type the message names the
  // field, such as a text in _total.
  const Case cases[] = {
      {R"({"code":31001,"message":"require login [guest]"})", "require login [guest]", false},
      {R"({"code":31001})", "", false},
      {"<html>502</html>", "parse", true},
      {R"({"code":0,"data":{"list":[{"fid":5}]}})", "fid", true},
      {R"({"code":0,"metadata":{"_total":"many"}})", "_total", true},
  };
  for (const auto& c : cases) {
    http_.Reply(kSort, c.body);
    const auto r = quark_->QuarkList("0", "1");
    EXPECT_EQ(r.Code, 7) << c.body;
    EXPECT_TRUE(r.Data.is_null());
    if (c.partial) {
      EXPECT_NE(r.Msg.find(c.want_msg), std::string::npos) << r.Msg;
    } else {
      EXPECT_EQ(r.Msg, c.want_msg);
    }
  }
}

TEST_F(QuarkTest, DownloadChoiceThatSendsNothing) {
  // Nothing chosen is a success and not an error. Neither step has work, so no link request with
  // an empty list goes out.
  EXPECT_EQ(Dump(quark_->QuarkDownload(nlohmann::json::array())),
            R"({"code":0,"data":null,"msg":""})");
  // The text "yes" is not taken for true. Decoding fails, and the message names the field.
  const auto bad = quark_->QuarkDownload(nlohmann::json::parse(R"([{"fid":"f1","isFile":"yes"}])"));
  EXPECT_EQ(bad.Code, 7);
  EXPECT_NE(bad.Msg.find("isFile"), std::string::npos) << bad.Msg;
  EXPECT_TRUE(http_.Requests().empty());
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(QuarkTest, FilesShareOneLinkRequestAndBecomeBrowserLikeTasks) {
  Hold("a=1;__puus=p");
  http_.Reply(
      kLink,
      R"({"status":200,"code":0,"message":"ok","data":[)"
      R"({"fid":"f1","download_url":"fake://cdn.test/1","md5":"x","event_extra":{}},)"
      R"({"fid":"f2","download_url":"fake://cdn.test/2"}],"metadata":{"acc2":"","acc1":""}})");
  const auto choice = nlohmann::json::parse(
      R"([{"fid":"f1","isFile":true,"file_name":"one.bin"},{"fid":"f2","isFile":true,"file_name":"two.bin"}])");
  EXPECT_EQ(Dump(quark_->QuarkDownload(choice)), R"({"code":0,"data":null,"msg":""})");

  const auto reqs = http_.Requests();
  ASSERT_EQ(reqs.size(), 1u);  // a choice without folders lists nothing
  EXPECT_EQ(reqs[0].Method, "POST");
  EXPECT_EQ(reqs[0].Url, kLink + "?pr=ucpro&fr=pc&uc_param_str=");
  // Both ids travel in one body in the order chosen, whereas 123pan is asked for one link at a
  // time.
  EXPECT_EQ(reqs[0].Body, R"({"fids":["f1","f2"]})");
  EXPECT_EQ(
      reqs[0].Header,
      (Headers{{"Cookie", "a=1;__puus=p"},
               {"Content-Type", "application/json"},
               {"User-Agent",
                "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                "quark-cloud-drive/2.5.20 Chrome/100.0.4896.160 Electron/18.3.5.4-b478491100 "
                "Safari/537.36 "
                "Channel/pckk_other_ch"}}));

  const auto tasks = Tasks();
  ASSERT_EQ(tasks.size(), 2u);
  // Tasks use a browser's headers, not the drive client's User-Agent that fetched the links. The
  // held cookie goes along under the lower-case name "cookie".
  const nv::json::Dict<std::string> want_header = {
      {"Accept",
       "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/"
       "*;q=0.8,"
       "application/signed-exchange;v=b3;q=0.7"},
      {"Accept-Language", "zh-CN,zh;q=0.9"},
      {"Cache-Control", "no-cache"},
      {"Connection", "keep-alive"},
      {"Pragma", "no-cache"},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-User", "?1"},
      {"Upgrade-Insecure-Requests", "1"},
      {"User-Agent",
       "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/134.0.0.0 Safari/537.36"},
      {"sec-ch-ua",
       "\"Chromium\";v=\"134\", \"Not:A-Brand\";v=\"24\", \"Google Chrome\";v=\"134\""},
      {"sec-ch-ua-mobile", "?0"},
      {"sec-ch-ua-platform", "\"macOS\""},
      {"cookie", "a=1;__puus=p"},
  };
  for (const char* url : {"fake://cdn.test/1", "fake://cdn.test/2"}) {
    ASSERT_TRUE(tasks.contains(url)) << url;
    const auto& t = tasks.at(url);
    // Files chosen directly go into the download folder itself, with no subfolder and no trailing
    // slash.
    EXPECT_EQ(t.path, Dl());
    EXPECT_EQ(t.connections, 128);
    EXPECT_EQ(t.header, want_header);
    EXPECT_EQ(t.body, "");
    EXPECT_EQ(t.method, "");
  }
}

TEST_F(QuarkTest, TargetFoldersStayOneElementInsideTheDownloadFolder) {
  struct Case {
    std::vector<std::string> path;
    std::string want;
  };
  // The last element is the file's name and is dropped, so an empty path and a lone name both give
  // "D/". "." and ".." become "_", and separators inside a name become "_" as well: "..\\.." turns
  // into ".._..", one harmless element instead of two steps up.
  const Case cases[] = {
      {{}, "D/"},
      {{"c.txt"}, "D/"},
      {{"A", "c.txt"}, "D/A"},
      {{"A", "B", "c.txt"}, "D/A/B"},
      {{"..", "x"}, "D/_"},
      {{".", "x"}, "D/_"},
      {{"A", "..", "x"}, "D/A/_"},
      {{"a/b", "..\\..", "x"}, "D/a_b/.._.."},
      {{"A:B*?", "x"}, "D/A_B__"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service::QuarkService::TargetFolder("D", c.path), c.want) << c.want;
  }
}

// Chosen folder A: 120 entries over three pages; the first page opens with
// the folders B (holding c.txt), ".." and "a/b".
class QuarkWalkTest : public QuarkTest {
 protected:
  void ScriptTree() {
    http_.On(kSort, [](const service::HttpRequest& req) -> nv::Result<service::HttpReply> {
      const std::string fid = QueryValue(req.Url, "pdir_fid");
      const std::int64_t page = std::stoll(QueryValue(req.Url, "_page"));
      json entries = json::array();
      // One entry fits on the first page, so the walk asks for B, dots and slash once each; only A
      // needs more pages.
      std::int64_t total = 1;
      if (fid == "A") {
        total = 120;
        // The indexes of a page of 50, cut at 120: page 1 covers 0 to 49 and page 3 covers 100 to
        // 119. Indexes 0 to 2 are the folders, so the first file is f3.
        for (std::int64_t i = (page - 1) * 50; i < std::min<std::int64_t>(page * 50, 120); ++i) {
          if (i == 0)
            entries.push_back(Entry("B", "B", true));
          else if (i == 1)
            entries.push_back(Entry("dots", "..", true));
          else if (i == 2)
            entries.push_back(Entry("slash", "a/b", true));
          else
            entries.push_back(
                Entry("f" + std::to_string(i), "f" + std::to_string(i) + ".bin", false));
        }
      } else if (fid == "B") {
        entries.push_back(Entry("c", "c.txt", false));
      } else if (fid == "dots") {
        entries.push_back(Entry("x", "x.bin", false));
      } else if (fid == "slash") {
        entries.push_back(Entry("y", "y.bin", false));
      }
      return service::HttpReply{200, {}, Page(page, total, entries).dump()};
    });
  }
};

TEST_F(QuarkWalkTest, FolderIsWalkedPageByPageAndMirroredBelowTheDownloadFolder) {
  ScriptTree();
  http_.Reply(
      kLink,
      R"({"code":0,"data":[)"
      R"({"fid":"c","download_url":"fake://cdn.test/c"},{"fid":"x","download_url":"fake://cdn.test/x"},)"
      R"({"fid":"y","download_url":"fake://cdn.test/y"},{"fid":"f3","download_url":"fake://cdn.test/f3"},)"
      R"({"fid":"B","download_url":"fake://cdn.test/B"},)"
      R"({"fid":"other","download_url":"fake://cdn.test/other"}]})");
  const auto r = quark_->QuarkDownload(
      nlohmann::json::parse(R"([{"fid":"A","isFile":false,"file_name":"A"}])"));
  ASSERT_EQ(r.Code, 0) << r.Msg;

  std::vector<std::string> listed;
  for (const auto& req : http_.To(kSort)) {
    listed.push_back(QueryValue(req.Url, "pdir_fid") + "#" + QueryValue(req.Url, "_page"));
  }
  // Subfolders are walked as they are met, so B, dots and slash are finished before A's second
  // page is asked for.
  EXPECT_EQ(listed, (std::vector<std::string>{"A#1", "B#1", "dots#1", "slash#1", "A#2", "A#3"}));
  // One pause per listing, the last one included.
  ASSERT_EQ(pauses_.size(), listed.size());
  for (auto p : pauses_) EXPECT_TRUE(p >= 1 && p <= 3) << p;

  // One link request for the whole tree, folders included, in pre-order.
  const auto links = http_.To(kLink);
  ASSERT_EQ(links.size(), 1u);
  const auto fids = json::parse(links[0].Body)["fids"];
  // A's 120 entries plus the one file inside each of its three folders. Folders are asked for as
  // well, which is why B is among the first ids.
  ASSERT_EQ(fids.size(), 123u);
  EXPECT_EQ(json(std::vector<json>(fids.begin(), fids.begin() + 8)).dump(),
            R"(["B","c","dots","x","slash","y","f3","f4"])");
  EXPECT_EQ(fids.back(), "f119");

  const std::string dl = Dl();
  // Folders come from the walk's paths, matched by fid. c has the path A, B, c.txt and goes to
  // A/B; B's own path is A, B, so its link lands in A. "other" was not in the tree, has no path
  // and falls back to the download folder.
  const std::map<std::string, std::string> want = {
      {"fake://cdn.test/c", dl + "/A/B"},   {"fake://cdn.test/x", dl + "/A/_"},
      {"fake://cdn.test/y", dl + "/A/a_b"}, {"fake://cdn.test/f3", dl + "/A"},
      {"fake://cdn.test/B", dl + "/A"},     {"fake://cdn.test/other", dl + "/"},
  };
  const auto tasks = Tasks();
  // 123 links were asked for and six came back. Tasks follow the reply, and ids without a link in
  // it are passed over without an error.
  ASSERT_EQ(tasks.size(), want.size());
  for (const auto& [url, folder] : want) {
    ASSERT_TRUE(tasks.contains(url)) << url;
    EXPECT_EQ(tasks.at(url).path, folder) << url;
    EXPECT_EQ(tasks.at(url).connections, 128);
  }
}

TEST_F(QuarkWalkTest, FailuresEndTheDownloadBeforeLaterSteps) {
  ScriptTree();
  // The folder stands first in the list, yet the checks below find no listing after a file
  // failure: files are handled before folders whatever their order.
  const auto files_then_folder = nlohmann::json::parse(
      R"([{"fid":"A","isFile":false,"file_name":"A"},{"fid":"f1","isFile":true,"file_name":"f1"}])");

  // A refused link request for the files: no task, and the folder is not walked.
  http_.Reply(kLink, R"({"code":23018,"message":"download file size limit"})");
  EXPECT_EQ(Dump(quark_->QuarkDownload(files_then_folder)),
            R"({"code":7,"data":null,"msg":"download file size limit"})");
  EXPECT_TRUE(http_.To(kSort).empty());

  // An item without a link fails task creation (no protocol takes an empty
  // link) and ends the step.
  http_.Reply(kLink, R"({"code":0,"data":[{"fid":"f1","download_url":""}]})");
  EXPECT_EQ(Dump(quark_->QuarkDownload(files_then_folder)),
            R"({"code":7,"data":null,"msg":"unsupported protocol"})");
  EXPECT_TRUE(http_.To(kSort).empty());
  EXPECT_TRUE(engine_.Tasks().empty());

  // A listing failing inside the tree ends the walk (after its pause) with
  // the drive's message; no link request follows.
  http_.Clear();
  // The earlier calls walked nothing, but clearing here makes the counts below belong to this walk
  // alone.
  pauses_.clear();
  http_.On(kSort, [](const service::HttpRequest& req) -> nv::Result<service::HttpReply> {
    const std::string fid = QueryValue(req.Url, "pdir_fid");
    // A, then B, then dots are listed, and the third reply refuses. That gives the 3 requests and
    // 3 pauses expected below, the failed listing having its pause too.
    if (fid == "dots") return service::HttpReply{200, {}, R"({"code":404,"message":"gone"})"};
    const json entries = fid == "A"
                             ? json::array({Entry("B", "B", true), Entry("dots", "..", true)})
                             : json::array();
    return service::HttpReply{
        200, {}, Page(1, static_cast<std::int64_t>(entries.size()), entries).dump()};
  });
  const auto folder_only = nlohmann::json::parse(R"([{"fid":"A","isFile":false,"file_name":"A"}])");
  EXPECT_EQ(Dump(quark_->QuarkDownload(folder_only)), R"({"code":7,"data":null,"msg":"gone"})");
  EXPECT_EQ(http_.To(kSort).size(), 3u);
  EXPECT_EQ(pauses_.size(), 3u);
  // Links are asked for only after the whole tree is known, so a walk that fails midway leaves no
  // tasks for the part already listed.
  EXPECT_TRUE(http_.To(kLink).empty());
  EXPECT_TRUE(engine_.Tasks().empty());
}

TEST_F(QuarkTest, AWalkThatNeverEndsStopsAtABound) {
  struct Case {
    const char* name;
    json reply;  // the answer to every listing request
    std::size_t requests;
    const char* bound;
  };
  // The first reply claims 2^40 entries and delivers none, so paging ends only at the bound of 7.
  // In the second, A contains A and each listing goes one level deeper. The chosen folder counts
  // as the first level, which makes 5 listings for a depth of 5.
  const Case cases[] = {
      {"the total is never reached", Page(1, 1LL << 40, json::array()), 7, "7 页"},
      {"a folder that lists itself", Page(1, 1, json::array({Entry("A", "A", true)})), 5, "5 层"},
  };
  // The bounds differ, 7 and 5, so the number in the message shows which of the two stopped the
  // walk.
  quark_->Service().limits = {.MaxPages = 7, .MaxDepth = 5};
  for (const auto& c : cases) {
    http_.Clear();
    pauses_.clear();
    http_.Reply(kSort, c.reply.dump());
    // Called on the service directly, since a walk that hits a bound has to fail as a whole and
    // not hand back the entries gathered so far.
    auto r = quark_->Service().GetAllFid("A", {"A"});
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().message.find(c.bound), std::string::npos) << r.error().message;
    EXPECT_EQ(http_.To(kSort).size(), c.requests) << c.name;
    EXPECT_EQ(pauses_.size(), c.requests) << c.name;
  }
}

}  // namespace
}  // namespace corvel::api
