/*
 * Builds a form body as a list of segments, each either ready-made text or a file with a count of
 * bytes still due, and then streams that list in order. Adding a part appends its header text and,
 * for a file, a second segment for the content. Size and Read both seal the list with the closing
 * boundary first, so every part has to be added before either is called. Read keeps its place in
 * at_ and offset_ and uses up the file counts, so a body can be read through only once.
 */
#include "norvane/engine/multipart.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace norvane::engine {

namespace {

// A quoted parameter value: backslash and quote escaped, CR and LF
// percent-encoded so a name can never start a header line of its own.
std::string Quote(const std::string& s) {
  // For example, the name a"b comes out as a\"b, and a line feed inside a name becomes the three
  // characters %0A.
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<Multipart> Multipart::NewMultipart() {
  unsigned char raw[30];
  // RAND_bytes reports success with exactly 1; on any other result raw can't be relied on, so no
  // body is made.
  if (RAND_bytes(raw, sizeof raw) != 1) return Fail("no random bytes for a multipart boundary");
  Multipart m;
  static const char* hex = "0123456789abcdef";
  // Each byte gives two hex digits, high half first: 0xa7 becomes "a7", and 30 bytes make the 60
  // characters.
  for (unsigned char b : raw) {
    m.boundary_ += hex[b >> 4];
    m.boundary_ += hex[b & 15];
  }
  return m;
}

std::string Multipart::PartHeader(const std::string& disposition, const char* content_type) {
  // The CRLF before a boundary ends the preceding part's content and belongs to the delimiter, so
  // the first part goes without it. Clearing first_ also tells Close which form to use.
  std::string h = first_ ? "--" : "\r\n--";
  first_ = false;
  h += boundary_ + "\r\nContent-Disposition: " + disposition + "\r\n";
  if (content_type) h += std::string("Content-Type: ") + content_type + "\r\n";
  // The blank line ends the part's headers; what follows it is content.
  h += "\r\n";
  return h;
}

void Multipart::WriteFile(const std::string& field, std::shared_ptr<File> file) {
  segments_.emplace_back(
      PartHeader("form-data; name=\"" + Quote(field) + "\"; filename=\"" + Quote(file->Name) + "\"",
                 "application/octet-stream"));
  // Size is read before the pointer is moved into the segment below. A negative size counts as 0,
  // which keeps the total from shrinking.
  const std::int64_t size = std::max<std::int64_t>(file->Size, 0);
  segments_.emplace_back(FilePart{std::move(file), size});
}

void Multipart::WriteField(const std::string& field, const std::string& value) {
  // The value goes in unescaped right after the header, in the same text segment, since only the
  // quoted name needs escaping.
  segments_.emplace_back(PartHeader("form-data; name=\"" + Quote(field) + "\"", nullptr) + value);
}

void Multipart::Close() {
  // Size and Read both call this, and Read does so on each call, so the flag keeps the closing
  // boundary from being added twice.
  if (closed_) return;
  closed_ = true;
  // With no parts at all, the body is just "--", the boundary, "--" and CRLF.
  segments_.emplace_back((first_ ? "--" : "\r\n--") + boundary_ + "--\r\n");
}

// Take the length before the first Read: a file counts with the bytes it still has left, which
// fall as it is read, while text always counts in full.
std::int64_t Multipart::Size() {
  Close();
  std::int64_t n = 0;
  for (const auto& s : segments_) {
    if (const auto* text = std::get_if<std::string>(&s))
      n += static_cast<std::int64_t>(text->size());
    else
      n += std::get<FilePart>(s).left;
  }
  return n;
}

// One call delivers bytes from a single segment, so it may return fewer than n while more remain.
// Pass n above zero, because a count of 0 is how the end is reported.
Result<std::size_t> Multipart::Read(char* buf, std::size_t n) {
  Close();
  while (at_ < segments_.size()) {
    Segment& s = segments_[at_];
    if (auto* text = std::get_if<std::string>(&s)) {
      if (offset_ < text->size()) {
        const std::size_t k = std::min(n, text->size() - offset_);
        std::memcpy(buf, text->data() + offset_, k);
        offset_ += k;
        return k;
      }
    } else {
      FilePart& f = std::get<FilePart>(s);
      if (f.left > 0) {
        // Asks for no more than the file still owes: with 10 bytes left and a 4096-byte buffer,
        // the request is for 10.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(f.left, static_cast<std::int64_t>(n)));
        auto got = f.file->Read(buf, want);
        if (!got) return got;
        // The source ended while bytes were still due, so the length given by Size can no longer
        // be met.
        if (*got == 0)
          return Fail("file \"" + f.file->Name + "\" ended before its size", ErrorKind::kIo);
        f.left -= static_cast<std::int64_t>(*got);
        return *got;
      }
      // Nothing may follow the declared size.
      char extra;
      // Reached on the call after the file's last declared byte went out, or at once for an empty
      // file. One extra byte is requested to prove the source has ended, before the next boundary
      // is delivered.
      auto more = f.file->Read(&extra, 1);
      if (!more) return more;
      if (*more != 0)
        return Fail("file \"" + f.file->Name + "\" is longer than its size", ErrorKind::kIo);
    }
    // The segment is used up. The offset restarts with it, or the next text segment would lose its
    // beginning.
    ++at_;
    offset_ = 0;
  }
  return std::size_t{0};
}

}  // namespace norvane::engine
