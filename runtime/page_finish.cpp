// Page finish and the HTTP header. The page is collected in the page buffer
// and sent once at the end: Content-Length is counted from the reply exactly
// as it is written (after the last site hooks ran, with the insert texts as
// they are then), the header is written once, and "head_top", "body_top" and
// "body_end" go only into the reply to the client. Every change the request
// made is saved before the reply is written, and from the first byte of the
// reply on the termination signals wait until the process ends.
#include "runtime/page_finish.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "runtime/context.h"
#include "runtime/engine_calls.h"
#include "runtime/errors.h"
#include "runtime/file_objects.h"
#include "runtime/files.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"

namespace {

// The termination signals' state is the process's, not the request's.
bool g_signals_held = false;  // held for good, until the process ends
int g_signal_scopes = 0;      // open TerminationSignalsScopes
sigset_t g_mask_before;       // the mask before the first of the blocks

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&set, sig);
  return set;
}

void BlockTerminationSignals() {
  sigset_t set = TerminationSignals();
  sigprocmask(SIG_BLOCK, &set, &g_mask_before);
}

void RestoreSignalMask() { sigprocmask(SIG_SETMASK, &g_mask_before, nullptr); }

bool IsTokenChar(char c) {
  if (IsAsciiAlpha(c) || IsAsciiDigit(c)) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// Writes each well-formed header line of `text` ("Name: value", a token name,
// no CR or LF in the value), each after "\r\n"; every other line is dropped,
// so no value can add a line of its own or end the header early. A
// Content-Length line is dropped too: the engine's own count is the only one.
void WriteHeaderLines(std::string& out, Span text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
    Span line = text.substr(i, j - i);
    size_t colon = line.find(':');
    bool ok = colon != Span::npos && colon > 0;
    for (size_t k = 0; ok && k < colon; ++k) ok = IsTokenChar(line[k]);
    for (size_t k = colon + 1; ok && k < line.size(); ++k) ok = line[k] != 0;
    if (ok && EqualsNoCase(line.substr(0, colon), "Content-Length")) ok = false;
    if (ok) {
      out += "\r\n";
      out.append(line.data(), line.size());
    }
    i = j + 1;
  }
}

std::string HttpDate(time_t request_time) {
  time_t t = request_time - 86400;
  struct tm tm;
  gmtime_r(&t, &tm);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[100];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7],
                tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

// Searches [from, end) for a tag name, ignoring case (the flag is set only
// for the search and then restored).
const char* FindTagNoCase(const char* from, const char* end, Span needle, bool last) {
  uint8_t saved = g_ctx->ignore_case;
  g_ctx->ignore_case = 1;
  Span text = SpanOf(from, end);
  const char* found = last ? FindTextBack(needle, text) : FindText(needle, text);
  g_ctx->ignore_case = saved;
  return found;
}

// The reply's pieces in order: page text with the inserts placed.
std::vector<Span> PlaceInserts(const char* p, const char* end, Span head_top, Span body_top,
                               Span body_end) {
  std::vector<Span> parts;
  auto text = [&](const char* a, const char* b) {
    if (a < b) parts.push_back(Span(a, static_cast<size_t>(b - a)));
  };
  // head_top after the first head tag, body_top after the first body tag;
  // each at the current place when the page has no such tag.
  auto after_tag = [&](Span insert, Span tag_name) {
    if (IsNone(insert)) return;
    if (p < end) {
      if (const char* tag = FindTagNoCase(p, end, tag_name, false)) {
        const char* after = TagEnd(tag, end);
        text(p, after);
        p = after;
      }
    }
    parts.push_back(insert);
  };
  after_tag(head_top, "<head");
  after_tag(body_top, "<body");
  // body_end before the last "</body>", else at the very end.
  if (!IsNone(body_end)) {
    const char* tag = p < end ? FindTagNoCase(p, end, "</body>", true) : nullptr;
    const char* at = tag ? tag : end;
    text(p, at);
    p = at;
    parts.push_back(body_end);
  }
  text(p, end);
  return parts;
}

}  // namespace

