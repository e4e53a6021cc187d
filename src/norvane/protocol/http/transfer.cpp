#include "norvane/protocol/http/transfer.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "norvane/base/ascii.h"
#include "norvane/protocol/http/chunk.h"
#include "norvane/protocol/http/probe.h"

namespace norvane::protocol::http {
namespace {

using Clock = std::chrono::steady_clock;

enum class SlotState { kIdle, kRunning, kWaiting, kDone, kGaveUp };

// Per connection: libcurl's receive buffer, large enough that each wake-up
// moves a good slice of data, and the stage where bytes gather before a
// write. Both shrink with the connection count, so that 128 connections
// stay within about 12 MiB.
std::size_t PerConnection(std::size_t budget, std::size_t connections, std::size_t min,
                          std::size_t max) {
  return std::clamp(budget / std::max<std::size_t>(connections, 1), min, max);
}
long BufferSize(std::size_t connections) {
  return static_cast<long>(PerConnection(8u << 20, connections, 16u << 10, 512u << 10));
}
std::size_t StageSize(std::size_t connections) {
  return PerConnection(4u << 20, connections, 32u << 10, 256u << 10);
}

// The value of a header line "<name> value", trimmed; name ends in ':'.
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
  if (line.size() < name.size() || !EqualFoldAscii(line.substr(0, name.size()), name))
    return std::nullopt;
  line.remove_prefix(name.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
    line.remove_suffix(1);
  return line;
}

std::string Millis(std::chrono::milliseconds d) { return std::to_string(d.count()) + " ms"; }

// The statuses a drive's file host answers an expired link with.
bool RefusedLink(long status) { return status == 403 || status == 404 || status == 410; }

// A text answer where file data was due: the error page a drive's file host
// serves (status 200) once its link is no longer valid.
bool ErrorPage(const char* content_type) {
  if (!content_type) return false;
  std::string_view type(content_type);
  for (std::string_view text : {"text/", "application/json", "application/xml"}) {
    if (type.size() >= text.size() && EqualFoldAscii(type.substr(0, text.size()), text))
      return true;
  }
  return false;
}

}  // namespace

// Everything the transfer thread owns while it runs. Lives on that thread's
// stack; libcurl's callbacks reach it through their user pointers.
struct Transfer::Loop {
  // One chunk's connection and where its current attempt stands.
  struct Slot {
    Loop* loop = nullptr;
    std::size_t index = 0;
    EasyHandle easy;
    HeaderLines lines;
    SlotState state = SlotState::kIdle;
    bool failed = false;  // the last attempt failed
    int retry_times = 0;  // counted retries
    std::string last_error;
    Clock::time_point retry_at{};
    Clock::time_point last_activity{};
    // The attempt in flight.
    std::int64_t offset = 0;  // file offset the answer must start at
    bool checked = false;     // status and range of the answer accepted
    bool complete = false;    // every byte of the chunk is written
    std::string reject;       // why the answer is not written
    bool expired = false;     // the rejection says the link is no longer valid
    bool changed = false;     // the answer comes from another version of the file
    std::string content_range;
    bool has_content_range = false;
    std::string etag, last_modified;  // of the answer; "" when absent
    // Answers in a row that were the whole file where a range was asked.
    int whole_answers = 0;
    char errbuf[CURL_ERROR_SIZE] = {};
    // Received bytes not yet in the file. libcurl hands over at most 16 KiB
    // per call; gathering what one wake-up brings saves most write calls.
    std::unique_ptr<char[]> stage;
    std::size_t staged = 0;
    // Held back by a limit: the next bytes are refused (libcurl keeps them
    // and stops reading) until then, or until a limit changes.
    Clock::time_point held_until{};
    std::uint64_t held_epoch = 0;
    bool paused = false;  // libcurl holds the connection paused
  };

