// Output and HTML verbs: fixed characters, the one-shot flags of the next
// output verb, the page and its output marks, HTML escaping, the response
// header values, markup runs and output straight to the client.
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/elements.h"
#include "engine/evaluate.h"
#include "engine/frames.h"
#include "engine/objects.h"
#include "engine/rules.h"
#include "engine/user_tags.h"
#include "engine/verbs/families.h"
#include "runtime/context.h"
#include "runtime/files.h"
#include "runtime/output.h"
#include "runtime/page_finish.h"
#include "runtime/paths.h"
#include "runtime/scanner.h"
#include "runtime/table_text.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

// --- Fixed characters ---

void VerbLf(const VerbCall&) { EmitSpan("\n"); }
// "cr" writes a line feed too: pages use it for a new line.
void VerbCr(const VerbCall&) { EmitSpan("\n"); }
void VerbRt(const VerbCall&) { EmitSpan("\r"); }
void VerbNl(const VerbCall&) { EmitSpan("\n"); }
void VerbCrlf(const VerbCall&) { EmitSpan("\r\n"); }
void VerbTab(const VerbCall&) { EmitSpan("\t"); }

// --- One-shot and request flags ---

void VerbSoft(const VerbCall&) { g_ctx->soft = 1; }
void VerbUserly(const VerbCall&) { g_ctx->userly = 1; }
void VerbPrintout(const VerbCall&) { g_ctx->printout = 1; }
void VerbFulltail(const VerbCall&) { g_ctx->full_tail = 1; }
void VerbNohead(const VerbCall&) { g_ctx->response.header_written = 1; }
void VerbBrowserNocache(const VerbCall&) { g_ctx->response.no_cache = 1; }
void VerbImbk(const VerbCall&) { g_ctx->tolerant_scan = 1; }
void VerbImbkOff(const VerbCall&) { g_ctx->tolerant_scan = 0; }

void VerbXmp(const VerbCall&) {
  int16_t& depth = g_ctx->out.literal_depth;
  if (depth < INT16_MAX) ++depth;
}

// --- The page and its output marks ---

void VerbClear(const VerbCall&) { ResetPageOutput(); }

void VerbClose(const VerbCall&) { PopOutputMark('c'); }

void VerbPagebuff(const VerbCall&) {
  Span so_far = PageTextSoFar();
  if (IsNone(so_far)) return;
  // A copy first: writing it grows the very buffer it lies in.
  const std::string copy(so_far);
  EmitSpan(copy);
}

// --- HTML escaping ---

