/*
 * Maps byte ranges of a torrent onto its files and moves data between buffers and disk. The
 * constructor lays the files out as running start offsets; Locate turns a range into per-file
 * parts, which WriteAt, ReadAt and ExtentCompleteRequiredLengths walk in order. SetTorrentDir must
 * succeed before data can reach the disk. It replaces the shared path list, while a call already
 * under way keeps the list its Snapshot returned. CheckCompletion compares the stored piece flags
 * with file sizes and does not hash anything again.
 */
#include "norvane/protocol/bt/torrent_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace norvane::protocol::bt {
namespace {

void MakeParents(const std::string& path) {
  const auto parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);  // a failure shows in the open that follows
}

// The member initializer uses this to give paths_ its relative form before a folder is known.
std::vector<std::string> RawPaths(const std::vector<FileEntry>& files) {
  std::vector<std::string> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(f.raw_path);
  return out;
}

}  // namespace

// Members are initialized in declaration order, so files_ is filled before RawPaths reads it. A
// piece length of zero or less becomes 1, which keeps the division below defined.
TorrentFiles::TorrentFiles(InfoHash info_hash, std::vector<FileEntry> files,
                           std::int64_t piece_length, std::shared_ptr<PieceCompletion> completion)
    : info_hash_(std::move(info_hash)),
      files_(std::move(files)),
      piece_length_(piece_length > 0 ? piece_length : 1),
      completion_(std::move(completion)),
      paths_(std::make_shared<const std::vector<std::string>>(RawPaths(files_))) {
  starts_.reserve(files_.size());
  for (const auto& f : files_) {
    starts_.push_back(total_);
    total_ += f.length;
  }
  // Rounds up so that a short last piece counts: 22 bytes in pieces of 8 give (22 + 7) / 8 = 3.
  num_pieces_ = static_cast<int>((total_ + piece_length_ - 1) / piece_length_);
}

// The last piece gets only what remains, for example 22 - 16 = 6, and a piece past the end gets 0.
std::int64_t TorrentFiles::PieceSize(int piece) const {
  const std::int64_t start = std::int64_t{piece} * piece_length_;
  return std::clamp<std::int64_t>(total_ - start, 0, piece_length_);
}

// Paths are built from raw_path, not from the current paths_, so a second call does not nest the
// new folder under the old one. Files already written stay where they are.
Status TorrentFiles::SetTorrentDir(const std::string& folder, const std::string& rename) {
  std::vector<std::string> paths;
  paths.reserve(files_.size());
  for (const auto& f : files_) {
    std::string rel = f.raw_path;
    if (!rename.empty()) {
      // With rename "New", "Album/cd1/x" with root 5 becomes "New/cd1/x", a single "file.iso" with
      // root 8 becomes "New", and "a.txt" with root 0 becomes "New/a.txt".
      rel = f.root > 0 ? rename + rel.substr(std::min(f.root, rel.size())) : rename + "/" + rel;
    }
    paths.push_back((std::filesystem::path(folder) / rel).string());
  }
  // WriteAt never gets a part for a zero-length file, so these must be created here. This runs
  // before the new list is published: on failure the old paths stay in force and the callback is
  // not told.
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].length != 0 || files_[i].pad) continue;
    MakeParents(paths[i]);
    const int fd = ::open(paths[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::close(fd) != 0) {
      return Fail("creating zero length file: open " + paths[i] + ": " + std::strerror(errno),
                  ErrorKind::kIo);
    }
  }
  std::function<void()> notify;
  {
    std::lock_guard lk(mu_);
    paths_ = std::make_shared<const std::vector<std::string>>(std::move(paths));
    has_dir_ = true;
    // Copied under the lock but called after it is released, because mu_ is not recursive and the
    // callback may call HasDir or PathOf.
    notify = on_dir_set_;
  }
  if (notify) notify();
  return Ok();
}

bool TorrentFiles::HasDir() const {
  std::lock_guard lk(mu_);
  return has_dir_;
}

// The index must be in range, or at() throws. The string is copied out while the temporary
// snapshot still holds the list.
std::string TorrentFiles::PathOf(int file) const {
  return Snapshot().first->at(static_cast<std::size_t>(file));
}

void TorrentFiles::OnDirSet(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  on_dir_set_ = std::move(fn);
}

std::pair<std::shared_ptr<const std::vector<std::string>>, bool> TorrentFiles::Snapshot() const {
  std::lock_guard lk(mu_);
  return {paths_, has_dir_};
}

std::vector<TorrentFiles::Part> TorrentFiles::Locate(std::int64_t offset,
                                                     std::int64_t length) const {
  std::vector<Part> parts;
  if (length <= 0 || offset < 0 || offset >= total_) return parts;
  // The last file that starts at or before the offset; zero-length files
  // share their start with the next one and are skipped below.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
  // starts_[0] is 0 and the offset is not negative, so the subtraction cannot go below zero. With
  // lengths 10, 0, 7, 5 the starts are 0, 10, 10, 17, and offset 8 selects file 0.
  std::size_t i = static_cast<std::size_t>(it - starts_.begin()) - 1;
  std::int64_t done = 0;
  while (done < length && i < files_.size()) {
    const std::int64_t pos = offset + done;
    const std::int64_t in_file = pos - starts_[i];
    // For 8 bytes from offset 8 in that layout, file 0 gives min(2, 8) = 2, the empty file gives
    // 0, and file 2 gives min(7, 6) = 6 at buffer offset 2. A range running past the torrent's end
    // is cut there.
    const std::int64_t n = std::min(files_[i].length - in_file, length - done);
    if (n > 0) {
      parts.push_back(Part{static_cast<int>(i), in_file, n, done});
      done += n;
    }
    ++i;
  }
  return parts;
}

