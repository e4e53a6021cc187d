#include "norvane/protocol/http/file_name.h"

#include <string>

#include <gtest/gtest.h>

namespace norvane::protocol::http {
namespace {

TEST(ParseNameTest, NamesFromUrlAlone) {
  const struct {
    std::string url, want;
  } cases[] = {
      {"http://example.com/files/a%20b+c.zip?sig=1", "a%20b+c.zip"},  // not unescaped
      {"https://example.com/dir/", "dir"},
      {"http://example.com:8080/", "example.com"},
      {"http://example.com:8080", "example.com"},
      {"http://example.com/.", "example.com"},
      {"http://[::1]:9000/", "::1"},
      {"http://example.com/%zz", ""},  // does not parse
      {"not a url: at all", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseName(c.url), c.want) << c.url;
}

TEST(FileNameFromResponseTest, PrefersDispositionThenPathThenHost) {
  const struct {
    std::string disposition, url, want;
  } cases[] = {
      // Disposition names.
      {"attachment; filename=\"report.pdf\"", "http://h/x.bin", "report.pdf"},
      {R"(attachment; filename="say \"hi\".txt")", "http://h/x.bin", "say _hi_.txt"},
      {"attachment; filename*=UTF-8''%E4%B8%AD%E6%96%87.txt", "http://h/x.bin", "中文.txt"},
      {"attachment; filename*0*=UTF-8''%E6%8A%A5%E5%91%8A; filename*1=\" 2024.pdf\"",
       "http://h/x.bin", "报告 2024.pdf"},
      {"attachment; filename=\"=?UTF8?B?5oql5ZGKIDIwMjQucGRm?=\"", "http://h/x.bin",
       "报告 2024.pdf"},
      {"attachment; filename=\"=?GBK?B?1tDOxC50eHQ=?=\"", "http://h/x.bin", "中文.txt"},
      // Unquoted, "=" and "?" cannot be part of a value: the header does
      // not parse and the URL names the file.
      {"attachment; filename==?GBK?B?1tDOxC50eHQ=?=", "http://h/x.bin", "x.bin"},
      // A word that does not decode gives no name, so the URL names it.
      {"attachment; filename=\"=?x-unknown?B?5Lit?=\"", "http://h/x.bin", "x.bin"},
      {"attachment; filename=\"=?UTF-8?B?%%%?=\"", "http://h/x.bin", "x.bin"},
      // The repair is textual: the first "UTF8" anywhere in the value.
      {"attachment; filename=\"=?UTF-8?Q?UTF8.txt?=\"", "http://h/x.bin", "UTF-8.txt"},
      // Header that does not parse, or without a usable filename.
      {"attachment; filename=\"broken", "http://h/dl/file.iso", "file.iso"},
      {"attachment; filename=a.txt; filename=b.txt", "http://h/dl/file.iso", "file.iso"},
      {"inline", "http://h/dl/file.iso", "file.iso"},
      {"attachment; filename=\"\"", "http://h/dl/file.iso", "file.iso"},
      // Path element decoded as a query component.
      {"", "http://h/a%20b+c.txt?token=1", "a b c.txt"},
      {"", "http://h/%E4%B8%AD%E6%96%87.zip", "中文.zip"},
      {"", "http://h/dir/", "dir"},
      // Host name when the path names nothing.
      {"", "http://host:8080/", "host"},
      {"", "http://host:8080", "host"},
      {"", "http://host/.", "host"},
      {"", "http://host/%2E", "host"},
      {"", "http://[::1]:8080/", "__1"},
      {"", "::not a url", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileNameFromResponse(c.disposition, c.url), c.want)
        << c.disposition << " | " << c.url;
  }
}

TEST(FileNameFromResponseTest, ServerNamesStayInsideTheTargetFolder) {
  // Separators and the other characters no file name may hold become "_",
  // so a name keeps its text but can only name an entry of the folder.
  const struct {
    std::string disposition, url, want;
  } cases[] = {
      {"attachment; filename=\"../evil.bin\"", "http://h/x", ".._evil.bin"},
      {"attachment; filename=\"../../etc/passwd\"", "http://h/x", ".._.._etc_passwd"},
      {R"(attachment; filename="C:\\dev\\foo.bin")", "http://h/x", "C__dev_foo.bin"},
      {"attachment; filename=\"???\"", "http://h/x", "___"},
      {"attachment; filename*=UTF-8''..%2F..%2F.bashrc", "http://h/x", ".._.._.bashrc"},
      {"attachment; filename=\"a/\"", "http://h/x", "a_"},
      {"", "http://h/..%2F..%2Fetc%2Fpasswd", ".._.._etc_passwd"},
      {"", "http://h/a%2F", "a_"},
      // What is then no name of its own falls back to the host.
      {"attachment; filename=\"..\"", "http://h/x", "h"},
      {"attachment; filename=\".\"", "http://h/x", "h"},
      {"attachment; filename*=UTF-8''..%00.txt", "http://h/x", "h"},
      {"attachment; filename=\"=?UTF-8?Q?=2E=2E?=\"", "http://h/x", "h"},
      {"", "http://h/%2E%2E", "h"},
      {"", "http://h/..", "h"},
      {"", "http://../", ""},  // the host itself is no usable name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileNameFromResponse(c.disposition, c.url), c.want)
        << c.disposition << " | " << c.url;
  }
}

TEST(SafeFileNameTest, ReplacesWhatNoNameMayHoldAndFallsBackOnlyForNoName) {
  const struct {
    std::string name, want;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"a/b/c.txt", "a_b_c.txt"},
      {"C:\\dev\\foo.bin", "C__dev_foo.bin"},
      {"../evil.bin", ".._evil.bin"},
      {"dir\\..", "dir_.."},
      {"/", "_"},
      {"a:b?.txt", "a_b_.txt"},
      {"???", "___"},
      {"?*<>|\"", "______"},
      {"%2e%2e", "%2e%2e"},  // literal text, not a parent folder
      {"...", "..."},
      {".hidden", ".hidden"},
      {"\t\x01", "\t\x01"},                          // a legal, if odd, name
      {std::string("ok.txt\0/../x", 12), "ok.txt"},  // where the system would end it
      {"", "fallback"},
      {".", "fallback"},
      {"..", "fallback"},
      {std::string("..\0.txt", 7), "fallback"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeFileName(c.name, "fallback"), c.want) << c.name;
}

}  // namespace
}  // namespace norvane::protocol::http