void HoldTerminationSignals() {
  if (g_signals_held) return;
  if (g_signal_scopes == 0) BlockTerminationSignals();
  g_signals_held = true;
}

void ReleaseTerminationSignals() {
  if (!g_signals_held) return;
  g_signals_held = false;
  if (g_signal_scopes == 0) RestoreSignalMask();
}

bool TerminationSignalsHeld() { return g_signals_held; }

TerminationSignalsScope::TerminationSignalsScope() {
  if (g_signal_scopes++ == 0 && !g_signals_held) BlockTerminationSignals();
}

TerminationSignalsScope::~TerminationSignalsScope() {
  if (--g_signal_scopes == 0 && !g_signals_held) RestoreSignalMask();
}

void SaveBeforeReply() {
  HoldTerminationSignals();
  if (!g_ctx) return;
  FileObject* failed = FileObjectsCommit();
  // While the page for an error within the error handling is written, a
  // failed save is only noted (by the save itself): another error exit
  // would write nothing at all.
  if (failed && g_ctx->errors.error_depth < 2) {
    std::string name = failed->name;
    SetLastOpen(name);
    ErrorExit(4, name);
  }
}

void PrintHttpHeader() {
  RequestContext& c = *g_ctx;
  Span cookie = GetTrustedVar("cookie");
  if (c.response.header_written) return;
  std::string date;
  if (c.response.no_cache) date = HttpDate(c.dates.request_time);
  std::string h;
  const std::optional<std::string>& base = c.paths.script_base_name;
  if (base && base->size() > 3 && StartsWithNoCase(*base, "nph-")) {
    // The server's name goes into a header line of its own: only up to its
    // first control byte, so no value can add a line.
    Span software = SpanOfC(std::getenv("SERVER_SOFTWARE"));
    size_t clean = 0;
    while (clean < software.size() && Byte(software[clean]) >= 32 && Byte(software[clean]) != 127) ++clean;
    if (date.empty()) date = HttpDate(c.dates.request_time);
    h += "HTTP/1.0 " + c.response.http_status + "\r\nServer: ";
    h.append(software.data() ? software.data() : "", clean);
    h += "\r\nDate: " + date;
  } else {
    h += "Status: " + c.response.http_status;
  }
  h += "\r\nContent-Type: " + c.response.content_type;
  if (c.response.no_cache) h += "\r\nExpires: " + date;
  if (c.response.extra_headers) WriteHeaderLines(h, *c.response.extra_headers);
  if (c.response.no_cache) h += "\r\npragma: no-cache";
  if (!IsNone(cookie)) WriteHeaderLines(h, cookie);
  if (c.response.content_length != 0) h += "\r\nContent-Length: " + std::to_string(c.response.content_length);
  h += "\r\n\r\n";
  // Written only once it is whole: an error while it is made (memory that
  // ran out) still finds the header unwritten and writes it with its page.
  c.response.header_written = 1;
  HoldTerminationSignals();
  std::fwrite(h.data(), 1, h.size(), stdout);
}

void WriteBody(Span text) {
  RequestContext& c = *g_ctx;
  FILE* out = c.out.output_stream ? c.out.output_stream : stdout;
  // On a HEAD request only the reply body is suppressed; file marks still
  // receive their text. After a file was sent as the whole reply nothing
  // more may follow it.
  if (out == stdout && (c.request_method == "HEAD" || c.response.reply_complete)) return;
  if (text.empty()) return;
  if (out == stdout) HoldTerminationSignals();
  std::fwrite(text.data(), 1, text.size(), out);
}

void FlushPage(char* from, Span body_top, Span body_end) {
  OutputState& o = g_ctx->out;
  SyncPageEnd();
  if (!from) from = o.page_start;
  if (from < o.page_start) return;
  for (Span part : PlaceInserts(from, o.page_end, kNone, body_top, body_end)) WriteBody(part);
  if (from >= o.page_end) {
    FILE* out = o.output_stream ? o.output_stream : stdout;
    if (!std::ferror(out)) std::fflush(out);
  } else {
    SetPageEnd(from);
  }
}