  Transfer& t;
  const TransferPlan& plan;
  LiveChunk* chunks;
  std::size_t count;
  std::unique_ptr<Slot[]> slots;
  CURLM* multi = nullptr;
  int epfd = -1;
  Clock::time_point curl_deadline = Clock::time_point::max();
  Clock::time_point next_check = Clock::time_point::max();
  std::optional<Error> fatal;  // a failure no retry can mend (the disk)
  // The link was refused after bytes arrived, or the file on the server is
  // another one now: the run ends, parts keep their offsets (for a run with
  // a fresh link).
  std::optional<Error> halted;
  // The server ignores ranges: slot 0 fetches the whole file from byte 0
  // without a Range, and whole_at bytes of it are in the file.
  bool to_whole = false;
  bool whole = false;
  std::int64_t whole_at = 0;
  long buffer_size = 0;
  std::size_t stage_size = 0;
  std::size_t active = 0;      // connections this run makes
  std::vector<Slot*> staging;  // slots that may hold staged bytes
  std::vector<Slot*> paused;   // slots held back by a limit
  std::int64_t joined = 0;     // connections counted in at the limits

  Loop(Transfer& transfer, std::vector<LiveChunk>& c)
      : t(transfer),
        plan(transfer.plan_),
        chunks(c.data()),
        count(c.size()),
        slots(new Slot[c.size()]) {}

  ~Loop() {
    for (const auto& l : plan.limiters) l->Leave(joined);
    for (std::size_t i = 0; i < count; ++i) {
      if (slots[i].state == SlotState::kRunning)
        curl_multi_remove_handle(multi, slots[i].easy.get());
      slots[i].easy.reset();
    }
    if (multi) curl_multi_cleanup(multi);
    if (epfd >= 0) ::close(epfd);
  }

  // ---- libcurl callbacks -------------------------------------------------

  static int OnSocket(CURL*, curl_socket_t s, int what, void* userp, void*) {
    auto& l = *static_cast<Loop*>(userp);
    if (what == CURL_POLL_REMOVE) {
      ::epoll_ctl(l.epfd, EPOLL_CTL_DEL, s, nullptr);
      return 0;
    }
    epoll_event ev{};
    ev.data.fd = s;
    ev.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    if (::epoll_ctl(l.epfd, EPOLL_CTL_MOD, s, &ev) != 0 && errno == ENOENT) {
      ::epoll_ctl(l.epfd, EPOLL_CTL_ADD, s, &ev);
    }
    return 0;
  }

  static int OnTimer(CURLM*, long ms, void* userp) {
    auto& l = *static_cast<Loop*>(userp);
    l.curl_deadline =
        ms < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(ms);
    return 0;
  }

  static size_t OnHeader(char* data, size_t size, size_t n, void* ud) {
    auto& s = *static_cast<Slot*>(ud);
    s.last_activity = Clock::now();
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {  // a new answer: a redirect or a 1xx came first
      s.content_range.clear();
      s.has_content_range = false;
      s.etag.clear();
      s.last_modified.clear();
    } else if (auto v = HeaderValue(line, "Content-Range:")) {
      s.content_range.assign(*v);
      s.has_content_range = true;
    } else if (auto v = HeaderValue(line, "ETag:")) {
      s.etag.assign(*v);
    } else if (auto v = HeaderValue(line, "Last-Modified:")) {
      s.last_modified.assign(*v);
    }
    return size * n;
  }

  // The limits' epochs summed: any change of a limit changes it.
  std::uint64_t LimitEpoch() const {
    std::uint64_t e = 0;
    for (const auto& l : plan.limiters) e += l->Epoch();
    return e;
  }

  // libcurl hands over up to a receive buffer at once, and all of it is
  // charged: under a limit the buffer is kept to about a twentieth of a
  // second of the budget across the connections, so no connection runs far
  // ahead of it. Set at each attempt, so a limit set meanwhile counts.
  long AttemptBufferSize() const {
    std::int64_t rate = 0;
    for (const auto& l : plan.limiters) {
      const std::int64_t r = l->Rate();
      if (r > 0) rate = rate == 0 ? r : std::min(rate, r);
    }
    if (rate == 0) return buffer_size;
    const auto share = rate / 20 / static_cast<std::int64_t>(std::max<std::size_t>(active, 1));
    return static_cast<long>(std::clamp<std::int64_t>(share, 1024, buffer_size));
  }

