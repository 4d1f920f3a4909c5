// The file verbs: including libraries, name-value files, markup, text and
// XML files; output marks towards files and table variables, and reading
// from the innermost mark's stream with a time-out; paths taken apart and
// mapped; file status; changing into, and removing, directories and files.
// A name the page computed (not its text as written) passes the one guard
// for computed names before anything is opened, run, probed or removed.
#include "engine/verbs/families.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "engine/rules.h"
#include "engine/verb.h"
#include "runtime/cgi_input.h"
#include "runtime/context.h"
#include "runtime/engine_calls.h"
#include "runtime/errors.h"
#include "runtime/file_objects.h"
#include "runtime/files.h"
#include "runtime/output.h"
#include "runtime/paths.h"
#include "runtime/scanner.h"
#include "runtime/urls.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

using Arg = std::optional<std::string>;

constexpr uint32_t kXmlfileFatal = 0x40000;
constexpr size_t kReadChunk = 5000;
constexpr int kReadFailures = 10;

// One argument by the verb's suffix (L+), with whether it is the page's
// text as written.
struct NameArg {
  Arg value;
  bool written = false;
  const char* after = nullptr;
};

NameArg TakeName(const VerbCall& call) {
  NameArg a;
  a.after = ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &a.value);
  a.written = AsWritten(call.start, a.after, a.value);
  return a;
}

// A name in the path notation as a file-system path: as written through
// the mapping, computed through the guard.
std::optional<std::string> Mapped(const std::string& name, bool written) {
  return written ? PathMap(name) : MapComputedName(name);
}

// A name used as the process sees it: as written, or guarded when computed.
std::optional<std::string> Plain(const std::string& name, bool written) {
  if (written) return name;
  return GuardComputedPath(name);
}

// A name to remove: as written, or through the removal guard when computed.
std::optional<std::string> Removable(Span name, bool written) {
  if (written) return std::string(name);
  return GuardComputedRemoval(name);
}

// Runs a library file once per request; the same mapped name again does nothing.
void IncludeLibrary(const std::string& written_name, const std::string& path, bool written, uint8_t raw_mode) {
  RequestContext& c = *g_ctx;
  if (FileObjectFind(path)) return;
  if (c.document_mode) {
    c.raw_mode = raw_mode;
    // The reader maps its name itself: it gets the name as written, or the
    // computed name as the guard mapped it.
    ReadAndRunFile(written ? Span(written_name) : Span(path), kNone, kNone);
  } else {
    LoadAndRunFile(nullptr, path);
  }
}

// A ".nvp" file is read for update (under its lock). One that exists but
// cannot be opened for update is passed over at once: no other request can
// make it writable, so waiting for it would only stall the page.
void IncludePairs(const std::string& path, uint8_t transfer) {
  RequestContext& c = *g_ctx;
  if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0 && errno != ENOENT) return;
  std::optional<std::string> pairs = FileReadAt(path, kNone, kNone, "r+");
  if (!pairs) return;
  c.transfer = transfer;
  UrlToLocal(*pairs, false);
  c.transfer = 0;
}

// --- Reading from the innermost mark's stream ---

FILE* InputStream() {
  const OutputState& o = g_ctx->out;
  return o.mark_top > 0 ? o.marks[o.mark_top - 1].stream : nullptr;
}

