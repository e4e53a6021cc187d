/*
 * Checks the torrent byte space against real files in temporary folders, and the piece flag stores
 * behind it. Most cases build a small torrent with Make, set its folder, write through the byte
 * space, then compare the files on disk with slices of the data. The completion cases put flags
 * into the store by hand, since TorrentFiles itself records only corrections.
 */
#include "norvane/protocol/bt/torrent_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "norvane/protocol/bt/file_path.h"
#include "support/temp_dir.h"

namespace norvane::protocol::bt {
namespace {

using corvel::testing::ReadFile;
using corvel::testing::TempDir;
namespace fs = std::filesystem;

const InfoHash kHash(20, '\x11');

// Neighbouring bytes differ by 7 modulo 256, so a slice written at a wrong offset shows up as a
// mismatch.
std::string Bytes(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

// TorrentFiles holds a mutex and can be neither copied nor moved; returning it directly constructs
// it in the caller's variable. The default argument gives each call its own empty store.
TorrentFiles Make(std::vector<FileEntry> files, std::int64_t piece_length,
                  std::shared_ptr<PieceCompletion> store = std::make_shared<MemPieceCompletion>()) {
  return TorrentFiles(kHash, std::move(files), piece_length, std::move(store));
}

TEST(TorrentFilesTest, FilesGoWhereTheTorrentAndFolderSay) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> entries;  // path elements; none for a single file
    std::vector<std::string> want;
  };
  // The three cases are a named folder, a single file whose name is the torrent's, and the name
  // "-", which adds no folder level.
  const std::vector<Case> cases = {
      {"Album", {{"cd1", "01.flac"}, {"cover.jpg"}}, {"Album/cd1/01.flac", "Album/cover.jpg"}},
      {"file.iso", {{}}, {"file.iso"}},
      {"-", {{"a.txt"}, {"sub", "b.txt"}}, {"a.txt", "sub/b.txt"}},
  };
  for (const auto& c : cases) {
    TempDir d;
    std::vector<FileEntry> files;
    for (const auto& e : c.entries) files.push_back({DefaultFilePath(c.name, e), 3});
    auto t = Make(files, 4);
    ASSERT_TRUE(t.SetTorrentDir(d.path()));
    // Each file is 3 bytes, so file i must hold bytes 3i to 3i + 2. One write covers them all,
    // which shows that WriteAt is not tied to the piece length of 4.
    const std::string data = Bytes(3 * files.size(), 'a');
    ASSERT_TRUE(t.WriteAt(data, 0).ok());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(t.PathOf(static_cast<int>(i)), d / c.want[i]) << c.name;
      EXPECT_EQ(ReadFile(d / c.want[i]), data.substr(3 * i, 3)) << c.name << " " << c.want[i];
    }
  }
}

// These helpers yield the relative paths that SetTorrentDir joins to the folder, so no result may
// climb out of it or be absolute. Unusable torrent names fall back to the hash, while unusable
// path elements become "_", which keeps the depth of the path.
TEST(TorrentFilesTest, PathsFromHostileTorrentsStayInsideTheFolder) {
  const std::string hash_hex(40, 'a');
  EXPECT_EQ(SafeTorrentName("..", hash_hex), hash_hex);
  EXPECT_EQ(SafeTorrentName(".", hash_hex), hash_hex);
  EXPECT_EQ(SafeTorrentName("", hash_hex), hash_hex);
  EXPECT_EQ(SafeTorrentName("a/../b", hash_hex), "a_.._b");
  EXPECT_EQ(SafeTorrentName("-", hash_hex), "-");
  EXPECT_EQ(DefaultFilePath("t", {"..", "..", "etc", "passwd"}), "t/_/_/etc/passwd");
  EXPECT_EQ(DefaultFilePath("t", {"/abs", "", ".", "x\\..\\y"}), "t/_abs/_/_/x_.._y");
  // With "-" no folder precedes the elements, so the replaced element stands alone; with no
  // elements the name itself is the file name.
  EXPECT_EQ(DefaultFilePath("-", {".."}), "_");
  EXPECT_EQ(DefaultFilePath("-", {}), "-");
}