namespace {

using Arg = std::optional<std::string>;

inline void EmitRun(const char* from, const char* to) {
  if (from < to) EmitRaw(SpanOf(from, to));
}

// Makes room in the current sink for about what an escaper will write, in
// one step: a large sink otherwise grows by a little at a time.
void ReserveOutput(size_t n) {
  const OutputState& o = *g_out;
  if (o.sink_cursor && static_cast<size_t>(o.sink_limit - o.sink_cursor) < n) GrowSink(n);
}

// Writes the text with some bytes replaced: `map` gives the replacement of
// a byte, or none to keep it. Unchanged runs go out in one piece.
template <typename Map>
void EmitReplaced(Span text, Map map) {
  ReserveOutput(text.size() + text.size() / 4);
  const char* p = text.data();
  const char* end = SpanEnd(text);
  const char* run = p;
  for (; p < end; ++p) {
    const Span replacement = map(*p);
    if (IsNone(replacement)) continue;
    EmitRun(run, p);
    EmitRaw(replacement);
    run = p + 1;
  }
  EmitRun(run, end);
}

// The end of the group that the opener at p begins ('(' '[' '{', only its
// own kind nesting), or null when the text holds no closer for it.
const char* GroupEndOrNull(const char* p, const char* end) {
  const char open = *p;
  const char close = open == '(' ? ')' : open == '[' ? ']' : '}';
  long depth = 0;
  for (const char* q = p; q < end; ++q) {
    if (*q == open) {
      ++depth;
    } else if (*q == close && --depth == 0) {
      return q + 1;
    }
  }
  return nullptr;
}

// The end of the tag whose '<' is at p, as the scanner finds it (groups and
// strings inside are skipped whole, nested '<' .. '>' counted), or null when
// it has no end: a '>' is missing or a bracket or string inside is unclosed.
// Visitor text is searched, so this never fails the request.
const char* FindTagEndOrNull(const char* p, const char* end) {
  long depth = 0;
  const char* q = p;
  while (q < end) {
    const char b = *q;
    if (b == '(' || b == '[' || b == '{') {
      q = GroupEndOrNull(q, end);
      if (!q) return nullptr;
    } else if (b == '"') {
      q = static_cast<const char*>(std::memchr(q + 1, '"', static_cast<size_t>(end - q - 1)));
      if (!q) return nullptr;
      ++q;
    } else {
      if (b == '<') {
        ++depth;
      } else if (b == '>') {
        if (depth == 1) return q + 1;
        --depth;
      }
      ++q;
    }
  }
  return nullptr;
}

// Bytes that htmlize does not copy as they are.
constexpr std::array<bool, 256> BuildHtmlizeSpecial() {
  std::array<bool, 256> t{};
  for (unsigned char c : {'"', '>', '}', '\r', ' ', '\t', '\n', '&', '<', '{'}) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kHtmlizeSpecial = BuildHtmlizeSpecial();

// htmlize's walk over TEXT. With `run_braces` (page text after "evaluate")
// braced groups are run in place.
void Htmlize(Span text, bool soft, bool userly, bool run_braces) {
  ReserveOutput(text.size() * 2);
  const char* p = text.data();
  const char* end = SpanEnd(text);
  const char* run = p;
  bool line_broken = false;  // the previous LF wrote a line break
  bool tag_search_failed = false;
  while (p < end) {
    const char b = *p;
    if (!kHtmlizeSpecial[Byte(b)] || (b == ' ' && soft)) {
      ++p;
      continue;
    }
    Span replacement;
    switch (b) {
      case '"': replacement = "&quot;"; break;
      case '>': replacement = "&gt;"; break;
      case '}': replacement = "&#125;"; break;
      case '\r': replacement = Span("", 0); break;
      case ' ': replacement = "&nbsp;"; break;
      case '\t': replacement = soft ? "  " : "&nbsp;&nbsp;"; break;
      case '\n': {
        const bool next_shows = p + 1 < end && !IsBlank(p[1]);
        if (userly && next_shows && !line_broken) {
          replacement = " ";
        } else {
          replacement = "<br>\r\n";
          line_broken = true;
        }
        if (next_shows) line_broken = false;
        break;
      }
      case '&':
        if (!(userly && IsEntity(p, end))) replacement = "&amp;";
        break;
      case '<':
        if (userly && !tag_search_failed && p + 1 < end && !IsBlank(p[1])) {
          if (const char* tag_end = FindTagEndOrNull(p, end)) {
            p = tag_end;  // the whole tag goes out unchanged, in the run
            continue;
          }
          // The search ran to the end of the text: no later '<' can find
          // an end either, so none is searched again.
          tag_search_failed = true;
        }
        replacement = "&lt;";
        break;
      case '{':
        if (run_braces) {
          if (const char* close = GroupEndOrNull(p, end)) {
            EmitRun(run, p);
            RunStatement(SpanOf(p + 1, close - 1));
            p = run = close;
            continue;
          }
        }
        replacement = "&#123;";
        break;
    }
    if (IsNone(replacement)) {
      ++p;
      continue;
    }
    EmitRun(run, p);
    EmitRaw(replacement);
    run = ++p;
  }
  EmitRun(run, end);
}

}  // namespace

void VerbHtmlize(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  const bool soft = c.soft, userly = c.userly, evaluate = c.evaluate;
  c.soft = c.userly = c.evaluate = c.raw_mode = 0;
  // With ':' the text is the page's own and is taken as written; only there
  // does "evaluate" run its braced groups. An evaluated text (the usual way
  // visitor text arrives) is always escaped.
  if (SuffixOf(call) == ':') {
    if (const char* a = NextToken(call.start, call.end)) Htmlize(SpanOf(a, call.end), soft, userly, evaluate);
  } else {
    Arg text;
    RestArgScript(call.start, call.end, &text);
    if (text) Htmlize(*text, soft, userly, false);
  }
  c.evaluate = c.raw_mode = c.userly = c.soft = 0;
}

void VerbEditize(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  c.evaluate = c.raw_mode = 0;
  Arg text = LastNonEmpty(call);
  if (text) {
    EmitReplaced(*text, [](char b) -> Span {
      switch (b) {
        case '\t': return "  ";
        case '\n': return "\r\n";
        case '\r': return Span("", 0);
        case '"': return "&quot;";
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        default: return kNone;
      }
    });
  }
  c.evaluate = c.raw_mode = 0;
}

void VerbQuoteValue(const VerbCall& call) {
  if (Arg v = LastNonEmpty(call)) EmitReplaced(*v, [](char b) -> Span { return b == '"' ? Span("&#34;") : kNone; });
}

void VerbAttrize(const VerbCall& call) {
  Arg v = LastNonEmpty(call);
  if (!v) return;
  bool replaced = false;
  EmitReplaced(*v, [&](char b) -> Span {
    const Span r = b == '"' ? Span("%22") : b == '%' ? Span("%25") : kNone;
    replaced |= !IsNone(r);
    return r;
  });
  if (replaced)
    SetVar("x-attrize", "y");
  else
    UnsetVar("x-attrize");
}

void VerbTagize(const VerbCall& call) {
  if (Arg v = LastNonEmpty(call)) Tagize(*v);
}

void VerbCellize(const VerbCall& call) {
  Arg v = LastNonEmpty(call);
  if (!v) return;
  const char q = NeedQuoteChar(*v, 't');
  if (q)
    EmitSpan(QuoteValue(*v, q));
  else
    EmitSpan(*v);
}

void VerbStripTags(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  Arg openers, text;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &openers);
  if (!openers) return;
  text = LastNonEmpty(call, p);
  if (!text) return;
  bool is_opener[256] = {};
  for (char b : *openers) {
    if (b == '\0') break;  // the set ends at its first NUL
    is_opener[Byte(b)] = true;
  }
  const uint8_t tolerant = c.tolerant_scan;
  const char* q = text->data();
  const char* end = q + text->size();
  const char* run = q;
  while (q < end) {
    if (!is_opener[Byte(*q)]) {
      ++q;
      continue;
    }
    EmitRun(run, q);
    c.tolerant_scan = 1;
    // A group without its closer takes the rest of the text and is counted
    // as missing, '{' as well: stored text with a stray brace must not end
    // every page that shows it.
    const char* after;
    if (*q == '{') {
      after = GroupEndOrNull(q, end);
      if (!after) {
        IncrementVar("x-missing-ends");
        after = end;
      }
    } else {
      after = MatchBracket(q, end);
    }
    q = run = after > q ? after : end;
  }
  EmitRun(run, end);
  c.tolerant_scan = tolerant;
}