  // Charges what a connection received; holds it back when a limit is
  // overdrawn.
  void Charge(Slot& s, std::size_t n) {
    if (plan.limiters.empty()) return;
    const auto now = Clock::now();
    auto ready = now;
    for (const auto& l : plan.limiters) {
      ready = std::max(ready, l->Take(static_cast<std::int64_t>(n), now));
    }
    if (ready > now) {
      s.held_until = ready;
      s.held_epoch = LimitEpoch();
    }
  }

  static size_t OnBody(char* data, size_t size, size_t n, void* ud) {
    auto& s = *static_cast<Slot*>(ud);
    Loop& l = *s.loop;
    const auto now = Clock::now();
    if (s.held_until > now && s.held_epoch == l.LimitEpoch()) {
      // libcurl keeps these bytes and hands them over again on resume.
      if (!s.paused) {
        s.paused = true;
        l.paused.push_back(&s);
        l.next_check = std::min(l.next_check, s.held_until);
      }
      return CURL_WRITEFUNC_PAUSE;
    }
    s.last_activity = now;
    const std::size_t got = size * n;
    if (!s.checked && !l.Check(s)) return 0;
    std::size_t take = got;
    bool last = false;
    if (l.plan.range) {
      const std::int64_t remain = l.Missing(s) - static_cast<std::int64_t>(s.staged);
      if (remain <= 0) {  // more than the chunk asked for: the rest is dropped
        s.complete = true;
        return 0;
      }
      if (static_cast<std::int64_t>(take) > remain) {
        take = static_cast<std::size_t>(remain);
        last = true;
      }
    }
    if (s.staged + take > l.stage_size && !l.Flush(s)) return 0;
    if (take >= l.stage_size) {
      if (!l.WriteAt(s, data, take)) return 0;
    } else {
      if (s.staged == 0) l.staging.push_back(&s);
      std::memcpy(s.stage.get() + s.staged, data, take);
      s.staged += take;
    }
    if (last) {
      if (!l.Flush(s)) return 0;
      s.complete = true;
      return 0;  // stop reading the surplus
    }
    l.Charge(s, take);
    return got;
  }

  // Lets held-back connections read again once their wait is over or a
  // limit changed.
  void Resume() {
    if (paused.empty()) return;
    const auto now = Clock::now();
    const std::uint64_t epoch = LimitEpoch();
    std::vector<Slot*> still;
    std::vector<Slot*> due;
    for (Slot* s : paused) {
      if (s->state != SlotState::kRunning) {
        // The attempt ended meanwhile; the connection's next one must read.
        s->paused = false;
        curl_easy_pause(s->easy.get(), CURLPAUSE_CONT);
        continue;
      }
      if (now >= s->held_until || s->held_epoch != epoch) {
        due.push_back(s);
      } else {
        still.push_back(s);
        next_check = std::min(next_check, s->held_until);
      }
    }
    paused = std::move(still);
    for (Slot* s : due) {
      s->paused = false;
      s->held_until = {};
      s->last_activity = now;
      // May hand over the bytes held back at once, which can hold this
      // connection back again.
      curl_easy_pause(s->easy.get(), CURLPAUSE_CONT);
    }
  }

  // Bytes of the slot's part not yet in the file (with ranges).
  std::int64_t Missing(const Slot& s) const {
    return whole ? plan.size - whole_at : chunks[s.index].remain();
  }

  bool WriteAt(Slot& s, const char* p, std::size_t n) {
    LiveChunk& c = chunks[s.index];
    std::int64_t at = whole ? whole_at : c.Begin + c.Downloaded.load(std::memory_order_relaxed);
    while (n > 0) {
      const ssize_t w = ::pwrite(plan.file.fd(), p, n, at);
      if (w < 0) {
        if (errno == EINTR) continue;
        fatal = Error{ErrorKind::kIo, "write " + plan.path + ": " + std::strerror(errno)};
        return false;
      }
      p += w;
      at += w;
      n -= static_cast<std::size_t>(w);
      if (whole) {
        whole_at = at;
        CreditWhole();
      } else {
        c.Downloaded.store(at - c.Begin, std::memory_order_relaxed);
      }
    }
    return true;
  }

  // The whole file's prefix, told as the parts it covers: what is stored
  // stays true, and a later run continues each part from there.
  void CreditWhole() {
    for (std::size_t i = 0; i < count; ++i) {
      const std::int64_t len = std::max<std::int64_t>(chunks[i].End - chunks[i].Begin + 1, 0);
      chunks[i].Downloaded.store(std::clamp<std::int64_t>(whole_at - chunks[i].Begin, 0, len),
                                 std::memory_order_relaxed);
    }
  }