namespace {

void FinishPageWith(bool body_follows, int64_t following) {
  RequestContext& c = *g_ctx;
  OutputState& o = c.out;
  o.page_start = o.page_sink->start;
  if (c.response.reply_complete) {
    // The reply went out whole (a file was sent): the rest of the page never does.
    SetPageEnd(o.page_start);
    return;
  }
  o.page_end = PageSinkIsCurrent() ? o.sink_cursor : o.page_start + o.page_sink->saved_cursor;
  // Leading blanks are never sent; keep the position as an offset, since the
  // hooks below may grow (and so move) the page buffer. After text went
  // straight to the client the rest of the page continues it: its blanks
  // are part of the text.
  size_t p = 0;
  if (!c.response.body_sent)
    while (o.page_start + p < o.page_end && IsBlank(o.page_start[p])) ++p;

  bool hooks = c.errors.error_depth == 0 && !c.paths.ftp_page;
  if (hooks) RunStatementText("make_body_top");
  if (hooks) RunStatementText("make_body_end");
  SyncPageEnd();
  o.page_start = o.page_sink->start;
  if (!PageSinkIsCurrent()) o.page_end = o.page_start + o.page_sink->saved_cursor;

  if (o.output_stream && o.output_stream != stdout) FileClose(o.output_stream, "r+");
  o.output_stream = stdout;

  std::string head_top(GetTrustedVar("head_top"));
  bool has_head_top = !head_top.empty();
  std::string body_top(GetTrustedVar("body_top"));
  bool has_body_top = !body_top.empty();
  std::string body_end(GetTrustedVar("body_end"));
  bool has_body_end = !body_end.empty();

  const char* from = o.page_start + p;
  std::vector<Span> parts =
      PlaceInserts(from, o.page_end, has_head_top ? Span(head_top) : kNone,
                   has_body_top ? Span(body_top) : kNone, has_body_end ? Span(body_end) : kNone);
  int64_t length = 0;
  for (Span part : parts) length += static_cast<int64_t>(part.size());
  c.response.content_length = length + (body_follows ? following : 0);
  // The reply is complete in memory: what it shows is saved before any of
  // it goes out (an empty page ends in error 0 first; text already sent
  // straight to the client or a body that follows makes it not empty).
  if (length > 0 || body_follows || c.response.body_sent || c.errors.error_depth > 0 || c.paths.ftp_page)
    SaveBeforeReply();

  bool vscript = c.paths.page_ext && EqualsNoCase(*c.paths.page_ext, "vscript");
  if (vscript) {
    if (length > 0)
      for (Span part : parts) WriteBody(part);
  } else if (length > 0) {
    PrintHttpHeader();
    std::fflush(stdout);
    for (Span part : parts) WriteBody(part);
  } else {
    // Page text already sent straight to the client, or a body that
    // follows, makes the page not empty.
    if (c.errors.error_depth == 0 && !c.paths.ftp_page && !c.response.body_sent && !body_follows) ErrorExit(0);
    PrintHttpHeader();
  }
  std::fflush(stdout);
  SetPageEnd(o.page_start);
}

}  // namespace

void FinishPage() { FinishPageWith(false, 0); }

void FinishPageBefore(int64_t following) { FinishPageWith(true, following); }

void FlushPageToClient() {
  RequestContext& c = *g_ctx;
  if (c.response.reply_complete) return;
  // The header goes first, so that page text can never be read as header
  // lines; its length is not known yet.
  if (!c.response.header_written) {
    c.response.content_length = 0;
    PrintHttpHeader();
  }
  Span so_far = PageTextSoFar();
  if (!IsNone(so_far) && !so_far.empty()) c.response.body_sent = 1;
  FlushPage(c.out.page_start, kNone, kNone);
}

void ResetPageOutput() {
  OutputState& o = g_ctx->out;
  if (o.page_sink) {
    o.page_start = o.page_sink->start;
    o.page_sink->saved_cursor = 0;
    o.page_end = o.page_start;
    if (PageSinkIsCurrent()) o.sink_cursor = o.page_start;
  }
  o.mark_top = 0;
  UnsetVar("head_top");
  UnsetVar("body_top");
  UnsetVar("body_end");
}
