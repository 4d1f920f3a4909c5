// The error exit and the information pages. ErrorExit writes the log row,
// then lets the site's "handle-error" make the page or writes the built-in
// error page straight to standard output, releases the request and ends it.
// It guards against being entered again while it runs or while the request
// is being released, so a failing step can never loop.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "runtime/context.h"
#include "runtime/debug_dumps.h"
#include "runtime/driver.h"
#include "runtime/engine_calls.h"
#include "runtime/error_log.h"
#include "runtime/errors.h"
#include "runtime/page_finish.h"
#include "runtime/variables.h"

namespace {

constexpr char kCompiled[] = __DATE__ " " __TIME__;

int g_quiet_open_depth = 0;

void Out(Span text) { WriteStdout(text); }

// A request text as the pages show it.
std::string Shown(Span text) { return HtmlEscape(MaskCredentials(text)); }
std::string ShownOrEmpty(const std::optional<std::string>& text) { return text ? Shown(Span(*text)) : std::string(); }

// The clause runs to its recorded end when that lies inside its text
// (before the text's NUL), else to the NUL.
Span ClauseText(const char* start, const char* end) {
  if (end && end > start && !std::memchr(start, 0, static_cast<size_t>(end - start))) return SpanOf(start, end);
  return SpanOfC(start);
}

void MessageLines(int code, int err, const std::optional<std::string>& last_open) {
  RequestContext& c = *g_ctx;
  const std::string& request_path = c.paths.request_path;
  if (!request_path.empty()) Out("<li>ERROR ACCESSING \"" + Shown(request_path) + "\"\r\n");
  if (code == 55) Out("<li>Can't open new file <b>" + ShownOrEmpty(last_open) + "</b>\r\n");
  if (code == 1 && err == ENOENT) Out("<li>File <b>" + Shown(c.paths.page_name) + "</b> cannot be found!\n");
  if (code == 1 && err == EACCES) Out("<li>File \"" + Shown(request_path) + "\" has wrong 'rwx' status");
  if (code == 32) Out("<li>Map file already installed.<li>To rerun wizard, delete map file.\r\n");
  if (code == 4) {
    Out("<li>Can't unlock file <b>" + Shown(GetVar("FILE")) + "</b>\r\n");
    Span wait = GetVar("xb-openwait");
    if (!IsNone(wait)) Out("<li>" + Shown(wait) + "\r\n");
  }
  if (code == 20) {
    Out("<li>Can't find <b>" + Shown(c.site.map_file_name) + "</b> file in <b>" + Shown(c.site.command_dir) +
        "</b>\r\n<p>");
    PrintReference();
  }
  if (code == 30) Out("<li>Out of memory.\r\n");
}

// The site's handler writes into the page: drop the captures of the
// evaluation that failed, whose callers will never pop them.
void PopToPageSink() {
  OutputState& o = g_ctx->out;
  while (o.current_sink && o.current_sink != o.page_sink) PopSink(o.current_sink);
}

constexpr size_t kInfoPageTopSize = 400;

// The information page up to its first "<p>": the engine, its system and
// clock rate, the exit code and its build. Made without allocating, so the
// page of memory that ran out before the request began shows the same.
void InfoPageTop(char (&text)[kInfoPageTopSize], int code) {
  std::snprintf(text, sizeof text,
                "<html><head><title>Vell</title></head><body bgcolor=\"#DACBB7\"><h2>VELL&#153;</h2>\r\n"
                " Linux%s QUARTZFEN SV CPS %ld Exit: %d<br>\r\nCompiled: %s Release %s.%s\r\n<p>",
                VELL_WITH_SQL ? " MySQL" : "", static_cast<long>(CLOCKS_PER_SEC), code, kCompiled, kReleaseMajor,
                kReleaseMinor);
}

}  // namespace

QuietOpenScope::QuietOpenScope() { ++g_quiet_open_depth; }
QuietOpenScope::~QuietOpenScope() { --g_quiet_open_depth; }
bool QuietOpenActive() { return g_quiet_open_depth > 0; }

void WriteInfoPage(int code) {
  RequestContext& c = *g_ctx;
  PrintHttpHeader();
  if (c.request_method == "HEAD") return;
  char top[kInfoPageTopSize];
  InfoPageTop(top, code);
  Out(top);
  // Debug output only when the site asked for it, never the visitor.
  if (!IsNone(GetTrustedVar("xinfo"))) {
    PrintReference();
    DumpRawPage();
  }
}