// The read time-out of "alarm.": a counting SIGALRM handler that does not
// restart the read it interrupts, an alarm, and a wait on the descriptor
// that ends at the deadline in any case (so an alarm that fires just before
// a wait cannot leave the read blocked). Both are put back afterwards.
class ReadDeadline {
 public:
  explicit ReadDeadline(int seconds) : armed_(seconds > 0) {
    if (!armed_) return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = AlarmCounter;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the alarm ends a blocked read
    sigaction(SIGALRM, &sa, &saved_);
    g_alarm_count = 0;
    clock_gettime(CLOCK_MONOTONIC, &deadline_);
    deadline_.tv_sec += seconds;
    alarm(static_cast<unsigned>(seconds));
  }
  ~ReadDeadline() {
    if (!armed_) return;
    alarm(0);
    sigaction(SIGALRM, &saved_, nullptr);
  }
  bool Fired() const { return armed_ && g_alarm_count != 0; }
  // Waits until the descriptor can be read; false when the time is up or a
  // signal came.
  bool Wait(int fd) {
    if (!armed_) return true;
    for (;;) {
      if (g_alarm_count != 0) return false;
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      // The alarm normally ends the wait; the margin only backs it up.
      long long left = (deadline_.tv_sec - now.tv_sec) * 1000LL + (deadline_.tv_nsec - now.tv_nsec) / 1000000 + 200;
      if (left <= 0) return false;
      struct pollfd p = {fd, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(left));
      if (r > 0) return true;
      if (r == 0) return false;
      if (errno != EINTR || g_alarm_count != 0) return false;
    }
  }

 private:
  bool armed_;
  struct sigaction saved_;
  struct timespec deadline_ = {0, 0};
};

// read.: up to n bytes in chunks of at most 5000; the bytes still wanted
// come back. A read that gives nothing counts as a failure (10 in all, with
// the retry pause between); the alarm or an interrupted read ends it.
int64_t ReadBytes(FILE* stream, int64_t n) {
  std::fflush(stream);  // the stream may hold text written to it
  const int fd = fileno(stream);
  ReadDeadline deadline(g_ctx->alarm_seconds);
  char buffer[kReadChunk];
  int failures = 0;
  while (n > 0 && deadline.Wait(fd)) {
    errno = 0;
    ssize_t got = read(fd, buffer, static_cast<size_t>(std::min<int64_t>(n, kReadChunk)));
    if (got > 0) {
      EmitRaw(Span(buffer, static_cast<size_t>(got)));
      n -= got;
    } else {
      if (errno == EINTR || ++failures >= kReadFailures) break;
      MdmRetry(failures);
    }
    if (deadline.Fired()) break;
  }
  return n;
}

// read: one byte at a time until the stream ends (10 reads that give
// nothing), the alarm fires or a read fails.
void ReadToEnd(FILE* stream) {
  std::fflush(stream);
  const int fd = fileno(stream);
  ReadDeadline deadline(g_ctx->alarm_seconds);
  int failures = 0;
  while (deadline.Wait(fd)) {
    char byte;
    ssize_t got = read(fd, &byte, 1);
    if (got == 1) {
      EmitChar(byte);
    } else if (got < 0 || ++failures >= kReadFailures) {
      break;
    } else {
      MdmRetry(failures);
    }
    if (deadline.Fired()) break;
  }
}

// --- Paths ---

// The text cut at its last '#' and then at its last '?'.
std::string CutQuery(std::string text) {
  if (size_t hash = text.rfind('#'); hash != std::string::npos) text.resize(hash);
  if (size_t query = text.rfind('?'); query != std::string::npos) text.resize(query);
  return text;
}

void WriteName(const char* name) {
  EmitSpan(name);
  if (g_ctx->site.x_mode) EmitSpan(".x");
}

// The last word of a text: stepped to from token to token.
Span LastWord(Span words) {
  const char* end = SpanEnd(words);
  const char* p = SkipBlanks(words.data(), end);
  if (!p) return kNone;
  while (const char* next = NextToken(p, end)) p = next;
  return SpanOf(p, end);
}

}  // namespace

// --- Including and running files ---

void VerbInclude(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  const uint8_t raw_mode = c.raw_mode, transfer = c.transfer;
  c.raw_mode = 0;
  NameArg file = TakeName(call);
  if (file.value) {
    if (std::optional<std::string> path = Mapped(*file.value, file.written)) {
      if (EndsWithNoCase(*file.value, ".nvp"))
        IncludePairs(*path, transfer);
      else
        IncludeLibrary(*file.value, *path, file.written, raw_mode);
    }
  }
  c.transfer = c.input_mode = c.raw_mode = 0;
}

