// The error log. A row is appended under the log's lock and numbered from
// its counter file under the counter's lock (always in that order), so rows
// of concurrent requests never interleave or share a number. The log never
// ends the request: files that cannot be opened drop the row or its number.
#include "runtime/error_log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "runtime/carts.h"
#include "runtime/codecs.h"
#include "runtime/context.h"
#include "runtime/debug_dumps.h"
#include "runtime/errors.h"
#include "runtime/file_objects.h"
#include "runtime/files.h"
#include "runtime/output.h"
#include "runtime/page_finish.h"
#include "runtime/table_text.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

constexpr size_t kAreaCap = 256;

bool Within(const char* p, const char* a, const char* b) {
  auto u = [](const char* x) { return reinterpret_cast<uintptr_t>(x); };
  return p && a && u(a) <= u(p) && u(p) <= u(b);
}

Span Env(const char* name) { return SpanOfC(std::getenv(name)); }

// Column 12: the current verb, then the first statement of every call frame,
// innermost first (the base frame, which holds the page, is left out).
std::string StackColumn() {
  InterpState& in = g_ctx->interp;
  OutputSink* sink = PushSink(20000);
  if (in.verb_start && in.verb_end && in.verb_end >= in.verb_start) {
    EmitRaw("&node=");
    Urlize(MaskCredentials(SpanOf(in.verb_start, in.verb_end)));
  }
  for (int i = in.frame_top; i >= 1; --i) {
    EmitRaw("&node=");
    Urlize(FrameStatement(in.frames[i]));
  }
  return PopSink(sink);
}

// Column 13: the request's URL as the server gave it.
std::string UrlColumn() {
  std::string url(Env("SERVER_NAME"));
  if (g_ctx->paths.script_base_name) url += Env("SCRIPT_NAME");
  url += Env("PATH_INFO");
  if (const char* query = std::getenv("QUERY_STRING")) {
    url += '?';
    url += query;
  }
  return url;
}

// Column 16: the caller's text, then the wait and memory notes, "\r\n" apart.
std::string ExtraColumn(Span extra) {
  if (!IsNone(extra)) AppendVar("err_extra", extra, "\r\n");
  for (const char* note : {"xb-openwait", "xb-allocwait", "xb-memory"}) {
    Span value = GetVar(note);
    if (!IsNone(value)) {
      std::string copy(value);
      AppendVar("err_extra", copy, "\r\n");
    }
  }
  std::string text(GetVar("err_extra"));
  UnsetVar("err_extra");
  return text;
}

}  // namespace

std::string LogText(Span text) {
  std::string masked = MaskCredentials(text);
  // The table quoting's hex form, for a byte below 32 or unbalanced
  // brackets; blanks and quotes alone never force it.
  return NeedQuoteChar(masked, 'l') == 'H' ? HhEncodeToString(masked, '@') : masked;
}

void LogWriteText(FILE* stream, Span text) {
  if (!IsNone(text) && !text.empty()) {
    std::string value = LogText(text);
    std::fwrite(value.data(), 1, value.size(), stream);
  }
  std::fputc('\t', stream);
}

void LogWriteInt(FILE* stream, int64_t value) { std::fprintf(stream, "%lld\t", static_cast<long long>(value)); }

void LogWriteArea(FILE* stream, const char* start, const char* end, const char* pos) {
  if (!start) {
    std::fputs("\t\t\t", stream);
    return;
  }
  const char* from = start;
  const char* limit = nullptr;
  FileObject* owner = FileObjectAt(start);
  if (owner && owner->has_text) {
    const char* base = owner->text.data();
    limit = base + owner->text.size();
    LogWriteText(stream, owner->name);
    if (Within(pos, base, limit)) {
      LogWriteInt(stream, pos - base);
      from = pos;
    } else {
      std::fputc('\t', stream);
      from = base;
    }
  } else {
    std::fputs("\t\t", stream);
    // Without an end the start's own text runs to its NUL; only the shown
    // window is read.
    limit = end && reinterpret_cast<uintptr_t>(end) >= reinterpret_cast<uintptr_t>(start)
                ? end
                : start + strnlen(start, kAreaCap + 1024);
  }
  const char* to = Within(end, from, limit) ? end : limit;
  LogWriteText(stream, ShownPrefix(SpanOf(from, to), kAreaCap));
}

