// The debug dumps of the error and information pages: the "For reference"
// list, the environment and the raw page. Everything they show is HTML-escaped
// and has the passwords of "scheme://user:password@" logins masked.
#include "runtime/debug_dumps.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "runtime/context.h"
#include "runtime/engine_calls.h"
#include "runtime/output.h"
#include "runtime/page_finish.h"
#include "runtime/variables.h"

namespace {

// Bytes that end a login inside a longer text (a statement, a page). Few on
// purpose: a password may hold almost any byte, and hiding too much is harmless.
bool EndsLogin(char c) { return IsBlank(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`'; }

// The schemes of SQL sources (the scheme ends the text before "://").
bool IsSqlScheme(Span before) {
  for (const char* scheme : {"mysql", "odbc", "msql", "oracle", "mssql"}) {
    size_t n = std::strlen(scheme);
    if (before.size() >= n && EqualsNoCase(before.substr(before.size() - n), scheme) &&
        (before.size() == n || !IsAsciiAlpha(before[before.size() - n - 1])))
      return true;
  }
  return false;
}

std::string WorkingDir() {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return std::string(".");
  std::string dir(buf);
  for (char& ch : dir)
    if (ch == '\\') ch = '/';
  return dir;
}

// A directory of the site; an empty one has not been set.
Span DirOrNone(const std::string& dir) { return dir.empty() ? kNone : Span(dir); }

}  // namespace

std::string HtmlEscape(Span text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string MaskCredentials(Span text, bool cut_off) {
  std::string out;
  size_t from = 0;
  for (size_t k = text.find("://"); k != Span::npos; k = text.find("://", k + 3)) {
    size_t a = k + 3, e = a;
    while (e < text.size() && !EndsLogin(text[e])) ++e;
    Span login = text.substr(a, e - a);
    size_t at = login.rfind('@');
    size_t colon = login.find(':');
    // A text cut off inside the login may lack its '@': hide what follows ':'.
    size_t hide_end = at != Span::npos ? at : (cut_off && e == text.size() ? login.size() : Span::npos);
    // An SQL source may name a login without a host: "mysql://user:password/db".
    if (at == Span::npos && IsSqlScheme(text.substr(0, k))) {
      size_t slash = login.find('/');
      if (slash != Span::npos && colon < slash) hide_end = slash;
    }
    if (colon == Span::npos || hide_end == Span::npos || colon >= hide_end || colon + 1 == hide_end) continue;
    out.append(text.data() + from, a + colon + 1 - from);
    out += "***";
    from = a + hide_end;
    k = from - 3;
  }
  if (from == 0) return std::string(text);
  out.append(text.data() + from, text.size() - from);
  return out;
}

std::string ShownPrefix(Span text, size_t cap) {
  size_t window = std::min(text.size(), cap + 1024);
  std::string shown = MaskCredentials(text.substr(0, window), window < text.size());
  if (shown.size() > cap) shown.resize(cap);
  return shown;
}

std::string FrameStatement(const CallFrame& frame) {
  if (!frame.start || !frame.end || frame.end < frame.start) return std::string();
  const char* stop = TokenEnd(frame.start, frame.end);
  if (!stop || stop < frame.start || stop > frame.end) stop = frame.end;
  return ShownPrefix(SpanOf(frame.start, stop), 256);
}

void WriteStdout(Span text) {
  // Nothing may follow a file that was sent as the whole reply.
  if (g_ctx && g_ctx->response.reply_complete) return;
  if (text.empty()) return;
  HoldTerminationSignals();
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void PrintRefLine(Span label, Span value) {
  if (IsNone(label)) return;
  WriteStdout(label);
  if (IsNone(value)) {
    WriteStdout(" (null)");
    return;
  }
  WriteStdout(" ");
  WriteStdout(HtmlEscape(MaskCredentials(value)));
}

void PrintReference() {
  RequestContext& c = *g_ctx;
  WriteStdout("<u>For reference</u><ul>");
  PrintRefLine("<li>Current dir:", WorkingDir());
  PrintRefLine("<li>Command dir:", DirOrNone(c.site.command_dir));
  PrintRefLine("<li>global dir:", DirOrNone(c.site.global_dir));
  PrintRefLine("<li>mirror dir:", DirOrNone(c.site.mirror_dir));
  PrintRefLine("<li>SERVER_SOFTWARE:", SpanOfC(std::getenv("SERVER_SOFTWARE")));
  PrintRefLine("<li>SERVER_NAME:", SpanOfC(std::getenv("SERVER_NAME")));
  PrintRefLine("<li>SCRIPT_NAME:", SpanOfC(std::getenv("SCRIPT_NAME")));
  PrintRefLine("<li>PATH_TRANSLATED:", SpanOfC(std::getenv("PATH_TRANSLATED")));
  PrintRefLine("<li>PATH_INFO:", c.path_info);
  PrintRefLine("<li>VELLMAP:", SpanOfC(std::getenv("VELLMAP")));
  PrintRefLine("<li>&vellroot:", GetVar("vellroot"));
  WriteStdout("\r\n<p>");
}

void DumpEnvironment() {
  char** env = g_ctx->envp_ref;
  if (!env) return;
  for (; *env; ++env) {
    EmitString(*env);
    EmitRaw("\r\n");
  }
}

void DumpRawPage() {
  // The page text and the environment go out escaped and once only, so the
  // dump never leaves text behind in a sink that the error page shows again.
  OutputState& o = g_ctx->out;
  SyncPageEnd();
  WriteStdout("<xmp>");
  if (o.page_start && o.page_end > o.page_start)
    WriteStdout(HtmlEscape(MaskCredentials(Span(o.page_start, static_cast<size_t>(o.page_end - o.page_start)))));
  OutputSink* env = PushSink(4000);
  DumpEnvironment();
  WriteStdout(HtmlEscape(MaskCredentials(PopSink(env))));
  WriteStdout("</xmp>");
}