void VerbInclib(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  NameArg file = TakeName(call);
  if (!file.value) return;
  std::optional<std::string> path = Mapped(*file.value, file.written);
  if (!path) return;
  const uint8_t library_mode = c.library_mode;
  c.library_mode = 1;
  if (!FileObjectFind(*path)) LoadAndRunFile(nullptr, *path);
  c.library_mode = library_mode;
}

namespace {

// htmlfile and textfile: the first of the words whose file can be read.
bool FirstReadableFile(const VerbCall& call, bool run) {
  const char* p = call.start;
  for (;;) {
    Arg name;
    const char* taken = NextArgBracketed(p, call.end, call.suffix, &name);
    if (!name) return false;
    const bool written = AsWritten(p, taken, name);
    p = taken;
    std::optional<std::string> path = Mapped(*name, written);
    if (!path) continue;
    std::optional<std::string> text = FileReadAt(*path, kNone, kNone, "r");
    if (!text) continue;
    text->resize(std::min<size_t>(text->size(), static_cast<size_t>(std::max(g_ctx->files.last_read_length, 0))));
    if (run)
      RunMarkup(KeepText(std::move(*text)));
    else
      EmitSpan(*text);
    return true;
  }
}

}  // namespace

void VerbHtmlfile(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  const uint8_t lookup = c.lookup_only, echo = c.echo_mode;
  c.lookup_only = c.echo_mode = 0;
  const bool ran = FirstReadableFile(call, true);
  c.lookup_only = lookup;
  c.echo_mode = echo;
  c.condition = ran ? 1 : 0;
}

void VerbTextfile(const VerbCall& call) {
  const uint8_t condition = g_ctx->condition;
  FirstReadableFile(call, false);
  g_ctx->condition = condition;
}

void VerbXmlfile(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  InterpState& in = c.interp;
  const char* scan_start = in.scan_start;
  const char* scan_end = in.scan_end;
  NameArg file = TakeName(call);
  if (file.value) {
    FileObject* document = nullptr;
    std::optional<std::string> path = Mapped(*file.value, file.written);
    errno = ENOENT;
    std::optional<std::string> text = path ? FileReadAt(*path, kNone, kNone, "r") : std::nullopt;
    const int err = errno;
    if (text) {
      document = FileObjectFromText(nullptr, *path, std::move(*text));
      document->is_virtual = 1;
    }
    in.scan_start = nullptr;  // the document runs as an outermost text
    if (document) {
      c.request_flags &= ~kXmlfileFatal;
      RunRuleMarkup(KeepText(document->text));
    } else if (c.request_flags & kXmlfileFatal) {
      errno = err;
      ErrorExit(1);
    }
  }
  in.scan_start = scan_start;
  in.scan_end = scan_end;
  c.request_flags &= ~kXmlfileFatal;
}

// --- Streams ---

void VerbOpen(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  c.condition = 1;
  Arg name, mode_word;
  const char* taken = NextArgBracketed(call.start, call.end, call.suffix, &name);
  if (!name) return;
  const bool written = AsWritten(call.start, taken, name);
  NextArgBracketed(taken, call.end, call.suffix, &mode_word);
  std::string file = *name;
  std::string mode = "w+";
  if (file.compare(0, 2, ">>") == 0) {
    size_t b = 2;
    while (b < file.size() && IsBlank(file[b])) ++b;
    file.erase(0, b);
    mode = "a+";
    if (file.empty()) return;  // ">>" and blanks only: nothing is opened
  }
  if (mode_word) mode = *mode_word;
  if (c.out.mark_top >= kMaxOutputMarks) ErrorExit(46);
  if (file.size() > 4 && file.compare(file.size() - 4, 4, ".lcl") == 0) {
    PushOutputMark(nullptr, Span(file).substr(0, file.size() - 4));
    return;
  }
  // The mode as the stream layer takes it: its letter and an update '+'.
  FILE* stream = nullptr;
  std::optional<std::string> path = Plain(file, written);
  if (path && !mode.empty() && (mode[0] == 'r' || mode[0] == 'w' || mode[0] == 'a')) {
    const std::string canonical = std::string(1, mode[0]) + (mode.find('+') != std::string::npos ? "+" : "");
    stream = FileOpen(path->c_str(), canonical.c_str());
  }
  if (stream) {
    PushOutputMark(stream, kNone, *path);
    return;
  }
  if (!IsVarSet("no-open-errors")) ErrorExit(3);
  // An inert mark: the page's close pops it, not an outer one.
  PushOutputMark(nullptr, kNone);
}

