// CGI input and form decoding: the query string and the POST body become
// form variables, SERVER_NAME and the script name are required, the map file
// is read, and the page's URL path is found and trimmed. Also the decoders of
// URL-encoded pairs and multipart bodies, and the pair walker.
#include "runtime/cgi_input.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "runtime/codecs.h"
#include "runtime/context.h"
#include "runtime/driver.h"
#include "runtime/engine_calls.h"
#include "runtime/errors.h"
#include "runtime/mapfile.h"
#include "runtime/output.h"
#include "runtime/paths.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

// Standard input is read once per process: a restarted request finds no body.
bool g_stdin_consumed = false;

// The one place where the CGI checks end the request with an information page.
[[noreturn]] void InfoPage(int code) { InfoPageExit(code); }

const char* EnvOrNull(const char* name) { return std::getenv(name); }

bool HasText(const char* text) { return text && *text; }

// Turns '\' into '/' in an environment variable's value. The environment's
// own text is never edited: a changed copy is put back with setenv.
std::string ForwardSlashEnv(const char* name, const char* value) {
  std::string text(value);
  if (text.find('\\') == std::string::npos) return text;
  FwdSlash(text);
  setenv(name, text.c_str(), 1);
  return text;
}

bool EndsWithDotY(Span name) {
  return name.size() >= 2 && name[name.size() - 2] == '.' && (name.back() == 'y' || name.back() == 'Y');
}

// The variable a button looks up: the name without a trailing ".x" (any
// case) and with its second character replaced by '$'.
std::string ButtonVarName(Span name) {
  std::string var(name);
  if (var.size() >= 2 && var[var.size() - 2] == '.' && (var.back() == 'x' || var.back() == 'X'))
    var.resize(var.size() - 2);
  if (var.size() >= 2) var[1] = '$';
  return var;
}

bool BeginsDollar(Span name) { return name.size() >= 2 && name[0] == '.' && name[1] == '$'; }
bool BeginsButton(Span name) { return name.size() >= 2 && name[0] == '.' && name[1] == '.'; }

// What a decoding run does with each pair.
enum class PairMode {
  kStore,  // store as variables (UrlToLocal)
  kEmit,   // write as URL pairs (UrlToLocal with re-emit)
  kWalk,   // set "i_name"/"i_value" and run a statement (EachPair)
};

struct PairRun {
  PairMode mode;
  const std::function<void()>* body = nullptr;  // kWalk: run per pair (may be empty)
  uint8_t raw = 0;  // kWalk: raw mode at entry
};

void DecodePairs(Span text, const PairRun& run);

// A walk stops on a pending return or loop break; "continue" (-1) only
// ends the body's current run.
bool WalkStopped() { return g_ctx->return_count != 0 || g_ctx->break_count > 0; }

// A nested decoding run of an expanded button or default; expansions
// beyond the depth limit are ignored.
bool Expand(Span query, const PairRun& run) {
  RequestContext& c = *g_ctx;
  if (c.input.expand_depth >= kMaxExpandDepth) return false;
  ++c.input.expand_depth;
  if (run.mode == PairMode::kWalk) {
    DecodePairs(query, run);  // part of the same walk
  } else {
    UrlToLocal(query, run.mode == PairMode::kEmit);
  }
  --c.input.expand_depth;
  return true;
}

void HandlePair(Span name, Span value, const PairRun& run) {
  switch (run.mode) {
    case PairMode::kStore:
      if (IsNone(value))
        UnsetVar(name);
      else
        SetVarFromInput(name, value);
      break;
    case PairMode::kEmit:
      if (!BeginsDollar(name) && !BeginsButton(name)) EmitUrlPair(name, value);
      break;
    case PairMode::kWalk:
      SetVarResetModes("i_name", name);
      if (run.raw)
        SetVar("i_value", value);
      else
        SetVarFromInput("i_value", value);
      if (*run.body) {
        g_ctx->break_count = 0;
        g_ctx->raw_mode = run.raw;
        (*run.body)();
      }
      break;
  }
}