// Memory that stays exhausted before the request has its context: the
// built-in page of error 30, made without allocating anything.
[[noreturn]] void OutOfMemoryWithoutRequest() {
  char top[kInfoPageTopSize];
  InfoPageTop(top, 30);
  char page[600];
  int n = std::snprintf(page, sizeof page,
                        "Status: 200 OK\r\nContent-Type: text/html\r\n\r\n%s<ul><li>Out of memory.\r\n</ul>", top);
  HoldTerminationSignals();
  std::fflush(stdout);
  for (int done = 0; n > 0 && done < n;) {
    ssize_t w = write(1, page + done, static_cast<size_t>(n - done));
    if (w <= 0 && errno != EINTR) break;
    if (w > 0) done += static_cast<int>(w);
  }
  throw RequestExit{0};
}

void ErrorExit(int code, Span extra) {
  if (code == 4 && QuietOpenActive()) throw QuietOpenFailed{};
  int err = errno;
  // Memory ran out before the request had its context or its page buffer,
  // and nothing of a reply is written yet (the signals are held from its
  // first byte): the page that needs neither.
  if (code == 30 && (!g_ctx || !g_ctx->out.page_sink) && !TerminationSignalsHeld()) OutOfMemoryWithoutRequest();
  if (!g_ctx || RequestReleasing()) throw RequestExit{0};
  RequestContext& c = *g_ctx;
  const char* clause_start = c.interp.clause_start;
  const char* clause_end = c.interp.clause_end;
  std::optional<std::string> last_open = c.files.last_open_file;
  int depth = ++c.errors.error_depth;
  // An error while the error page itself fails: nothing more is written.
  if (depth >= 3) throw RequestExit{0};

  if (depth == 1) {
    c.errors.saved_errno = err;
    c.interp.operand_limit = 220;
    errno = err;
    LogError(code, extra);
  }
  ResetPageOutput();  // also unsets "head_top", "body_top" and "body_end"

  if (depth == 1 && c.objects.master_library_ran && !c.paths.ftp_page && (code <= 29 || code >= 50)) {
    // A pending return or break would make the handler write nothing.
    c.return_count = 0;
    c.break_count = 0;
    PopToPageSink();
    RunStatementText("handle-error");
    FinishPage();
    ExitRequest(0);
  }

  FinishPage();  // at this depth: the header only
  WriteInfoPage(code);
  Out("<ul>");
  MessageLines(code, err, last_open);
  Out("</ul>");
  if (code >= 11 && code <= 16 && clause_start)
    Out("<xmp>" + MaskCredentials(ClauseText(clause_start, clause_end)) + "</xmp>");
  InterpState& in = c.interp;
  for (; in.frame_top >= 1; --in.frame_top)
    Out("<b>DOING:</b><ul><xmp>" + FrameStatement(in.frames[in.frame_top]) + "\n\n</xmp></ul>");
  OutputState& o = c.out;
  SyncPageEnd();
  if (o.page_start && o.page_start < o.page_end)
    Out("<hr>" + MaskCredentials(Span(o.page_start, static_cast<size_t>(o.page_end - o.page_start))));
  if (o.current_sink && o.current_sink != o.page_sink && o.sink_cursor > o.sink_start)
    Out("<hr>" + MaskCredentials(Span(o.sink_start, static_cast<size_t>(o.sink_cursor - o.sink_start))));
  std::fflush(stdout);
  ExitRequest(0);
}

void InfoPageExit(int code) {
  if (!g_ctx || RequestReleasing()) throw RequestExit{0};
  SaveBeforeReply();
  g_ctx->response.content_length = 0;
  WriteInfoPage(code);
  Out("</body></html>");
  std::fflush(stdout);
  ExitRequest(0);
}

void InstallForm() {
  if (!g_ctx || RequestReleasing()) throw RequestExit{0};
  SaveBeforeReply();
  g_ctx->response.content_length = 0;
  WriteInfoPage(0);
  Out("<FORM METHOD=POST ACTION=\"");
  Out("!install.vli?begin=y\">");
  Out("<P>Enter full path to vellroot directory<BR>");
  Out("<INPUT TYPE=TEXT NAME=\"vellroot\" SIZE=40> ");
  Out("<INPUT TYPE=SUBMIT VALUE=\"Submit\"><P>");
  PrintReference();
  Out("</ul></body></html>");
  std::fflush(stdout);
  ExitRequest(0);
}