  bool Flush(Slot& s) {
    const std::size_t n = std::exchange(s.staged, 0);
    return n == 0 || WriteAt(s, s.stage.get(), n);
  }

  // ---- attempts ----------------------------------------------------------

  // Some bytes of the file have arrived, in this run or an earlier one.
  bool Progressed() const {
    for (std::size_t i = 0; i < count; ++i) {
      if (chunks[i].Downloaded.load(std::memory_order_relaxed) > 0) return true;
    }
    return false;
  }

  // Whether the answer of the attempt in flight may be written. Before any
  // progress a refusal is an ordinary failure (a wrong link, a missing
  // file); after it, the link has expired.
  bool Check(Slot& s) {
    long status = 0;
    curl_easy_getinfo(s.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 200 && status != 206) {
      s.reject = RequestErrorMessage(status);
      s.expired = RefusedLink(status) && Progressed();
      return false;
    }
    if (!plan.range) return Accept(s);
    if (std::string why = OtherVersion(status, s); !why.empty()) {
      s.reject = std::move(why);
      s.changed = true;
      return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(s.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const char* type = nullptr;
    curl_easy_getinfo(s.easy.get(), CURLINFO_CONTENT_TYPE, &type);
    // The whole file, said so by its length: anything shorter or of unknown
    // length may be an error page.
    const bool whole_file = status == 200 && length == plan.size;
    if (whole) {
      if (whole_file) return Accept(s);
      s.reject = "the server answered neither ranges nor the whole file: got status " +
                 std::to_string(status) + " with " +
                 (length < 0 ? std::string("no length") : std::to_string(length) + " bytes") +
                 " for a file of " + std::to_string(plan.size);
      return false;
    }
    s.whole_answers = whole_file ? s.whole_answers + 1 : 0;
    if (s.whole_answers >= 2) to_whole = true;
    if (!RangeAnswerFits(
            status,
            s.has_content_range ? std::optional<std::string_view>(s.content_range) : std::nullopt,
            s.offset, plan.size)) {
      s.expired = ErrorPage(type) && Progressed();
      s.reject = "the server answered another range: asked for bytes " + std::to_string(s.offset) +
                 "-" + std::to_string(chunks[s.index].End) + " of " + std::to_string(plan.size) +
                 ", got status " + std::to_string(status) +
                 (s.has_content_range ? " with Content-Range \"" + s.content_range + "\""
                                      : " without Content-Range");
      return false;
    }
    // A body shorter than the range it claims is no part of the file (an
    // error page sent as a range): none of it is written.
    const auto claimed = ParseContentRange(s.content_range);
    if (claimed && length >= 0 && length < claimed->Last - claimed->First + 1) {
      s.reject = "the answer is shorter than its range: " + std::to_string(length) +
                 " bytes for Content-Range \"" + s.content_range + "\"";
      return false;
    }
    return Accept(s);
  }

  bool Accept(Slot& s) {
    s.failed = false;
    s.checked = true;
    return true;
  }

  // Why the answer comes from another version of the file than the parts
  // already written ("" when it may be the same): another total size, ETag
  // or Last-Modified. What an answer does not state is not held against it.
  std::string OtherVersion(long status, const Slot& s) const {
    if (status == 206 && s.has_content_range) {
      const auto cr = ParseContentRange(s.content_range);
      if (cr && cr->Total && *cr->Total != plan.size) {
        return "Content-Range \"" + s.content_range + "\" for a file of " +
               std::to_string(plan.size) + " bytes";
      }
    }
    const Validators& v = plan.validators;
    if (!v.etag.empty() && !s.etag.empty() && s.etag != v.etag)
      return "ETag " + s.etag + ", was " + v.etag;
    if (v.modified && !s.last_modified.empty()) {
      const auto modified = ParseHttpDate(s.last_modified);
      if (modified && *modified != *v.modified) return "Last-Modified " + s.last_modified;
    }
    return "";
  }

  void Done(Slot& s) {
    s.state = SlotState::kDone;
    s.failed = false;
    LeaveLimits();
  }

  // A chunk's connection ended for this run: one fewer taking from the
  // limits (those done before the run began were never counted).
  void LeaveLimits() {
    if (joined == 0) return;
    --joined;
    for (const auto& l : plan.limiters) l->Leave(1);
  }

  void FailAttempt(Slot& s, std::string message) {
    s.state = SlotState::kWaiting;
    s.failed = true;
    s.last_error = std::move(message);
    s.retry_at = Clock::now() + plan.tuning.retry_delay;
    next_check = std::min(next_check, s.retry_at);
  }

  void GiveUp(Slot& s, std::string message) {
    s.state = SlotState::kGaveUp;
    s.failed = true;
    s.last_error = std::move(message);
    LeaveLimits();
  }

  // Makes the chunk's connection the first time it is needed; it serves
  // every later attempt of the chunk in this run.
  Status MakeEasy(Slot& s) {
    EasyHandle easy = NewEasy();
    if (!easy) return Fail("out of memory creating an HTTP client");
    if (auto st = ConfigureEasy(easy.get(), plan.request, plan.client); !st) return st;
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_PRIVATE, &s);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.errbuf);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, buffer_size);
    s.stage.reset(new char[stage_size]);
    s.easy = std::move(easy);
    return Ok();
  }