// The shared decoder of UrlToLocal and EachPair. It decodes a copy of the
// text in place; only raw '&' and '=' bytes separate pairs and names.
void DecodePairs(Span text, const PairRun& run) {
  RequestContext& c = *g_ctx;
  const bool walk = run.mode == PairMode::kWalk;
  std::string buf(text);
  const size_t n = buf.size();
  size_t r = 0;
  if (r < n && buf[r] == '&') ++r;
  if (r >= n) return;
  c.input.input_depth += 1;
  const uint8_t transfer = c.transfer;

  size_t w = r;  // write position; never beyond r, so decoded bytes stay put
  size_t name_start = w;
  size_t name_end = std::string::npos;
  size_t value_start = std::string::npos;
  bool skip = false, dollar = false, button = false, stopped = false;
  Span previous;  // the previous pair's name, inside buf before w

  auto end_pair = [&]() {
    size_t ne = name_end == std::string::npos ? w : name_end;
    Span name(buf.data() + name_start, ne - name_start);
    Span value = value_start == std::string::npos ? kNone : Span(buf.data() + value_start, w - value_start);
    if (!skip && !name.empty()) {
      c.transfer = transfer;
      HandlePair(name, value, run);
    }
    previous = name;
    skip = false;
  };

  // At each raw '=' the name so far is examined again.
  auto examine_name = [&]() {
    Span name(buf.data() + name_start, w - name_start);
    if (BeginsDollar(name)) {
      dollar = true;
    } else if (BeginsButton(name)) {
      if (EndsWithDotY(name)) return;
      Span stored = GetVar(ButtonVarName(name));
      if (IsNone(stored)) return;
      std::string query = DecodeMarkedValue(stored);
      c.transfer = transfer;
      if (Expand(query, run)) button = true;
    } else if (name.size() > 4 && name.starts_with("bx0.")) {
      // A checkbox default: dropped when its box was sent just before it.
      if (!IsNone(previous) && SpanEquals(previous, name.substr(4)))
        skip = true;
      else
        name_start += 4;
    } else if (!walk && name.size() >= 2 && name[0] == '.' && name[1] == '@') {
      skip = true;
    }
  };

  while (r < n) {
    const char ch = buf[r];
    if (ch == '&') {
      end_pair();
      buf[w++] = '&';
      ++r;
      name_start = w;
      name_end = value_start = std::string::npos;
    } else if (ch == '+') {
      buf[w++] = ' ';
      ++r;
    } else if (ch == '=') {
      name_end = w;
      examine_name();
      buf[w++] = '=';
      ++r;
      value_start = w;
    } else if (ch == '%' && r + 2 < n) {
      buf[w++] = HexPairValue(buf[r + 1], buf[r + 2]);
      r += 3;
    } else {
      buf[w++] = ch;
      ++r;
    }
    if (walk && WalkStopped()) {
      stopped = true;
      break;
    }
  }
  if (!stopped) end_pair();

  // The default button: at the outermost level, when a ".$" name came but
  // no button ran, the variable named by ".$default" supplies the query.
  if (!stopped && c.input.input_depth == 1 && dollar && !button && (!walk || !WalkStopped())) {
    Span target = GetVar(".$default");
    if (!IsNone(target)) {
      Span stored = GetVar(std::string(target));
      if (!IsNone(stored)) {
        if (std::optional<std::string> query = ButtonValueToQuery(stored)) {
          c.transfer = transfer;
          Expand(*query, run);
        }
      }
    }
  }

  c.input.input_depth -= 1;
  if (!walk) c.transfer = 0;
}

// One attribute of a part's header text, as the element navigation reads
// attributes: blank-separated names, "name=value" with the value a quoted
// string, a bracket group or a word. Returns whether the attribute is
// present; `value` is its text without enclosing quotes or brackets, none
// when empty. A bare name has the value "y". Bounded by the header text.
bool HeaderAttribute(Span header, Span wanted, std::optional<std::string>& value) {
  value.reset();
  const char* p = header.data();
  const char* end = SpanEnd(header);
  while (p < end) {
    while (p < end && IsBlank(*p)) ++p;
    if (p >= end) break;
    const char* name_start = p;
    while (p < end && !IsBlank(*p) && *p != '=') ++p;
    Span name(name_start, static_cast<size_t>(p - name_start));
    const char* q = p;
    while (q < end && IsBlank(*q)) ++q;
    bool has_eq = q < end && *q == '=';
    Span found;
    bool bare = !has_eq;
    if (has_eq) {
      p = q + 1;
      if (p < end && !IsBlank(*p) && *p != '&') {
        const char* v = p;
        char open = *p;
        char close = open == '"' ? '"' : open == '[' ? ']' : open == '{' ? '}' : open == '(' ? ')' : 0;
        if (close == '"') {
          ++p;
          while (p < end && *p != '"') ++p;
          if (p < end) ++p;
        } else if (close) {
          int depth = 0;
          for (; p < end; ++p) {
            if (*p == open) ++depth;
            if (*p == close && --depth == 0) {
              ++p;
              break;
            }
          }
        } else {
          while (p < end && !IsBlank(*p) && !(*p == ';' && (p + 1 >= end || IsBlank(p[1])))) ++p;
        }
        found = Span(v, static_cast<size_t>(p - v));
        // One enclosing pair that spans the whole value is removed.
        if (close && found.size() >= 2 && found.back() == close) found = found.substr(1, found.size() - 2);
      }
    }
    if (!name.empty() && EqualsNoCase(name, wanted)) {
      if (bare)
        value = std::string("y");
      else if (!IsNone(found) && !found.empty())
        value = std::string(found);
      return true;
    }
    if (p == name_start) ++p;
  }
  return false;
}

}  // namespace