TEST(TorrentFilesTest, APieceAcrossFilesWritesEachAtItsOwnOffsetAndReadsBack) {
  TempDir d;
  // 10 + 0 + 7 + 5 bytes, pieces of 8: piece 1 covers a[8..10), b, c[0..6).
  auto t = Make({{"t/a", 10}, {"t/empty", 0}, {"t/c", 7}, {"t/d", 5}}, 8);
  ASSERT_TRUE(t.SetTorrentDir(d.path()));
  EXPECT_TRUE(fs::exists(d / "t/empty"));
  EXPECT_EQ(fs::file_size(d / "t/empty"), 0u);

  const std::string piece1 = Bytes(8, 'P');
  const IoResult w = t.WriteAt(piece1, 8);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.bytes, 8);
  // Only the last two bytes of a were written, yet its size is 10 because a positional write past
  // the end extends the file.
  EXPECT_EQ(fs::file_size(d / "t/a"), 10u);
  EXPECT_EQ(ReadFile(d / "t/a").substr(8), piece1.substr(0, 2));
  EXPECT_EQ(ReadFile(d / "t/c"), piece1.substr(2, 6));
  // Piece 1 ends inside c, so the write must not create the file after it.
  EXPECT_FALSE(fs::exists(d / "t/d"));

  std::string back(8, '\0');
  const IoResult r = t.ReadAt(back, 8);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(back, piece1);

  // The unwritten rest of c and the missing d read as end-of-data.
  std::string tail(8, '\0');
  // Offset 16 is byte 6 of c, which starts at 10. Only bytes 0 to 5 are on disk, so the read gets
  // nothing there and stops at file 2 without trying d.
  const IoResult e = t.ReadAt(tail, 16);
  EXPECT_TRUE(e.eof);
  EXPECT_EQ(e.file, 2);
  EXPECT_EQ(e.bytes, 0);

  // The lengths are end positions inside each file, not byte counts: piece 1 takes 2 bytes of a
  // but needs a to be 10 long. The empty file sets no requirement.
  EXPECT_EQ(t.ExtentCompleteRequiredLengths(8, 8), (std::vector<RequiredLength>{{0, 10}, {2, 6}}));
  EXPECT_EQ(t.ExtentCompleteRequiredLengths(16, 6), (std::vector<RequiredLength>{{2, 7}, {3, 5}}));
  EXPECT_TRUE(t.ExtentCompleteRequiredLengths(3, 0).empty());
  // The 22 bytes make two full pieces and a last one of 22 - 16 = 6.
  EXPECT_EQ(t.num_pieces(), 3);
  EXPECT_EQ(t.PieceSize(2), 6);
}

TEST(TorrentFilesTest, PadFilesAreNeverCreatedReadAsZerosAndAreNotRequired) {
  TempDir d;
  // a(5) + pad(3) + b(8) + zero-length pad, pieces of 8: the pad aligns b.
  auto store = std::make_shared<MemPieceCompletion>();
  // The zero-length pad checks that SetTorrentDir, which creates other empty files, leaves this
  // one out.
  auto t = Make({{"t/a", 5}, {"t/.pad/3", 3, true}, {"t/b", 8}, {"t/.pad/0", 0, true}}, 8, store);
  ASSERT_TRUE(t.SetTorrentDir(d.path()));
  std::string data = Bytes(5, 'a') + std::string(3, '\0') + Bytes(8, 'b');
  const IoResult w = t.WriteAt(data, 0);
  ASSERT_TRUE(w.ok());
  // The count includes the 3 pad bytes, although only 13 bytes reach the disk.
  EXPECT_EQ(w.bytes, 16);
  EXPECT_FALSE(fs::exists(d / "t/.pad"));
  EXPECT_EQ(ReadFile(d / "t/a"), data.substr(0, 5));
  EXPECT_EQ(ReadFile(d / "t/b"), data.substr(8));

  // Filled with 'x' so the zeros of the pad must come from ReadAt and not from the buffer's
  // earlier content.
  std::string back(16, 'x');
  ASSERT_TRUE(t.ReadAt(back, 0).ok());
  EXPECT_EQ(back, data);
  EXPECT_EQ(t.ExtentCompleteRequiredLengths(0, 8), (std::vector<RequiredLength>{{0, 5}}));
  // Piece 0 must stay complete although its pad is absent from the disk: only the 5 bytes of a are
  // required.
  ASSERT_TRUE(store->Store(kHash, std::vector<PieceFlag>{{0, true}, {1, true}}));
  auto have = t.CheckCompletion();
  ASSERT_TRUE(have);
  EXPECT_EQ(*have, (std::vector<bool>{true, true}));
}

TEST(TorrentFilesTest, NothingIsWrittenBeforeTheFolderIsKnownAndItCanMove) {
  TempDir d;
  const auto cwd = fs::current_path();
  // The working directory becomes the temporary folder, so a write to a relative path would appear
  // under d and be caught below.
  fs::current_path(d.path());
  auto t = Make({{"t/a", 4}, {"t/z", 0}}, 4);
  EXPECT_FALSE(t.WriteAt("abcd", 0).ok());
  EXPECT_FALSE(fs::exists(d / "t"));
  int told = 0;
  t.OnDirSet([&] { ++told; });
  ASSERT_TRUE(t.SetTorrentDir(d / "one"));
  // No data was written under "one", so only the later write decides where t/a appears; the
  // callback must run for both calls.
  ASSERT_TRUE(t.SetTorrentDir(d / "two"));
  EXPECT_EQ(told, 2);
  ASSERT_TRUE(t.WriteAt("abcd", 0).ok());
  EXPECT_EQ(ReadFile(d / "two/t/a"), "abcd");
  EXPECT_FALSE(fs::exists(d / "one/t/a"));
  fs::current_path(cwd);
}