void VerbDiskAppend(const VerbCall& call) {
  Arg name, text;
  const char* taken = NextArgBracketed(call.start, call.end, call.suffix, &name);
  if (!name) return;
  const bool written = AsWritten(call.start, taken, name);
  ArgBySuffixNonEmpty(taken, call.end, call.suffix, &text);
  if (!text) return;
  std::optional<std::string> path = Mapped(*name, written);
  if (!path) return;
  FILE* stream = FileOpen(path->c_str(), "a+");
  if (!stream) return;
  errno = 0;
  bool ok = FileWrite(text->data(), 1, text->size(), stream) == text->size();
  ok = FileFlush(stream) && ok;
  if (!ok) NoteWriteFailure("text not appended", *path, errno ? errno : EIO);
  FileClose(stream, "a+");
}

void VerbReadDot(const VerbCall& call) {
  constexpr size_t kNameLength = 5;  // "read."
  Arg count = RestAfterName(call, kNameLength);
  if (!count) return;
  const int n = AtoiSpan(*count);
  FILE* stream = InputStream();
  if (n <= 0 || !stream) return;
  g_ctx->condition = ReadBytes(stream, n) <= 0 ? 1 : 0;
}

void VerbRead(const VerbCall&) {
  if (FILE* stream = InputStream()) ReadToEnd(stream);
}

void VerbRewind(const VerbCall&) {
  if (FILE* stream = InputStream()) std::rewind(stream);
}

// --- Paths and names ---

void VerbPath(const VerbCall& call) {
  NameArg path = TakeName(call);
  if (!path.value) return;
  if (std::optional<std::string> mapped = PathMap(*path.value)) EmitSpan(*mapped);
}

void VerbRpath(const VerbCall& call) {
  NameArg path = TakeName(call);
  if (!path.value) return;
  if (std::optional<std::string> mapped = PathMap(*path.value)) RelativePath(*mapped);
}

void VerbMergepath(const VerbCall& call) {
  std::optional<std::string> joined;
  const char* p = call.start;
  for (;;) {
    Arg part;
    p = NextArgBracketed(p, call.end, call.suffix, &part);
    if (!part) break;
    // A join that would not fit gives none; joining goes on from the next part.
    joined = joined ? PathJoinNew(*joined, *part) : PathJoinNew(*part);
  }
  if (joined) EmitSpan(*joined);
}

void VerbFilename(const VerbCall& call) {
  NameArg path = TakeName(call);
  if (!path.value) return;
  std::string text = *path.value;
  EmitSpan(FileName(text));
}

void VerbFilenm(const VerbCall& call) {
  NameArg path = TakeName(call);
  if (!path.value) return;
  std::string text = *path.value;
  Span name = FileName(text);
  size_t dot = name.rfind('.');
  EmitSpan(dot == Span::npos ? name : name.substr(0, dot));
}

void VerbFilepath(const VerbCall& call) {
  NameArg path = TakeName(call);
  if (!path.value) return;
  std::string text = CutQuery(*path.value);
  size_t cut = text.rfind('/');
  if (cut == std::string::npos) cut = text.rfind('\\');
  if (cut == std::string::npos || cut == 0) return;
  EmitSpan(Span(text).substr(0, cut));
}