void UrlToLocal(Span text, bool reemit) {
  if (IsNone(text)) return;
  if (text.size() >= 3 && text[0] == '-' && text[1] == '-') {
    // The multipart decoder reads its body in place: give it a copy, as the
    // text may be a variable's value that the fields replace.
    std::string body(text);
    MultiToLocal(body, reemit);
    return;
  }
  DecodePairs(text, PairRun{reemit ? PairMode::kEmit : PairMode::kStore, nullptr, 0});
}

void EachPair(Span text, const std::function<void()>& body) {
  if (IsNone(text) || text.empty()) return;
  DecodePairs(text, PairRun{PairMode::kWalk, &body, g_ctx->raw_mode});
}

std::optional<std::string> PopNvp(Span text) {
  if (IsNone(text) || text.empty() || text.starts_with("&&")) return std::nullopt;
  size_t split = text.find("&&");
  std::string rest = split == Span::npos ? std::string() : std::string(text.substr(split + 1));
  UrlToLocal(split == Span::npos ? text : text.substr(0, split), false);
  return rest;
}

void StoreMultipartField(Span name, Span value) {
  if (!BeginsButton(name)) {
    SetVarFromInput(name, value);
    return;
  }
  // A button is not stored itself: it expands the query its variable holds.
  if (EndsWithDotY(name)) return;
  Span stored = GetVar(ButtonVarName(name));
  if (IsNone(stored)) return;
  std::string query = DecodeMarkedValue(stored);
  Expand(query, PairRun{PairMode::kStore, nullptr, 0});
}

void MultiToLocal(Span body, bool reemit) {
  const char* end = SpanEnd(body);
  // The boundary is the body's first line, from its first byte above 32 to
  // the first byte below 32. An empty boundary decodes nothing.
  const char* b = body.data();
  while (b < end && Byte(*b) <= 32) ++b;
  const char* be = b;
  while (be < end && Byte(*be) >= 32) ++be;
  const Span boundary(b, static_cast<size_t>(be - b));
  if (boundary.empty()) return;

  const char* pos = be;
  for (;;) {
    const char* head = pos;
    while (head < end && Byte(*head) <= 32) ++head;
    if (head >= end) break;
    // The content follows the first "\n\r\n" or "\n\n" (searched up to two
    // bytes before the body's end; without one it starts there).
    const char* content = head > end - 2 ? head : end - 2;
    for (const char* q = head; q + 2 < end; ++q) {
      if (*q != '\n') continue;
      if (q[1] == '\n') {
        content = q + 2;
        break;
      }
      if (q[1] == '\r' && q[2] == '\n') {
        content = q + 3;
        break;
      }
    }
    const char* next = FindText(boundary, Span(content, static_cast<size_t>(end - content)));
    const char* content_end = end;
    if (next) {
      content_end = next;
      if (content_end > content && content_end[-1] == '\n') --content_end;
      if (content_end > content && content_end[-1] == '\r') --content_end;
    }
    const Span header(head, static_cast<size_t>(content - head));
    const Span value(content, static_cast<size_t>(content_end - content));

    std::optional<std::string> name, file_name;
    HeaderAttribute(header, "name", name);
    if (name) {
      std::optional<std::string> attr;
      if (HeaderAttribute(header, "filename", attr)) {
        file_name = attr;
        if (!file_name) {
          Span preset = GetVar(*name + "_filename_pr");
          if (!IsNone(preset)) file_name = std::string(preset);
        }
        Span file_span = file_name ? Span(*file_name) : kNone;
        if (reemit) EmitUrlPair(*name + "_filename", file_span);
        SetVarFromInput(*name + "_filename", file_span);
      }
      if (file_name && !file_name->empty()) {
        // File contents are stored as they are (no trimming, no decoding),
        // with the marks of the form input they are.
        if (reemit && IsNone(GetVar("MultiNoCache"))) EmitUrlPair(*name, value);
        SetVar(*name, value);
      } else {
        if (reemit) EmitUrlPair(*name, value);
        StoreMultipartField(*name, value);
      }
    }
    if (!next) break;
    const char* after = next + boundary.size();
    if (end - after >= 2 && after[0] == '-' && after[1] == '-') break;
    pos = after;
  }
}

std::string MultipartToQuery(Span body) {
  OutputSink* sink = PushSink(body.size() + 120);
  MultiToLocal(body, true);
  return PopSink(sink);
}