// Parts are written in order up to the first failure; bytes then includes what earlier files and
// the failing one already took.
IoResult TorrentFiles::WriteAt(std::span<const char> buf, std::int64_t offset) {
  IoResult r;
  const auto [paths, has_dir] = Snapshot();
  if (!has_dir) {
    r.error = ENOENT;
    r.file = 0;
    return r;
  }
  for (const Part& p : Locate(offset, static_cast<std::int64_t>(buf.size()))) {
    if (files_[static_cast<std::size_t>(p.file)].pad) {
      // Counted as written although dropped, so a full write still reports the whole buffer size.
      r.bytes += p.length;
      continue;
    }
    const std::string& path = (*paths)[static_cast<std::size_t>(p.file)];
    // Opened without O_TRUNC, since the file may already hold data of other pieces.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENOENT) {
      // Its folder is not there yet (the first write, or it was removed):
      // made only then, not looked up at every write.
      MakeParents(path);
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
      r.error = errno;
      r.file = p.file;
      return r;
    }
    std::int64_t put = 0;
    while (put < p.length) {
      const ssize_t n = ::pwrite(fd, buf.data() + p.buf_offset + put,
                                 static_cast<std::size_t>(p.length - put), p.file_offset + put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        r.error = n < 0 ? errno : EIO;  // a write of nothing without an error is a short write
        break;
      }
      put += n;
    }
    r.bytes += put;
    // A close can report a delayed write error; it is kept only when no earlier error explains the
    // failure.
    if (::close(fd) != 0 && r.error == 0) r.error = errno;
    if (r.error != 0) {
      r.file = p.file;
      return r;
    }
  }
  return r;
}

IoResult TorrentFiles::ReadAt(std::span<char> buf, std::int64_t offset) {
  IoResult r;
  const auto [paths, has_dir] = Snapshot();
  const auto parts = Locate(offset, static_cast<std::int64_t>(buf.size()));
  for (const Part& p : parts) {
    if (files_[static_cast<std::size_t>(p.file)].pad) {
      std::memset(buf.data() + p.buf_offset, 0, static_cast<std::size_t>(p.length));
      r.bytes += p.length;
      continue;
    }
    const std::string& path = (*paths)[static_cast<std::size_t>(p.file)];
    // Without a folder the path is still relative and must not be opened; errno is then stale, so
    // the branch below tests has_dir first.
    const int fd = has_dir ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
      r.file = p.file;
      if (has_dir && errno != ENOENT) {
        r.error = errno;
      } else {
        r.eof = true;
      }
      return r;
    }
    std::int64_t got = 0;
    while (got < p.length) {
      const ssize_t n = ::pread(fd, buf.data() + p.buf_offset + got,
                                static_cast<std::size_t>(p.length - got), p.file_offset + got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) r.error = errno;
      if (n <= 0) break;
      got += n;
    }
    ::close(fd);
    r.bytes += got;
    // A file shorter on disk than its part ends the whole read, even if later files exist, because
    // the buffer must be filled without gaps.
    if (r.error != 0 || got < p.length) {
      r.file = p.file;
      r.eof = r.error == 0;
      return r;
    }
  }
  // Reached when the range runs past the torrent's end; the last file is named as the place where
  // data ran out.
  if (r.bytes < static_cast<std::int64_t>(buf.size())) {
    r.eof = true;
    r.file = files_.empty() ? 0 : static_cast<int>(files_.size()) - 1;
  }
  return r;
}

std::vector<RequiredLength> TorrentFiles::ExtentCompleteRequiredLengths(std::int64_t offset,
                                                                        std::int64_t length) const {
  std::vector<RequiredLength> out;
  for (const Part& p : Locate(offset, length)) {
    if (files_[static_cast<std::size_t>(p.file)].pad) continue;  // never on disk
    out.push_back(RequiredLength{p.file, p.file_offset + p.length});
  }
  return out;
}

// Call this after SetTorrentDir: without a folder every file counts as missing, and the flags of
// pieces that need one are cleared in the store too.
Result<std::vector<bool>> TorrentFiles::CheckCompletion() {
  auto stored = completion_->Load(info_hash_, num_pieces_);
  if (!stored) return stored;
  std::vector<bool> have = std::move(*stored);
  // With nothing stored as complete there is nothing to disprove, so no file is looked at.
  if (std::none_of(have.begin(), have.end(), [](bool b) { return b; })) return have;

  const auto [paths, has_dir] = Snapshot();
  std::vector<std::int64_t> sizes(files_.size(), -2);  // -2: not looked at yet, -1: missing
  auto size_of = [&](int file) {
    auto& s = sizes[static_cast<std::size_t>(file)];
    if (s == -2) {
      struct stat st {};
      s = (has_dir && ::stat((*paths)[static_cast<std::size_t>(file)].c_str(), &st) == 0)
              ? static_cast<std::int64_t>(st.st_size)
              : -1;
    }
    return s;
  };
  std::vector<PieceFlag> corrections;
  for (int piece = 0; piece < num_pieces_; ++piece) {
    if (!have[static_cast<std::size_t>(piece)]) continue;
    for (const auto& req :
         ExtentCompleteRequiredLengths(std::int64_t{piece} * piece_length_, PieceSize(piece))) {
      // One short file is enough to lose the piece. A missing file has size -1, below any required
      // length; a piece made only of padding has no requirements and keeps its flag.
      if (size_of(req.file_index) < req.length) {
        have[static_cast<std::size_t>(piece)] = false;
        corrections.push_back(PieceFlag{piece, false});
        break;
      }
    }
  }
  // The store is corrected before the result is returned, and a failed store fails the call.
  if (auto st = completion_->Store(info_hash_, corrections); !st)
    return std::unexpected(st.error());
  return have;
}

}  // namespace norvane::protocol::bt