void VerbTagname(const VerbCall& call) {
  Arg tag = LastNonEmpty(call);
  if (!tag) return;
  const char* s = tag->data();
  std::string name(TagName(s, s + tag->size()));  // an empty name is error 16
  for (char& b : name) b = AsciiLower(b);
  EmitSpan(name);
}

void VerbTagContent(const VerbCall& call) {
  Arg name = LastNonEmpty(call);
  Span body;
  if (name && FindTagDefinition(*name, &body)) EmitSpan(body);
}

// --- Markup runs ---

void VerbHtml(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  Arg markup = LastNonEmpty(call);
  if (!markup) return;
  const uint8_t echo = c.echo_mode, lookup = c.lookup_only;
  c.echo_mode = c.lookup_only = 0;
  EnterRuleRun();
  RunMarkup(*markup);
  LeaveRuleRun();
  c.echo_mode = echo;
  c.lookup_only = lookup;
}

// (The rule runner counts each of its runs in the request's run depth.)
void VerbDoxml(const VerbCall& call) {
  Arg markup;
  const char* after = ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &markup);
  if (!markup) return;
  // A document that a visitor's value made is data: its attribute texts
  // are copied as they stand, never evaluated.
  const char* a = NextToken(call.start, call.end);
  const bool plain = a && ArgumentReadsInputVar(SpanOf(a, after));
  RunRuleMarkup(*markup, plain);
}

void VerbXml(const VerbCall& call) {
  const char* a = NextToken(call.start, call.end);
  if (!a) return;
  if (SuffixOf(call) == ':') {
    RunRuleMarkup(SpanOf(a, call.end));
  } else {
    const std::string markup = ScriptToString(SpanOf(a, call.end));
    RunRuleMarkup(markup, ArgumentReadsInputVar(SpanOf(a, call.end)));
  }
}

void VerbUnusedAttributes(const VerbCall&) {
  // The element whose rule is running; nothing outside a rule.
  if (TagState* tag = PushParentObject()) OutputAttributes(tag, true);
  PopRuleObject();
}

void VerbEachattr(const VerbCall& call) {
  Arg attributes;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &attributes);
  if (!attributes) return;
  const Span body = RestFrom(p, call.end);
  if (IsNone(body)) return;
  const char suffix = SuffixOf(call);
  const char* q = attributes->data();
  const char* end = q + attributes->size();
  // The walk takes no notice of the return and break counters: once one is
  // pending, the body simply runs nothing.
  for (;;) {
    q = SkipBlanksOrEnd(q, end);
    if (q >= end) break;
    if (*q == '-') {
      q = SkipToken(q, end);
      continue;
    }
    const char* name = q;
    while (q < end && !IsBlank(*q) && *q != '=') ++q;
    const Span name_span = SpanOf(name, q);
    if (q < end && *q != '=') {
      const char* r = SkipBlanksOrEnd(q, end);
      if (r < end && *r == '=') q = r;
    }
    Span value = "y";
    if (q < end && *q == '=') {
      const char* v = SkipBlanksOrEnd(q + 1, end);
      const char* v_end = ArgumentEnd(v, end);
      q = v_end;
      StripEnclosing(&v, &v_end);
      value = SpanOf(v, v_end);
    }
    SetVar("attr_name", name_span);
    SetVar("attr_value", value);
    RunArgument(body, suffix);
  }
}