void LogError(int code, Span extra) {
  RequestContext& c = *g_ctx;
  int err = errno;
  const InterpState& in = c.interp;
  const char* scan_start = in.scan_start;
  const char* scan_end = in.scan_end;
  const char* scan_pos = in.scan_pos;
  const char* clause_start = in.clause_start;
  const char* clause_end = in.clause_end;
  // The counter bump below records its own file; the row and the error page
  // name the file that failed.
  const std::optional<std::string> last_open = c.files.last_open_file;
  ++c.errors.error_rows;

  // A "logfile" that came from form input does not choose where the engine writes.
  Span configured = GetTrustedVar("logfile");
  std::optional<std::string> path =
      IsNone(configured) ? PathJoinNew(c.site.global_dir, "data/logs", "errlog.tab") : std::string(configured);
  // From the open to the close: no signal leaves half a row.
  TerminationSignalsScope hold;
  FILE* log = path ? OpenDataFile(path->c_str(), true, true) : nullptr;
  if (!log) {
    c.files.last_open_file = last_open;
    return;
  }
  // The row is made in memory and appended in one checked write; a write
  // that fails is cut off again, so the log never holds half a row.
  char* made = nullptr;
  size_t made_size = 0;
  FILE* row = open_memstream(&made, &made_size);
  if (!row) {
    CloseDataFile(log, true);
    c.files.last_open_file = last_open;
    return;
  }
  struct stat st;
  off_t old_size = fstat(fileno(log), &st) == 0 ? st.st_size : -1;
  if (old_size == 0) std::fputs(kErrorLogHeader, row);
  std::fputc('\n', row);

  std::optional<std::string> number;
  if (std::optional<std::string> counter = PathJoinNew(c.site.global_dir, "data/logs", "errlog.num"))
    number = BumpCounterFile(*counter, true);
  c.files.last_open_file = last_open;
  std::string id = std::to_string(c.dates.reference_time) + "-" + (number ? *number : "0");
  SetVar("err_id", id);
  LogWriteText(row, id);

  LogWriteInt(row, code);
  LogWriteInt(row, err);
  LogWriteText(row, c.paths.form_name);
  LogWriteArea(row, scan_start, scan_end, scan_pos);
  LogWriteArea(row, clause_start, clause_end, clause_start);
  LogWriteText(row, last_open ? Span(*last_open) : kNone);
  LogWriteText(row, StackColumn());
  LogWriteText(row, UrlColumn());
  LogWriteText(row, Env("HTTP_REFERER"));
  Span cart = GetVar("x-cache-cart");
  if (IsNone(cart)) cart = GetVar("cart");
  LogWriteText(row, std::string(cart));
  LogWriteText(row, ExtraColumn(extra));
  LogWriteText(row, Env("HTTP_USER_AGENT"));
  LogWriteText(row, Env("REMOTE_ADDR"));
  bool made_ok = std::fclose(row) == 0;
  int fd = fileno(log);
  if (!made_ok || !FileAppendAll(fd, Span(made, made_size))) {
    int write_err = errno;
    if (old_size >= 0) FileTruncate(fd, old_size);
    std::fprintf(stderr, "vellcgi: a row of the error log %s could not be written: %s\n", path->c_str(),
                 std::strerror(made_ok ? write_err : ENOMEM));
  }
  std::free(made);
  CloseDataFile(log, true);
  c.files.last_open_file = last_open;

  if (c.errors.error_depth == 0 && c.errors.error_rows >= 10) ErrorExit(704);
}
