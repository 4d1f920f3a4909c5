// The markup runner. Plain text between forms is copied to the sink in bulk;
// every '{' is a statement and every "<vell" or "</vell" (any case, with at
// least 7 bytes left) a tag. The runner stops as soon as a statement leaves
// a return or break pending and reports where it stopped.
#include "engine/markup.h"

#include <cstring>
#include <string>

#include "engine/elements.h"
#include "engine/evaluate.h"
#include "engine/operands.h"
#include "runtime/context.h"
#include "runtime/output.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

bool Pending() { return g_ctx->return_count != 0 || g_ctx->break_count != 0; }

bool BlockNameIs(Span name, Span word) { return SpanEquals(name, word); }

// The position after the matching close tag of a block (the markup end when
// there is none).
const char* SkipBlock(Span name, const char* from, const char* markup_end) {
  return FindVellClose(name, from, markup_end, nullptr);
}

}  // namespace

const char* RunPage(Span text) {
  if (IsNone(text)) return nullptr;
  const char* end = SpanEnd(text);
  const char* p = text.data();
  for (;;) {
    const char* r = RunMarkup(Span(p, static_cast<size_t>(end - p)));
    // A single-level return ends only the statement that raised it.
    if (g_ctx->return_count == 1 && r && r >= p && r <= end) {
      g_ctx->return_count = 0;
      p = r;
      continue;
    }
    return r;
  }
}

const char* RunMarkup(Span text) {
  RequestContext& c = *g_ctx;
  InterpState& in = c.interp;
  MarkupFormWatch* watch = in.form_watch;
  in.form_watch = nullptr;
  if (IsNone(text)) return nullptr;
  const char* p = text.data();
  const char* end = SpanEnd(text);
  if (Pending()) return end;
  if (c.out.literal_depth > 0) {
    EmitSpan(text);
    return end;
  }
  const char* scan_start = in.scan_start;
  const char* scan_end = in.scan_end;
  // The position of the statement being run belongs to this run: the caller's
  // comes back at the end, so a frame pushed later by the caller never
  // records a place inside a text that may already be gone.
  const char* saved_resume = in.markup_resume;
  const char* saved_markup_end = in.markup_end;
  if (!scan_start) {
    in.scan_start = p;
    in.scan_end = end;
  }
  const char* result = end;
  while (p < end) {
    // Copy the plain text up to the next possible form in one piece.
    const char* q = p;
    while (q < end && *q != '{' && *q != '<') ++q;
    if (q > p) EmitBytes(p, static_cast<size_t>(q - p));
    p = q;
    if (p >= end) break;
    const bool brace = *p == '{';
    if (!brace) {
      bool tag = end - p > 6 && (EqualsNoCase(Span(p + 1, 4), "vell") ||
                                 (p[1] == '/' && EqualsNoCase(Span(p + 2, 4), "vell")));
      if (!tag) {
        EmitChar('<');
        ++p;
        continue;
      }
    }
    const char* r = brace ? MatchBracket(p, end) : TagEnd(p, end);
    if (r <= p) {
      // An unclosed tag under tolerant scanning is text.
      EmitChar(*p);
      ++p;
      continue;
    }
    if (c.out.literal_depth > 0) {
      TrackXmp(p, r);
      p = r;
      continue;
    }
    if (brace && r - p == 5 && std::memcmp(p, "{xmp}", 5) == 0) {
      if (c.out.literal_depth < INT16_MAX) ++c.out.literal_depth;
      p = r;
      continue;
    }
    in.markup_resume = r;
    in.markup_end = end;
    const char* resume = r;
    if (watch) watch->BeforeForm();
    if (brace) {
      RunStatement(SpanOf(p + 1, r - 1));
    } else if (p[1] == '/') {
      RunEndTag(p + 6, r - 1);
    } else if (IsBlank(p[5])) {
      RunStatement(SpanOf(p + 6 <= r - 1 ? p + 6 : r - 1, r - 1));
    } else {
      r = RunBlockTag(p, p + 5, r - 1, end);
    }
    if (watch) watch->AfterForm();
    if (Pending()) {
      result = r;
      break;
    }
    p = r;
    if (in.area_claimed && in.area_claimed == resume) {
      p = in.area_resume;
      in.area_claimed = nullptr;
    }
    result = p;
  }
  in.scan_start = scan_start;
  in.scan_end = scan_end;
  in.markup_resume = saved_resume;
  in.markup_end = saved_markup_end;
  return result;
}