  void StartAttempt(Slot& s) {
    LiveChunk& c = chunks[s.index];
    if (!s.easy) {
      if (auto st = MakeEasy(s); !st) {
        FailAttempt(s, st.error().message);
        return;
      }
    }
    std::optional<ByteRange> range;
    if (whole) {
      whole_at = 0;  // every attempt starts over
      CreditWhole();
      s.offset = 0;
    } else if (plan.range) {
      s.offset = c.Begin + c.Downloaded.load(std::memory_order_relaxed);
      range = ByteRange{s.offset, c.End};
    } else {
      c.Downloaded.store(0, std::memory_order_relaxed);  // no ranges: every attempt starts over
      s.offset = 0;
    }
    auto lines = BuildHeaderLines(plan.request, range);
    if (!lines) {
      GiveUp(s, lines.error().message);
      return;
    }
    curl_easy_setopt(s.easy.get(), CURLOPT_HTTPHEADER, lines->get());
    curl_easy_setopt(s.easy.get(), CURLOPT_BUFFERSIZE, AttemptBufferSize());
    s.lines = std::move(*lines);
    s.checked = s.complete = s.has_content_range = s.expired = s.changed = false;
    s.reject.clear();
    s.content_range.clear();
    s.etag.clear();
    s.last_modified.clear();
    s.errbuf[0] = '\0';
    s.last_activity = Clock::now();
    s.held_until = {};
    s.state = SlotState::kRunning;
    next_check = std::min(next_check, s.last_activity + plan.tuning.read_inactivity);
    if (curl_multi_add_handle(multi, s.easy.get()) != CURLM_OK) {
      FailAttempt(s, "cannot start the request");
    }
  }

  void EndAttempt(Slot& s, CURLcode rc) {
    s.state = SlotState::kIdle;
    if (fatal || !Flush(s)) return;
    if (s.complete) return Done(s);
    // An answer without a body was never looked at.
    if (s.reject.empty() && rc == CURLE_OK && !s.checked) (void)Check(s);
    if (s.expired) {
      if (!halted) halted = Error{ErrorKind::kLinkExpired, "the link expired: " + s.reject};
      return FailAttempt(s, s.reject);
    }
    if (s.changed) {
      if (!halted) {
        halted = Error{ErrorKind::kFileChanged,
                       "the file changed on the server since the download began (" + s.reject +
                           "); download it again from the start"};
      }
      return FailAttempt(s, s.reject);
    }
    if (!s.reject.empty()) return FailAttempt(s, s.reject);
    if (rc != CURLE_OK) return FailAttempt(s, TransferErrorText(rc, s.errbuf));
    if (plan.range && Missing(s) > 0) {
      // A range that ends early would leave a hole: fetch the rest.
      return FailAttempt(s, "the answer ended " + std::to_string(Missing(s)) +
                                " bytes before the end of bytes " + std::to_string(s.offset) + "-" +
                                std::to_string(whole ? plan.size - 1 : chunks[s.index].End));
    }
    Done(s);
  }