// --- Header values ---

namespace {

// "Status": three digits, optionally one blank and a reason without
// control bytes.
bool IsStatusValue(Span v) {
  if (v.size() < 3 || !IsAsciiDigit(v[0]) || !IsAsciiDigit(v[1]) || !IsAsciiDigit(v[2])) return false;
  if (v.size() == 3) return true;
  if (v[3] != ' ' || v.size() == 4) return false;
  for (char b : v.substr(4))
    if (Byte(b) < 32 || Byte(b) == 127) return false;
  return true;
}

// A header value: no byte that could end or split its line.
bool IsHeaderText(Span v) {
  for (char b : v)
    if ((Byte(b) < 32 && b != '\t') || Byte(b) == 127) return false;
  return true;
}

}  // namespace

void VerbStatus(const VerbCall& call) {
  Arg v = LastNonEmpty(call);
  ResponseState& r = g_ctx->response;
  if (!v)
    r.http_status = "200 OK";
  else if (IsStatusValue(*v))
    r.http_status = std::move(*v);
}

void VerbContentType(const VerbCall& call) {
  Arg v = LastNonEmpty(call);
  ResponseState& r = g_ctx->response;
  if (!v)
    r.content_type = "text/html";
  else if (IsHeaderText(*v))
    r.content_type = std::move(*v);
}

void VerbHeader(const VerbCall& call) {
  // Stored as given; the header writer keeps only its well-formed lines.
  Arg v = LastNonEmpty(call);
  g_ctx->response.extra_headers = std::move(v);
}

// --- Output straight to the client ---

void VerbWrite(const VerbCall&) {
  const OutputState& o = g_ctx->out;
  if (o.mark_top > 0 && o.marks[o.mark_top - 1].stream)
    FlushToMark('w');
  else
    FlushPageToClient();
}

void VerbPrint(const VerbCall& call) {
  Arg value = LastNonEmpty(call);
  FlushPageToClient();
  if (!value) return;
  EmitSpan(*value);
  VerbWrite(call);
}

void VerbSendfile(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  Arg path;
  const char* after = RestArgScript(call.start, call.end, &path);
  const bool finish_page = c.printout != 0;
  c.printout = 0;
  if (!path) return;
  c.condition = 0;
  // A name the page wrote is the site's own and is used as given; a
  // computed one (one that read a variable, say) must lie inside the site.
  std::string name = *path;
  if (!AsWritten(call.start, after, path)) {
    std::optional<std::string> guarded = GuardComputedPath(name);
    if (!guarded) return;
    name = std::move(*guarded);
  }
  if (name.empty() || c.response.reply_complete) return;
  SetLastOpen(name);
  // Only a regular file: a directory, FIFO or device counts as not opened.
  struct stat st;
  if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  FILE* file = FileOpen(name.c_str(), "r");
  if (!file) return;
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    FileClose(file, "r");
    return;
  }
  const int64_t size = FileSize(file);
  c.response.content_length = size;
  // The request's changes are saved before the first byte goes out (the
  // page finish does it for printout); what the page changes afterwards is
  // saved by the release of the request.
  if (finish_page) {
    FinishPageBefore(size);
  } else {
    SaveBeforeReply();
    PrintHttpHeader();
  }
  HoldTerminationSignals();
  // The reply is complete with this file: no more than its size at the
  // open goes out, and nothing else after it.
  int64_t copied = 0;
  if (c.request_method != "HEAD") {
    std::vector<char> buffer(5004);
    int64_t left = size;
    while (left > 0) {
      const size_t want = static_cast<size_t>(left < 5000 ? left : 5000);
      const size_t got = std::fread(buffer.data(), 1, want, file);
      if (got == 0) break;
      const size_t put = std::fwrite(buffer.data(), 1, got, stdout);
      copied += static_cast<int64_t>(put);
      if (put != got) break;
      left -= static_cast<int64_t>(got);
    }
  } else {
    copied = size;  // the same answer as for GET, without the body
  }
  std::fflush(stdout);
  FileClose(file, "r");
  c.response.reply_complete = 1;
  c.condition = copied > 0;
}

void VerbWin(const VerbCall& call) {
  int n = 0;
  const char* after = NextWordInt(call.start + 4, call.end, &n);  // after "win!"
  // The width field's range.
  if (n > 32767) n = 32767;
  if (n < -32767) n = -32767;
  const Span rest = after ? RestFrom(after, call.end) : kNone;
  if (IsNone(rest)) {
    EmitSpaces(n);
    return;
  }
  const std::string text = ScriptToString(rest);
  int16_t& width = g_ctx->out.field_width;
  const int16_t saved = width;
  width = static_cast<int16_t>(n);
  EmitPadded(text.data(), text.size());
  width = saved;
}