const char* RunBlockTag(const char* tag, const char* name, const char* close, const char* markup_end) {
  (void)tag;
  RequestContext& c = *g_ctx;
  InterpState& in = c.interp;
  const uint8_t ignore_case = c.ignore_case;
  const char* after = close + 1;
  const char* token_end = name < close ? SkipToken(name, close) : close;
  const char* name_end = token_end;
  char suffix = 0;
  if (name_end > name && (name_end[-1] == '!' || name_end[-1] == ':')) {
    suffix = name_end[-1];
    --name_end;
  }
  Span block = SpanOf(name, name_end);
  const bool has_text = token_end < close;
  const char* arg_start = has_text ? NextToken(token_end, close) : nullptr;
  Span arg = arg_start ? SpanOf(arg_start, close) : Span("", 0);
  const char* result = after;

  if (block.empty()) {
    // '<vell>' .. '</vell>' (also '<vell:>' or '<vell!>', whose name is
    // empty too): the text between runs as one statement.
    const char* body_end = nullptr;
    result = FindVellClose(kNone, after, markup_end, &body_end);
    RunStatement(SpanOf(after, body_end));
  } else if (BlockNameIs(block, "case")) {
    if (has_text) {
      std::string value = EvalArgument(arg, suffix);
      c.ignore_case = 1;
      Span selected = GetVar("case");
      if (IsNone(selected)) selected = "main";
      // The value is already evaluated: compare it as it is.
      if (!CompareValues(value, selected, 0, false)) result = SkipBlock("case", after, markup_end);
    }
  } else if (BlockNameIs(block, "when")) {
    if (!has_text) {
      c.condition = 1;
      SetVar("x-whic", "t");
      c.condition = 1;
    } else if (arg_start) {
      c.condition = 1;
      EvalArgument(arg, suffix);
      const uint8_t taken = c.condition;
      if (taken)
        SetVar("x-whic", "t");
      else
        UnsetVar("x-whic");
      c.condition = taken;
      if (!taken) result = SkipBlock("when", after, markup_end);
    }
  } else if (BlockNameIs(block, "whelse")) {
    if (c.condition) result = SkipBlock("whelse", after, markup_end);
  } else {
    in.area_claimed = nullptr;
    RunStatement(SpanOf(name, close));
    if (in.area_claimed) {
      result = in.area_resume;
      in.area_claimed = nullptr;
    }
  }
  c.ignore_case = ignore_case;
  return result;
}

void RunEndTag(const char* t, const char* close) {
  RequestContext& c = *g_ctx;
  while (t < close && IsBlank(*t)) ++t;
  if (t >= close) return;
  const uint8_t end_tag = c.end_tag;
  c.end_tag = 1;
  if (*t == '/') {
    RunStatementText(SpanOf(t, close));
  } else {
    std::string statement;
    statement.reserve(static_cast<size_t>(close - t) + 1);
    statement += '/';
    statement.append(t, static_cast<size_t>(close - t));
    RunStatementText(statement);
  }
  c.end_tag = end_tag;
}

void TrackXmp(const char* s, const char* e) {
  int16_t& depth = g_ctx->out.literal_depth;
  const size_t n = static_cast<size_t>(e - s);
  if (n == 5 && std::memcmp(s, "{xmp}", 5) == 0) {
    if (depth < INT16_MAX) ++depth;  // the count saturates, never wraps
  }
  else if (n == 6 && std::memcmp(s, "{/xmp}", 6) == 0)
    --depth;
  if (depth > 0) EmitBytes(s, n);
}
