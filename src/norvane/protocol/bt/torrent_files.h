// TorrentFiles: the files of one opened torrent and its byte space. The
// torrent's files lie one after another in one linear space; an extent
// index maps a range of it onto the files it touches. Every read and write
// opens the files it touches, uses positional I/O and closes them again:
// no handle stays open between calls, so concurrent calls on different
// ranges never disturb each other.
//
// The folder may be unknown when the torrent is opened: paths are relative
// until SetTorrentDir gives it (and I/O is refused until then, so nothing
// lands in the working directory). Pad files exist only in the byte space. The folder set can
// change; readers see either the old or the new list of paths whole.
//
// Safe from any thread: mu_ guards paths_ (a shared list, replaced whole)
// and on_dir_set_; everything else is fixed at construction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "norvane/base/error.h"
#include "norvane/protocol/bt/piece_completion.h"

namespace norvane::protocol::bt {

struct FileEntry {
  std::string raw_path;  // relative to the torrent's folder, already safe
  std::int64_t length = 0;
  // A pad file (BEP 47): its bytes are zeros that only align the next file
  // to a piece; it is never created, its writes are dropped and it reads as
  // zeros.
  bool pad = false;
  // How many leading characters of raw_path are the torrent's own folder
  // (or its one file's name); 0 when the files lie directly in the folder.
  std::size_t root = 0;
};

// The outcome of a positional read or write over the byte space: the bytes
// moved, and on failure the index of the file and the system error (errno).
// A read that ends early without a failure is end-of-data (eof).
struct IoResult {
  std::int64_t bytes = 0;
  int file = -1;
  int error = 0;
  bool eof = false;
  bool ok() const { return error == 0 && !eof; }
};

// A file that must be at least `length` bytes long for a piece to be there.
struct RequiredLength {
  int file_index = 0;
  std::int64_t length = 0;
  bool operator==(const RequiredLength&) const = default;
};

class TorrentFiles {
 public:
  TorrentFiles(InfoHash info_hash, std::vector<FileEntry> files, std::int64_t piece_length,
               std::shared_ptr<PieceCompletion> completion);

  const InfoHash& info_hash() const { return info_hash_; }
  int num_files() const { return static_cast<int>(files_.size()); }
  int num_pieces() const { return num_pieces_; }
  std::int64_t total_length() const { return total_; }
  std::int64_t piece_length() const { return piece_length_; }
  std::int64_t PieceSize(int piece) const;

  // Every path becomes folder/raw_path; the torrent's zero-length files are
  // created there (folders 0777, files 0666, truncated). Called again it
  // moves every path to the new folder. The failure of one zero-length file
  // is "creating zero length file: <cause>". A non-empty `rename` (one safe
  // path element) takes the place of the torrent's own folder, or of its
  // one file's name; files that lie directly in the folder go below it.
  [[nodiscard]] Status SetTorrentDir(const std::string& folder, const std::string& rename = "");
  bool HasDir() const;
  // Where file i is read and written (raw_path until the folder is set).
  std::string PathOf(int file) const;
  // Told (on the caller's thread) each time the folder is set.
  void OnDirSet(std::function<void()> fn);

  IoResult WriteAt(std::span<const char> buf, std::int64_t offset);
  // A file that does not exist reads as end-of-data; nothing past a file's
  // length is read from it.
  IoResult ReadAt(std::span<char> buf, std::int64_t offset);

  // For each file the range [offset, offset+length) touches, in order: the
  // length the file must have for that part to be there.
  std::vector<RequiredLength> ExtentCompleteRequiredLengths(std::int64_t offset,
                                                            std::int64_t length) const;

  // The pieces that are complete: stored as complete and with every file
  // they touch long enough on disk. A stored flag that the files contradict
  // is corrected in the store. Files are looked at once each.
  [[nodiscard]] Result<std::vector<bool>> CheckCompletion();

  const std::shared_ptr<PieceCompletion>& completion() const { return completion_; }

 private:
  struct Part {
    int file;
    std::int64_t file_offset;
    std::int64_t length;
    std::int64_t buf_offset;
  };
  // The parts of [offset, offset+length) in file order; zero-length files
  // own no bytes and never appear.
  std::vector<Part> Locate(std::int64_t offset, std::int64_t length) const;
  // The current paths and whether the folder is set, read together.
  std::pair<std::shared_ptr<const std::vector<std::string>>, bool> Snapshot() const;

  const InfoHash info_hash_;
  const std::vector<FileEntry> files_;
  std::vector<std::int64_t> starts_;  // offset of each file in the byte space
  std::int64_t total_ = 0;
  const std::int64_t piece_length_;
  int num_pieces_ = 0;
  const std::shared_ptr<PieceCompletion> completion_;

  mutable std::mutex mu_;
  std::shared_ptr<const std::vector<std::string>> paths_;  // guarded by mu_
  bool has_dir_ = false;                                   // guarded by mu_
  std::function<void()> on_dir_set_;                       // guarded by mu_
};

}  // namespace norvane::protocol::bt
