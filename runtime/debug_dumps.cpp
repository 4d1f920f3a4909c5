// The debug dumps of the error and information pages: the "For reference"
// list, the environment and the raw page. Everything they show is HTML-escaped
// and has the passwords of "scheme://user:password@" logins masked.
#include "runtime/debug_dumps.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "engine/tag_state.h"
#include "runtime/codecs.h"
#include "runtime/context.h"
#include "runtime/definitions.h"
#include "runtime/engine_calls.h"
#include "runtime/file_objects.h"
#include "runtime/output.h"
#include "runtime/page_finish.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"

// Turns the state of a running request into text by two routes. The reference list and the raw
// page go straight to standard output through WriteStdout, while the environment, stacks, tag
// sets, file objects and status line go to the current output sink. DumpRawPage joins the routes
// by collecting the environment in a sink of its own and writing the result out. Where a text gets
// both filters, masking comes first, because it looks for raw quotes, blanks and angle brackets to
// find where a login ends. The request's state is read through g_ctx, which PrintReference,
// DumpRawPage and the stack, tag and file dumps need to be set.
extern char** environ;

namespace {

// Bytes that end a login inside a longer text (a statement, a page). Few on
// purpose: a password may hold almost any byte, and hiding too much is harmless.
bool EndsLogin(char c) { return IsBlank(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`'; }

// The schemes of SQL sources (the scheme ends the text before "://").
bool IsSqlScheme(Span before) {
  for (const char* scheme : {"mysql", "odbc", "msql", "oracle", "mssql"}) {
    size_t n = std::strlen(scheme);
    // The byte before the scheme must not be a letter, so "jdbc:mysql" counts as an SQL source but
    // "notmysql" does not.
    if (before.size() >= n && EqualsNoCase(before.substr(before.size() - n), scheme) &&
        (before.size() == n || !IsAsciiAlpha(before[before.size() - n - 1])))
      return true;
  }
  return false;
}

std::string WorkingDir() {
  char buf[4096];
  // A failed getcwd, for example on a path longer than the buffer, yields "." so that the
  // reference line still has a value.
  if (!getcwd(buf, sizeof buf)) return std::string(".");
  std::string dir(buf);
  for (char& ch : dir)
    if (ch == '\\') ch = '/';
  return dir;
}

// A directory of the site; an empty one has not been set.
Span DirOrNone(const std::string& dir) { return dir.empty() ? kNone : Span(dir); }

std::string UserName(uid_t uid) {
  struct passwd pw, *found = nullptr;
  char buf[4096];
  // getpwuid_r returns 0 with a null result when the id has no entry, so both are tested. The name
  // points into buf and is copied into the returned string before buf goes away.
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name) return found->pw_name;
  // The cast prints large ids as negative numbers: a 32-bit id of 4294967294 shows as -2.
  return std::to_string(static_cast<int>(uid));
}

std::string GroupName(gid_t gid) {
  struct group gr, *found = nullptr;
  char buf[4096];
  // As in UserName, a missing entry, or one too big for buf, falls back to the number.
  if (getgrgid_r(gid, &gr, buf, sizeof buf, &found) == 0 && found && found->gr_name) return found->gr_name;
  return std::to_string(static_cast<int>(gid));
}

// The end of the first token at p, looking no further than `limit`; never
// fails (an unclosed group runs to the limit).
const char* FirstTokenEnd(const char* p, const char* limit) {
  if (p >= limit) return p;
  char open = *p, close = 0;
  switch (open) {
    case '{': close = '}'; break;
    case '[': close = ']'; break;
    case '(': close = ')'; break;
    case '"': close = '"'; break;
    default: break;
  }
  if (close) {
    int depth = 0;
    for (const char* q = p; q < limit; ++q) {
      // A quote closes at the next quote after the first byte and does not nest. Brackets count
      // only their own kind: in "{a{b}} c" the depth goes 1, 2, 1, 0 and the token ends after the
      // second '}'.
      if (*q == close && (open == '"' ? q > p : --depth == 0)) return q + 1;
      if (*q == open && open != '"') ++depth;
    }
    return limit;
  }
  // A plain word stops before its terminator, so a text that begins with a blank or a terminator
  // gives an empty token.
  const char* q = p;
  while (q < limit && !IsBlank(*q) && !(CharClass(*q) & kClsWordTerminator)) ++q;
  return q;
}

}  // namespace

// Apply this once per text, since a second pass would turn "&lt;" into "&amp;lt;". A single quote
// passes through unchanged.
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

// Copies the text in pieces: `from` is the first byte not yet copied, and it stays 0 until a
// password has been replaced.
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
    // The loop step adds 3, so the next search begins exactly at `from`, behind the hidden
    // password.
    k = from - 3;
  }
  if (from == 0) return std::string(text);
  out.append(text.data() + from, text.size() - from);
  return out;
}

void EmitShown(Span text) { EmitRaw(HtmlEscape(MaskCredentials(text))); }

std::string ShownPrefix(Span text, size_t cap) {
  // For a cap of 256 up to 1280 bytes are masked, so a login that straddles the cap is normally
  // seen up to its '@'. The cut_off argument covers one that runs past the window.
  size_t window = std::min(text.size(), cap + 1024);
  std::string shown = MaskCredentials(text.substr(0, window), window < text.size());
  if (shown.size() > cap) shown.resize(cap);
  return shown;
}

std::string FrameStatement(const CallFrame& frame) {
  if (!frame.start || !frame.end || frame.end < frame.start) return std::string();
  const char* stop = TokenEnd(frame.start, frame.end);
  // A scan that fails or lands outside the frame falls back to the frame's whole text.
  if (!stop || stop < frame.start || stop > frame.end) stop = frame.end;
  return ShownPrefix(SpanOf(frame.start, stop), 256);
}

void WriteStdout(Span text) {
  // Nothing may follow a file that was sent as the whole reply.
  if (g_ctx && g_ctx->response.reply_complete) return;
  if (text.empty()) return;
  // Comes after the early returns, so a call that writes nothing does not hold the signals.
  HoldTerminationSignals();
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// The label is written as it stands because it carries markup such as "<li>". An empty value is
// not the same as none: it prints the label and a blank, without "(null)".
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

// The four full names must match in exact case; the name parts match anywhere, so
// "db_password_file" is secret too.
bool EnvironmentNameIsSecret(Span name) {
  for (Span exact : {Span("VELL_DEFAULT_KEY"), Span("VELL_EE_MARKER"), Span("HTTP_AUTHORIZATION"),
                     Span("HTTP_PROXY_AUTHORIZATION")})
    if (name == exact) return true;
  for (Span part : {Span("PASSWORD"), Span("PASSWD"), Span("SECRET"), Span("TOKEN"), Span("PVT")})
    if (ContainsNoCase(name, part)) return true;
  return EndsWithNoCaseSv(name, "_KEY");
}

void DumpEnvironment() {
  if (!g_ctx || !g_ctx->envp_ref || !environ) return;
  for (char** env = environ; *env; ++env) {
    Span entry = SpanOfC(*env);
    size_t eq = entry.find('=');
    // An entry without '=' has no name to judge and takes the ordinary masked route.
    if (eq != Span::npos && EnvironmentNameIsSecret(entry.substr(0, eq))) {
      EmitRaw(HtmlEscape(entry.substr(0, eq + 1)));
      EmitRaw("***");
    } else {
      EmitShown(entry);
    }
    EmitRaw("\r\n");
  }
}

void DumpRawPage() {
  // The page text and the environment go out escaped and once only, so the
  // dump never leaves text behind in a sink that the error page shows again.
  OutputState& o = g_ctx->out;
  // Must run before page_end is read below, as the length of the page is taken from it.
  SyncPageEnd();
  WriteStdout("<xmp>");
  if (o.page_start && o.page_end > o.page_start)
    WriteStdout(HtmlEscape(MaskCredentials(Span(o.page_start, static_cast<size_t>(o.page_end - o.page_start)))));
  // DumpEnvironment writes to the current sink, so a temporary one catches its text for standard
  // output and leaves the page's own sink untouched.
  OutputSink* env = PushSink(4000);
  DumpEnvironment();  // already masked and escaped
  WriteStdout(PopSink(env));
  WriteStdout("</xmp>");
}

void DumpRuleObjects() {
  InterpState& in = g_ctx->interp;
  // An object without a tag or name still gives an empty packet and its blank, so the packets keep
  // matching the stack positions.
  for (int i = in.rule_object_top; i >= 1; --i) {
    const TagState* tag = in.rule_objects[i].tag;
    Span name = tag && tag->name && tag->name_end >= tag->name ? SpanOf(tag->name, tag->name_end) : Span("", 0);
    EmitHhEncoded(name, '@');
    EmitChar(' ');
  }
}

void DumpCallFrames() {
  InterpState& in = g_ctx->interp;
  for (int i = in.frame_top; i >= 1; --i) {
    const CallFrame& f = in.frames[i];
    Span text = f.start && f.end && f.end >= f.start ? SpanOf(f.start, f.end) : Span("", 0);
    // Masking has to happen before the encoding, which would hide the "://" from it.
    EmitHhEncoded(MaskCredentials(text), '@');
    EmitChar(' ');
  }
}

void DumpTagNameCallback(const DefinitionEntry& entry) {
  const char* key = entry.key;
  if (key) {
    const char* limit = key + 20;
    // The earlier of the two ends wins: a definition of 12 bytes is read to byte 12, a longer one
    // to byte 20. An unclosed group in the key therefore stops there as well.
    if (entry.value_end && entry.value_end >= key && entry.value_end < limit) limit = entry.value_end;
    EmitShown(SpanOf(key, FirstTokenEnd(key, limit)));
  }
  EmitChar(' ');
}

void DumpTagSets() {
  FileObjectState& o = g_ctx->objects;
  const std::pair<const char*, FileObject*> sets[] = {
      {"formtags ", o.formtags}, {"\r\nalltags ", o.alltags}, {"\r\nstatic_tags ", o.static_tags}};
  for (const auto& [heading, table] : sets) {
    EmitRaw(heading);
    // The names come in bucket order, not in the order of definition. A missing table leaves just
    // its heading.
    if (table && table->definitions) DefIndexWalk(table->definitions, DumpTagNameCallback);
  }
}

void DumpFileObjects() {
  constexpr size_t kNameColumns = 55;
  for (FileObject* r = g_ctx->objects.head; r; r = r->next) {
    // The name fills its 55 columns here; a field width the page left
    // pending is neither used nor used up.
    std::string name = MaskCredentials(r->name);
    // Cuts or pads after masking and before escaping, so that no entity is split and the 55 counts
    // bytes as the browser shows them.
    name.resize(kNameColumns, ' ');
    std::string line = "File: [" + HtmlEscape(name) + "]";
    line += r->has_text ? " " + std::to_string(r->text.size()) + " " : std::string(" 0 ");
    if (r->flags & kFoWritable) line += " lk";
    if (r->flags & kFoUnavailable) line += " ua";
    if (r->modified) line += " md";
    if (r->has_text) line += " b";
    if (r->stream) line += " o";
    if (r->is_virtual) line += " g";
    if (r->is_new) line += " nw";
    if (r->flags & kFoLocal) line += " lcl";
    line += "\r\n";
    EmitRaw(line);
  }
}

// Writes exactly three bytes and no NUL; the caller's buffer must already be terminated. Bits 5
// with "rwx" give "r-x".
void PermTriplet(char* out, unsigned bits, const char* letters) {
  out[0] = (bits & 4) ? letters[0] : '-';
  out[1] = (bits & 2) ? letters[1] : '-';
  out[2] = (bits & 1) ? letters[2] : '-';
}

void FileStatusLine(Span path) {
  const std::string user = UserName(geteuid());
  const std::string group = GroupName(getegid());
  struct stat st;
  std::string name = IsNone(path) ? std::string() : std::string(path);
  // A name with a NUL inside is refused because stat would see only the part before it. stat
  // follows symbolic links, so the line describes the target.
  bool known = !IsNone(path) && !name.empty() && name.find('\0') == std::string::npos && stat(name.c_str(), &st) == 0;
  if (!known) {
    EmitShown("uuuu--- " + user + " " + group + " unknown unknown ---------- 0 0");
    return;
  }
  const bool dir = S_ISDIR(st.st_mode);
  char word1[8] = {dir ? 'd' : 'f', 'u', 'u', 'u', '-', '-', '-', 0};
  // Access tests with the effective ids; nothing is opened or made.
  if (dir) {
    if (faccessat(AT_FDCWD, name.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
      word1[1] = 'r';
      word1[2] = 'w';
    } else {
      // errno must be read straight after the failed test. '-' means permission denied and '?'
      // another failure, such as a read-only file system; the letter before it stays 'u'.
      word1[2] = errno == EACCES ? '-' : '?';
    }
  } else if (faccessat(AT_FDCWD, name.c_str(), R_OK | W_OK, AT_EACCESS) == 0) {
    word1[1] = 'r';
    word1[2] = 'w';
  } else {
    // Reached only when the joint test fails, to find out which of the two rights is missing.
    word1[1] = faccessat(AT_FDCWD, name.c_str(), R_OK, AT_EACCESS) == 0 ? 'r' : '-';
    word1[2] = faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0 ? 'w' : '-';
  }
  const unsigned mode = static_cast<unsigned>(st.st_mode);
  // The set-user-id, set-group-id and sticky bits all show as 's'. A readable and writable file of
  // mode 04755 gets "frwus--" here and "-rwxr-xr-x" in word6.
  PermTriplet(word1 + 4, (mode >> 9) & 7, "sss");
  char word6[11] = {dir ? 'd' : '-', 0};
  PermTriplet(word6 + 1, (mode >> 6) & 7, "rwx");
  PermTriplet(word6 + 4, (mode >> 3) & 7, "rwx");
  PermTriplet(word6 + 7, mode & 7, "rwx");
  word6[10] = 0;
  // The time is printed as seconds since the epoch, followed by the size in bytes.
  std::string line = std::string(word1) + " " + user + " " + group + " " + UserName(st.st_uid) + " " +
                     GroupName(st.st_gid) + " " + word6 + " " + std::to_string(static_cast<long long>(st.st_mtime)) +
                     " " + std::to_string(static_cast<long long>(st.st_size));
  EmitShown(line);
}
