/*
 * Keeps the server's token in a private file, so that it stays the same from one start to the
 * next. LoadOrMakeToken tries to open the file and lets Read check and return its word; if there
 * is none, it creates the file with a token from NewToken. Creation is exclusive, so of two starts
 * at once one writes and the other goes back to reading.
 */
#include "corvel/shell/token_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "corvel/shell/headless_server.h"

namespace corvel::shell {
namespace {

norvane::Status SysError(const std::string& what, const std::string& path) {
  return norvane::Fail(what + " " + path + ": " + std::strerror(errno), norvane::ErrorKind::kIo);
}

norvane::Result<std::string> Read(const std::string& path, int fd) {
  // Checks the open descriptor, not the path, so the file examined is the one read even if the
  // path is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(SysError("cannot read", path).error());
  if (!S_ISREG(st.st_mode)) return norvane::Fail("token file " + path + " is not a file");
  if ((st.st_mode & 077) != 0) {
    return norvane::Fail("token file " + path +
                         " can be read by others; make it private (chmod 600)");
  }
  std::string text(static_cast<std::size_t>(std::min<off_t>(st.st_size, 4096)), '\0');
  const ssize_t n = ::read(fd, text.data(), text.size());
  if (n < 0) return std::unexpected(SysError("cannot read", path).error());
  text.resize(static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) return norvane::Fail("token file " + path + " is empty");
  // Line ends and spaces at the end are already gone: "ab\n" passes as "ab", while "a b" is
  // refused here.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) {
      return norvane::Fail("token file " + path + " holds more than one word");
    }
  }
  return text;
}

}  // namespace

norvane::Result<std::string> LoadOrMakeToken(const std::string& path) {
  if (path.empty()) return norvane::Fail("no token file given");
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      auto token = Read(path, fd);
      ::close(fd);
      return token;
    }
    // Only a missing file leads to creation; one that exists but cannot be opened is reported and
    // left alone.
    if (errno != ENOENT) return std::unexpected(SysError("cannot open", path).error());

    const auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty() && !std::filesystem::exists(parent)) {
      // The mask applies to the whole process, so it is narrowed just for this call and gives new
      // folders mode 0700.
      const mode_t old = ::umask(077);
      std::error_code ec;
      std::filesystem::create_directories(parent, ec);
      ::umask(old);
      if (ec) return norvane::Fail("cannot make folder " + parent.string() + ": " + ec.message());
    }
    const int out =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
      if (errno == EEXIST) continue;  // made by another start meanwhile: read that one
      return std::unexpected(SysError("cannot create", path).error());
    }
    const std::string token = NewToken();
    const std::string line = token + "\n";
    const bool ok = ::write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                    ::fsync(out) == 0;
    ::close(out);
    if (!ok) {
      ::unlink(path.c_str());
      return std::unexpected(SysError("cannot write", path).error());
    }
    return token;
  }
  return norvane::Fail("token file " + path + " keeps changing");
}

}  // namespace corvel::shell