TEST(TorrentFilesTest, AZeroLengthFileThatCannotBeCreatedFailsWithItsCause) {
  TempDir d;
  fs::create_directories(d / "t");
  // Opening a folder for writing fails, which makes SetTorrentDir return an error even though t
  // itself exists.
  fs::create_directories(d / "t/z");  // a folder where the empty file must go
  auto t = Make({{"t/z", 0}}, 4);
  const auto st = t.SetTorrentDir(d.path());
  ASSERT_FALSE(st);
  // Only the prefix is compared, because the rest holds the temporary path and the system's error
  // text.
  EXPECT_TRUE(st.error().message.starts_with("creating zero length file: ")) << st.error().message;
}

TEST(TorrentFilesTest, CompletionTrustsTheStoreOnlyWhereTheFilesAreLongEnough) {
  TempDir d;
  auto store = std::make_shared<MemPieceCompletion>();
  // Pieces of 4 over a(6) b(6) c(4): p0=a[0,4) p1=a[4,6)+b[0,2) p2=b[2,6) p3=c.
  auto t = Make({{"a", 6}, {"b", 6}, {"c", 4}}, 4, store);
  ASSERT_TRUE(t.SetTorrentDir(d.path()));
  ASSERT_TRUE(t.WriteAt(Bytes(16, 'x'), 0).ok());
  const std::vector<PieceFlag> all = {{0, true}, {1, true}, {2, true}, {3, true}};
  // Flags are set directly, as if all four pieces had passed their hash check earlier.
  ASSERT_TRUE(store->Store(kHash, all));

  auto full = t.CheckCompletion();
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (std::vector<bool>{true, true, true, true}));

  fs::resize_file(d / "b", 3);  // p1 still there (needs b ≥ 2), p2 lost
  fs::remove(d / "c");          // p3 lost
  auto partial = t.CheckCompletion();
  ASSERT_TRUE(partial);
  // Piece 1 needs a to be 6 and b to be 2 long, which 3 satisfies; piece 2 needs b to be 6, and
  // piece 3 needs all 4 bytes of the removed c.
  EXPECT_EQ(*partial, (std::vector<bool>{true, true, false, false}));
  // The store itself was corrected, so the lost pieces stay lost.
  auto stored = store->Load(kHash, 4);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (std::vector<bool>{true, true, false, false}));
}

TEST(PieceCompletionTest, TheFileStoreKeepsFlagsAcrossReopenAndFallsBackToMemory) {
  TempDir d;
  const InfoHash other(20, '\x22');
  {
    auto store = OpenPieceCompletion(d.path());
    // Without this check a silent fallback to the memory store would only show up later, as flags
    // lost on reopen.
    ASSERT_EQ(dynamic_cast<LmdbPieceCompletion*>(store.get()) != nullptr, true);
    const std::vector<PieceFlag> a = {{0, true}, {2, true}, {700, true}};
    ASSERT_TRUE(store->Store(kHash, a));
    // A later flag must replace the earlier true for piece 2, and leave pieces 0 and 700 alone.
    const std::vector<PieceFlag> b = {{2, false}};
    ASSERT_TRUE(store->Store(kHash, b));
    const std::vector<PieceFlag> c = {{1, true}};
    ASSERT_TRUE(store->Store(other, c));
    // LMDB does not allow one process to have the same environment open twice, so this store is
    // closed before the next one opens the file.
    ASSERT_TRUE(store->Close());
  }
  EXPECT_TRUE(fs::exists(d / std::string(kPieceCompletionFile)));
  auto again = OpenPieceCompletion(d.path());
  // Piece 700 is stored but lies outside the 3 pieces asked for, so it must neither appear nor
  // lengthen the result.
  auto flags = again->Load(kHash, 3);
  ASSERT_TRUE(flags);
  EXPECT_EQ(*flags, (std::vector<bool>{true, false, false}));
  auto flags2 = again->Load(other, 3);
  ASSERT_TRUE(flags2);
  EXPECT_EQ(*flags2, (std::vector<bool>{false, true, false}));

  std::string why;
  // The parent folder does not exist, so the file cannot be opened; the caller still gets a
  // working store, and the reason in why.
  auto mem = OpenPieceCompletion(d / "no/such/folder", &why);
  EXPECT_NE(dynamic_cast<MemPieceCompletion*>(mem.get()), nullptr);
  EXPECT_FALSE(why.empty());
  const std::vector<PieceFlag> m = {{1, true}};
  ASSERT_TRUE(mem->Store(kHash, m));
  EXPECT_EQ(*mem->Load(kHash, 2), (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace norvane::protocol::bt
