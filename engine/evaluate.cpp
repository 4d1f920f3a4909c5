// Evaluation into text. Each capture pushes exactly one sink and pops it
// again, also when a return or break stopped the run; the counters stay as
// the run left them for the caller to see.
#include "engine/evaluate.h"

#include "engine/dispatch.h"
#include "engine/rules.h"
#include "runtime/context.h"
#include "runtime/output.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

constexpr size_t kCaptureSpare = 120;

// Looks only at the two end bytes, so `[a] [b]` passes too. The length test keeps a lone quote
// from counting as both opener and closer.
bool IsPair(Span t, char open, char close) {
  return t.size() >= 2 && t.front() == open && t.back() == close;
}

}  // namespace

// The first byte is dropped unchecked, so callers test the opener first. With closer ']', both
// `[ab]` and `[ab` give `ab`; an empty text stays empty because the start offset is then 0.
Span InnerOfPair(Span text, char closer) {
  if (text.size() >= 2 && text.back() == closer) return text.substr(1, text.size() - 2);
  return text.substr(text.empty() ? 0 : 1);
}

std::string EmptyResult() { return std::string(); }

// None or empty text returns before a sink is pushed, so pushes and pops stay paired. Ten bytes of
// text ask for a sink of 130.
std::string MarkupToString(Span text) {
  if (IsNone(text) || text.empty()) return EmptyResult();
  OutputSink* sink = PushSink(text.size() + kCaptureSpare);
  RunMarkup(text);
  return PopSink(sink);
}

std::string RuleMarkupToString(Span text) {
  if (IsNone(text) || text.empty()) return EmptyResult();
  OutputSink* sink = PushSink(text.size() + kCaptureSpare);
  RunRuleMarkup(text);
  return PopSink(sink);
}

std::string ScriptToString(Span text) {
  if (IsNone(text) || text.empty()) return EmptyResult();
  OutputSink* sink = PushSink(text.size() + kCaptureSpare);
  RunStatement(text);
  return PopSink(sink);
}

std::string BracketedToString(Span text) {
  if (IsNone(text) || text.empty()) return EmptyResult();
  OutputSink* sink = PushSink(text.size() + kCaptureSpare);
  EmitBracketed(text);
  return PopSink(sink);
}

std::string ScriptToBuffer(size_t capacity, Span text) {
  OutputSink* sink = PushSink(capacity);
  if (!IsNone(text) && !text.empty()) RunStatement(text);
  return PopSink(sink);
}

std::string EvalArgument(Span text, char suffix) {
  return suffix == ':' ? MarkupToString(text) : ScriptToString(text);
}

// Unlike EvalArgument this captures nothing: the output goes to the sink already in place.
const char* RunArgument(Span text, char suffix) {
  return suffix == ':' ? RunMarkup(text) : RunStatement(text);
}

void EvalOperand(Span op) {
  if (IsNone(op)) return;
  if (IsPair(op, '"', '"')) {
    EmitSpan(op.substr(1, op.size() - 2));
    return;
  }
  if (!op.empty() && op.front() == '[') {
    RunMarkup(InnerOfPair(op, ']'));
    return;
  }
  if (!op.empty() && op.front() == '{') {
    RunStatement(InnerOfPair(op, '}'));
    return;
  }
  if (IsNumber(op)) {
    EmitSpan(op);
    return;
  }
  RequestContext& c = *g_ctx;
  uint8_t library_mode = c.library_mode;
  const char* verb_start = c.interp.verb_start;
  const char* verb_end = c.interp.verb_end;
  // The error exit reads this span, so while an error is being handled it keeps its earlier value
  // instead of moving to this operand.
  if (c.errors.error_depth == 0) {
    c.interp.verb_start = op.data();
    c.interp.verb_end = SpanEnd(op);
  }
  RunVerb(op);
  c.library_mode = library_mode;
  c.interp.verb_start = verb_start;
  c.interp.verb_end = verb_end;
}

void EmitBracketed(Span t) {
  if (IsNone(t)) return;
  if (IsPair(t, '"', '"') || IsPair(t, '(', ')')) {
    EmitSpan(t.substr(1, t.size() - 2));
  } else if (IsPair(t, '[', ']')) {
    RunMarkup(t.substr(1, t.size() - 2));
  } else {
    // Echo is off only for text without a pair; a `[...]` group runs under the caller's echo mode.
    uint8_t echo = g_ctx->echo_mode;
    g_ctx->echo_mode = 0;
    RunMarkup(t);
    g_ctx->echo_mode = echo;
  }
}

void EvalBracketed(Span t) {
  if (IsNone(t)) return;
  bool quoted = IsPair(t, '"', '"'), bracket = IsPair(t, '[', ']'), brace = IsPair(t, '{', '}');
  // The end bytes alone do not prove one pair: stripping `[a] [b]` would leave `a] [b`. The first
  // token must reach the end of the text, otherwise the whole text runs as markup.
  if ((quoted || bracket || brace) && SkipToken(t.data(), SpanEnd(t)) == SpanEnd(t)) {
    Span inner = t.substr(1, t.size() - 2);
    if (quoted)
      EmitSpan(inner);
    else if (bracket)
      RunMarkup(inner);
    else
      RunStatement(inner);
    return;
  }
  RunMarkup(t);
}