void VerbFileext(const VerbCall& call) {
  NameArg path = TakeName(call);
  if (!path.value) return;
  std::string text = CutQuery(*path.value);
  size_t dot = text.rfind('.');
  if (dot != std::string::npos) EmitSpan(Span(text).substr(dot));
}

void VerbCwd(const VerbCall&) { EmitSpan(CurrentDir()); }

void VerbCmddir(const VerbCall&) { EmitSpan(CmdDir()); }

void VerbThisdir(const VerbCall&) {
  const RequestContext& c = *g_ctx;
  if (c.paths.plain_path) return;
  const std::string& page = c.paths.page_name;
  size_t slash = page.rfind('/');
  if (slash == std::string::npos) return;
  if (std::optional<std::string> dir = PathJoinNew(c.site.global_dir, Span(page).substr(0, slash + 1)))
    EmitSpan(*dir);
}

void VerbNConfig(const VerbCall&) { WriteName("config.tag"); }
void VerbNCustom(const VerbCall&) { WriteName("custom.tag"); }
void VerbNPayments(const VerbCall&) { WriteName("payments.tag"); }
void VerbNDomain(const VerbCall&) { WriteName("domain.tag"); }
void VerbNGlobal(const VerbCall&) { WriteName("global"); }

void VerbVertpath(const VerbCall& call) {
  NameArg text = TakeName(call);
  if (text.value) EmitSpan(*text.value);
}

// --- File status and tests ---

void VerbFileutc(const VerbCall& call) {
  NameArg path = TakeName(call);
  std::optional<std::string> mapped = path.value ? Mapped(*path.value, path.written) : std::nullopt;
  struct stat st;
  if (!mapped || stat(mapped->c_str(), &st) != 0) {
    EmitSpan("0");
    return;
  }
  EmitInt(static_cast<int32_t>(st.st_mtime));
}

void VerbFiletype(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  NameArg path = TakeName(call);
  if (!path.value) {
    c.condition = 1;
    return;
  }
  std::optional<std::string> mapped = Mapped(*path.value, path.written);
  struct stat st;
  if (!mapped || stat(mapped->c_str(), &st) != 0) {
    c.condition = 0;
    return;
  }
  const bool directory = S_ISDIR(st.st_mode);
  EmitSpan(directory ? "d" : "-");
  c.condition = directory ? 0 : 1;
}

void VerbFilesize(const VerbCall& call) {
  NameArg path = TakeName(call);
  if (!path.value) {
    EmitInt(-1);
    return;
  }
  std::optional<std::string> mapped = Mapped(*path.value, path.written);
  // A refused name is a file that cannot be opened.
  EmitSpan(std::to_string(mapped ? FileProbe(mapped->c_str()) : -2));
}

void VerbIsGlobal(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  if (!call.suffix) {
    c.condition = c.paths.plain_path ? 0 : 1;
    return;
  }
  NameArg path = TakeName(call);
  c.condition = path.value && IsGlobal(*path.value) ? 1 : 0;
}

// --- Changing the file system ---

void VerbChdir(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  NameArg dir = TakeName(call);
  std::optional<std::string> path = dir.value ? Plain(*dir.value, dir.written) : std::nullopt;
  c.condition = path && chdir(path->c_str()) == 0 ? 1 : 0;
}

void VerbRmdir(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  NameArg dir = TakeName(call);
  std::optional<std::string> path = dir.value ? Removable(*dir.value, dir.written) : std::nullopt;
  c.condition = path && rmdir(path->c_str()) == 0 ? 1 : 0;
}

void VerbRm(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  NameArg words = TakeName(call);
  Span last = words.value ? LastWord(*words.value) : kNone;
  std::optional<std::string> path;
  if (!IsNone(last) && !last.empty()) path = Removable(last, words.written);
  c.condition = path && unlink(path->c_str()) == 0 ? 1 : 0;
}