void ReadPostBody() {
  RequestContext& c = *g_ctx;
  InputState& in = c.input;
  if (IsVarSet("noposts") && GetVar("noposts") != Span("l") &&
      c.path_info.find("hftp.vl") == std::string::npos)
    return;
  if (g_stdin_consumed || std::feof(stdin)) return;
  int64_t length = ContentLength();
  if (length <= 0) return;
  if (static_cast<uint64_t>(length) >= SIZE_MAX) return;  // a size that cannot be represented: no body
  g_stdin_consumed = true;
  // The buffer grows with the bytes that actually arrive, so a length the
  // client only claims costs no memory.
  const size_t want = static_cast<size_t>(length);
  std::string body;
  constexpr size_t kChunk = 1 << 16;
  while (body.size() < want) {
    size_t chunk = std::min(kChunk, want - body.size());
    size_t old = body.size();
    body.resize(old + chunk);
    size_t got = std::fread(body.data() + old, 1, chunk, stdin);
    body.resize(old + got);
    if (got < chunk) break;
  }
  in.post_body = std::move(body);
  in.has_post_body = true;
}

void ForgetStandardInputRead() { g_stdin_consumed = false; }

void GetPathInfo() {
  RequestContext& c = *g_ctx;
  PathState& ps = c.paths;
  // A page path from "X_PATH_INFO" is honoured only when the site set it;
  // the request cannot choose its page this way. Its pieces go through the
  // driver's page-path checks like any other.
  Span x_path = GetTrustedVar("X_PATH_INFO");
  if (!IsNone(x_path)) {
    ps.page_url_path = std::string(x_path);
    ps.path_translated.clear();
  } else {
    const char* script = EnvOrNull("SCRIPT_NAME");
    const char* name_var = HasText(script) ? "SCRIPT_NAME" : "PATH_INFO";
    const char* name_text = HasText(script) ? script : EnvOrNull("PATH_INFO");
    if (!HasText(name_text)) InfoPage(28);
    std::string name = ForwardSlashEnv(name_var, name_text);
    if (!HasText(script)) c.path_info = name;

    const char* translated = EnvOrNull("PATH_TRANSLATED");
    if (HasText(translated)) {
      ps.path_translated = ForwardSlashEnv("PATH_TRANSLATED", translated);
    } else {
      ps.path_translated = CurrentDir();
      setenv("PATH_TRANSLATED", ps.path_translated.c_str(), 1);
    }
    if (ps.path_translated.ends_with(name)) {
      ps.page_url_path = name;
    } else {
      if (c.path_info.empty()) InfoPage(28);
      ps.page_url_path = c.path_info;
    }
  }
  ps.request_path = ps.page_url_path;
}

void ReadCgiInput() {
  RequestContext& c = *g_ctx;
  InputState& in = c.input;

  // The form's enciphered values are verified under the site's own key.
  ReadSiteKey();

  const char* query = EnvOrNull("QUERY_STRING");
  if (HasText(query)) {
    in.query = query;
    in.has_query = true;
    c.input_mode = 1;
    UrlToLocal(in.query, false);
    c.input_mode = 0;
  }

  ReadPostBody();
  if (in.has_post_body && !IsVarSet("noposts")) {
    const char* type = EnvOrNull("CONTENT_TYPE");
    Span content_type = type ? Span(type) : Span("");
    const char* method = EnvOrNull("REQUEST_METHOD");
    if (content_type.find("urlencoded") != Span::npos) {
      c.input_mode = 1;
      UrlToLocal(in.post_body, false);
      c.input_mode = 0;
    } else if (content_type.find("multipart") != Span::npos) {
      c.input_mode = 1;
      std::string rebuilt = MultipartToQuery(in.post_body);
      c.input_mode = 0;
      in.post_body = std::move(rebuilt);
    } else if (method && EqualsNoCase(method, "PUT")) {
      SetVar("UPLOAD_CONTENT", in.post_body);
      SetVar("BROWSER_UPLOAD", "y");
    }
  }

  const char* server = EnvOrNull("SERVER_NAME");
  if (!HasText(server)) InfoPage(26);
  in.server_name = server;
  c.site.domain = server;

  ReadMapFile();

  if (!c.site.script_name) {
    const char* script = EnvOrNull("SCRIPT_NAME");
    if (!script) InfoPage(27);
    c.site.script_name = script;
  }

  GetPathInfo();

  TrimRequestPath(c.paths.request_path);
}

void TrimRequestPath(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t dn = path.find("/dn/");
  if (dn != std::string::npos) path.resize(dn);
  // A last component after a run of slashes is dropped with the run.
  size_t last = path.rfind('/');
  if (last != std::string::npos && last > 0 && path[last - 1] == '/') {
    size_t run = last;
    while (run > 0 && path[run - 1] == '/') --run;
    path.resize(run);
  }
  size_t hash = path.rfind('#');
  if (hash != std::string::npos) path.resize(hash);
}