  bool AllFailed() const {
    if (whole) return slots[0].failed;
    for (std::size_t i = 0; i < count; ++i) {
      if (!slots[i].failed) return false;
    }
    return true;
  }

  bool AllEnded() const {
    for (std::size_t i = 0; i < count; ++i) {
      if (slots[i].state != SlotState::kDone && slots[i].state != SlotState::kGaveUp) return false;
    }
    return true;
  }

  void ReadMessages() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      CURL* e = m->easy_handle;
      const CURLcode rc = m->data.result;
      Slot* s = nullptr;
      curl_easy_getinfo(e, CURLINFO_PRIVATE, &s);
      curl_multi_remove_handle(multi, e);
      EndAttempt(*s, rc);
    }
  }

  // Retries that are due, and attempts that went quiet for too long.
  void CheckTimers() {
    const auto now = Clock::now();
    if (now < next_check) return;
    next_check = Clock::time_point::max();
    for (std::size_t i = 0; i < count; ++i) {
      Slot& s = slots[i];
      if (s.state == SlotState::kRunning) {
        if (s.paused) {  // held back by a limit, not quiet
          next_check = std::min(next_check, s.held_until);
          continue;
        }
        const auto quiet_until = s.last_activity + plan.tuning.read_inactivity;
        if (now >= quiet_until) {
          curl_multi_remove_handle(multi, s.easy.get());
          s.state = SlotState::kIdle;
          if (!Flush(s)) return;
          FailAttempt(s, "no data received for " + Millis(plan.tuning.read_inactivity));
        } else {
          next_check = std::min(next_check, quiet_until);
        }
      } else if (s.state == SlotState::kWaiting) {
        if (now < s.retry_at) {
          next_check = std::min(next_check, s.retry_at);
          continue;
        }
        // Retries count only while no chunk is healthy or finished: one
        // bad connection among good ones keeps trying.
        if (s.failed && AllFailed()) {
          if (s.retry_times >= plan.tuning.max_retries) {
            s.state = SlotState::kGaveUp;
            continue;
          }
          ++s.retry_times;
        }
        StartAttempt(s);
      }
    }
  }

  // Every connection stops; slot 0 fetches the whole file from byte 0 on
  // its own. Its first attempt starts at once: the answers that led here
  // were complete files.
  void EnterWhole() {
    whole = true;
    for (std::size_t i = 0; i < count; ++i) {
      Slot& s = slots[i];
      if (s.state == SlotState::kRunning) curl_multi_remove_handle(multi, s.easy.get());
      if (s.paused) {
        s.paused = false;
        curl_easy_pause(s.easy.get(), CURLPAUSE_CONT);
      }
      s.staged = 0;  // rewritten from the whole file anyway
      s.failed = false;
      s.state = SlotState::kDone;
    }
    staging.clear();
    paused.clear();
    slots[0].retry_times = 0;
    StartAttempt(slots[0]);
  }

  [[nodiscard]] Status Init() {
    multi = curl_multi_init();
    epfd = ::epoll_create1(EPOLL_CLOEXEC);
    if (!multi || epfd < 0) return Fail("cannot set up the transfer", ErrorKind::kIo);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &OnSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &OnTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = t.wake_fd_;
    if (::epoll_ctl(epfd, EPOLL_CTL_ADD, t.wake_fd_, &ev) != 0)
      return Fail("cannot set up the transfer", ErrorKind::kIo);
    active = 0;
    for (std::size_t i = 0; i < count; ++i) {
      slots[i].loop = this;
      slots[i].index = i;
      if (plan.range && chunks[i].remain() <= 0) {
        Done(slots[i]);  // nothing left: no request at all
      } else {
        ++active;
      }
    }
    joined = static_cast<std::int64_t>(active);
    for (const auto& l : plan.limiters) l->Join(joined);
    buffer_size = BufferSize(active);
    stage_size = StageSize(active);
    staging.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (slots[i].state == SlotState::kIdle) StartAttempt(slots[i]);
    }
    return Ok();
  }

  // Runs until every chunk has ended or a cancel arrives; false on cancel.
  bool Drive() {
    epoll_event events[64];
    int running = 0;
    for (;;) {
      ReadMessages();
      if (to_whole && !whole && !halted && !fatal) EnterWhole();
      Resume();
      CheckTimers();
      if (halted) {
        // Nothing more comes from this link: what the other parts have
        // gathered goes to the file, and the run ends.
        for (std::size_t i = 0; i < count && !fatal; ++i) Flush(slots[i]);
        return true;
      }
      if (fatal || AllEnded()) return true;
      const auto now = Clock::now();
      const auto deadline = std::min({curl_deadline, next_check, now + std::chrono::seconds(1)});
      const int wait_ms =
          deadline <= now
              ? 0
              : static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
      const int n = ::epoll_wait(epfd, events, 64, wait_ms);
      if (t.cancel_.load(std::memory_order_acquire)) {
        // What arrived is kept: the next run continues after it.
        for (std::size_t i = 0; i < count && !fatal; ++i) Flush(slots[i]);
        return false;
      }
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == t.wake_fd_) continue;
        int flags = 0;
        if (events[i].events & EPOLLIN) flags |= CURL_CSELECT_IN;
        if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
        if (events[i].events & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
        curl_multi_socket_action(multi, fd, flags, &running);
      }
      if (Clock::now() >= curl_deadline) {
        curl_deadline = Clock::time_point::max();
        curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
      }
      // Whatever this wake-up brought goes to the file now, so progress
      // never lags behind what has arrived.
      for (Slot* s : staging) {
        if (!fatal) Flush(*s);
      }
      staging.clear();
    }
  }

  Status Result() const {
    if (fatal) return std::unexpected(*fatal);
    if (halted) return std::unexpected(*halted);
    for (std::size_t i = 0; i < count; ++i) {
      if (slots[i].state == SlotState::kGaveUp) {
        const bool http = slots[i].last_error.starts_with("http request fail");
        return Fail(slots[i].last_error, http ? ErrorKind::kGeneric : ErrorKind::kIo);
      }
    }
    return Ok();
  }
};

