/*
 * Checks the target paths and the filter matching with tables of cases, comparing what each row
 * yields with a fixed result. A failed row prints its path or URL to show which one broke.
 */
#include "norvane/fetcher/fetcher_meta.h"

#include <gtest/gtest.h>

#include "norvane/fetcher/scheme_filter.h"

namespace norvane::fetcher {
namespace {

TEST(FetcherMetaTest, TargetPaths) {
  using base::FileInfo;
  struct Case {
    const char* path;
    const char* opt_name;
    std::optional<base::Resource> res;
    const char* folder;
    const char* single;
    const char* root;
  };
  // The second and fourth rows show RootDirPath returning the target folder untouched, "/dl/" and
  // "./", where the joined paths are cleaned. The Windows path holds no forward slash, so it
  // passes as a single element.
  const Case cases[] = {
      {"/dl", "",
       base::Resource{.Name = "album", .Files = {FileInfo{.Name = "a.mp3", .Path = "cd1"}}},
       "/dl/album", "/dl/cd1/a.mp3", "/dl/album"},
      {"/dl/", "renamed", base::Resource{.Files = {FileInfo{.Name = "a.bin"}}}, "/dl/renamed",
       "/dl/renamed", "/dl/"},
      {"C:\\Users\\me\\Downloads", "", base::Resource{.Files = {FileInfo{.Name = "a.txt"}}},
       "C:\\Users\\me\\Downloads", "C:\\Users\\me\\Downloads/a.txt", "C:\\Users\\me\\Downloads"},
      {"./", "", base::Resource{.Files = {FileInfo{.Name = "x", .Path = "a/../b/./"}}}, ".", "b/x",
       "./"},
      {"/dl", "", std::nullopt, "/dl", "/dl", "/dl"},
  };
  for (const auto& c : cases) {
    FetcherMeta m;
    m.Opts.Path = c.path;
    m.Opts.Name = c.opt_name;
    m.Res = c.res;
    EXPECT_EQ(m.FolderPath(), c.folder) << c.path;
    EXPECT_EQ(m.SingleFilepath(), c.single) << c.path;
    EXPECT_EQ(m.RootDirPath(), c.root) << c.path;
  }
  // The first ".." cancels "a" and the second finds nothing to cancel, so it stays; right below
  // the root it is dropped instead.
  EXPECT_EQ(JoinClean({"a", "../../b"}), "../b");
  EXPECT_EQ(JoinClean({"/", "../etc"}), "/etc");
}

TEST(SchemeFilterTest, MatchesIgnoringCase) {
  struct Case {
    FilterType type;
    const char* pattern;
    const char* url;
    bool match;
  };
  const Case cases[] = {
      {FilterType::kUrlScheme, "MAGNET", "Magnet:?xt=urn:btih:abc", true},
      {FilterType::kUrlScheme, "HTTP", "HTTP://EXAMPLE.COM/A", true},
      {FilterType::kUrlScheme, "HTTPS", "httpsx://h/a", false},
      {FilterType::kUrlScheme, "HTTP", "https://h/a", false},
      {FilterType::kFileExtension, "TORRENT", "/tmp/ubuntu.Torrent", true},
      {FilterType::kFileExtension, "TORRENT", "/tmp/torrent", false},
      {FilterType::kBase64Data, "APPLICATION/X-BITTORRENT",
       "data:application/x-bittorrent;base64,ZDQ=", true},
      {FilterType::kBase64Data, "APPLICATION/X-BITTORRENT", "data:application/x-bittorrent,d4",
       false},
      {static_cast<FilterType>(7), "HTTP", "http://h", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((SchemeFilter{c.type, c.pattern}.Match(c.url)), c.match) << c.url;
  }
}

}  // namespace
}  // namespace norvane::fetcher