Transfer::Transfer(TransferPlan plan, std::vector<LiveChunk>& chunks, OnFinish on_finish)
    : plan_(std::move(plan)), chunks_(chunks), on_finish_(std::move(on_finish)) {
  EnsureCurlInit();
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { Run(); });
}

Transfer::~Transfer() {
  Cancel();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Transfer::Cancel() {
  cancel_.store(true, std::memory_order_release);
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
}

void Transfer::Run() {
  // Named so that its CPU use and wake-ups can be told apart (top -H, perf).
  ::pthread_setname_np(::pthread_self(), "norvane-xfer");
  Status result = Ok();
  {
    Loop loop(*this, chunks_);
    if (wake_fd_ < 0) {
      result = Fail("cannot set up the transfer", ErrorKind::kIo);
    } else if (auto st = loop.Init(); !st) {
      result = st;
    } else if (!loop.Drive()) {
      return;  // cancelled: the owner keeps the progress, nothing is posted
    } else {
      result = loop.Result();
    }
  }
  const int fd = plan_.file.fd();
  if (result && !plan_.range && !chunks_.empty()) {
    // Without ranges the size may have been unknown or wrong: the file is
    // exactly what arrived.
    if (::ftruncate(fd, chunks_[0].Downloaded.load(std::memory_order_relaxed)) != 0) {
      result = Fail("truncate " + plan_.path + ": " + std::strerror(errno), ErrorKind::kIo);
    }
  }
  if (plan_.ctime) {
    const std::int64_t ns = plan_.ctime->UnixNanos();
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;  // access: now
    times[1].tv_sec = ns / 1000000000;
    times[1].tv_nsec = ns % 1000000000;
    if (times[1].tv_nsec < 0) {
      times[1].tv_nsec += 1000000000;
      times[1].tv_sec -= 1;
    }
    (void)::futimens(fd, times);  // best effort
  }
  plan_.file = controller::File{};
  // Finished before the result is out, so that a Start right after Wait
  // returns begins a new run instead of taking this one for running.
  finished_.store(true, std::memory_order_release);
  if (on_finish_) on_finish_(std::move(result));
}

}  // namespace norvane::protocol::http
