// The control family beyond definitions and counters: classes, the loops
// ("times", "while!", "while..", "eachcapsule"), conditionals ("when:",
// "when!", "when..", "whelse"), the rule verbs of document mode, "evaluate",
// "rem", "now", "vell", "skiparea", and the positional verbs of the '.' and
// ':' groups that read the arguments of the user-defined tag being run.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/elements.h"
#include "engine/evaluate.h"
#include "engine/frames.h"
#include "engine/loops.h"
#include "engine/objects.h"
#include "engine/rules.h"
#include "engine/tag_state.h"
#include "engine/verbs/families.h"
#include "runtime/context.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

bool Empty(Span s) { return IsNone(s) || s.empty(); }

}  // namespace

// --- Classes ---

void VerbClassify(const VerbCall& call) {
  const char* name = NextToken(call.start, call.end);
  if (!name) return;
  const char* name_end = SkipToken(name, call.end);
  std::string lower;
  lower.reserve(static_cast<size_t>(name_end - name));
  for (const char* q = name; q < name_end; ++q) lower += AsciiLower(*q);
  Span body = SpanOf(SkipBlanksOrEnd(name_end, call.end), call.end);
  const bool markup = SuffixOf(call) == ':';
  std::string text;
  text.reserve(2 * lower.size() + body.size() + 24);
  text.append("<").append(lower).append("><rule>");
  if (markup)
    text.append(body);
  else
    text.append("{").append(body).append("}");
  text.append("</rule></").append(lower).append(">");
  SetVar(lower + "_class", text);
}

// --- Loops ---

void VerbTimes(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  const uint8_t condition = c.condition;
  std::optional<std::string> count;
  const char* after = NextArgBracketed(call.start, call.end, call.suffix, &count);
  if (!count) return;
  const int n = AtoiSpan(*count);
  const Span body = RestFrom(after, call.end);
  std::optional<std::string> saved;
  if (const Variable* v = FindVar("times"); v && v->HasValue()) saved = std::string(v->Value());
  const uint8_t keep = c.cursor.keep_cursor_strings;
  if (!Empty(body) && n > 0) {
    const bool markup = SuffixOf(call) == ':';
    for (int i = 1; i <= n; ++i) {
      c.cursor.keep_cursor_strings = 1;
      c.break_count = 0;
      c.condition = condition;
      SetVar("times", IntToText(i));
      if (markup)
        EvalBracketed(body);
      else
        RunStatement(body);
      if (c.return_count != 0 || c.break_count > 0) break;
    }
  }
  // A "times" that did not exist is left existing with no value.
  SetVar("times", saved ? Span(*saved) : kNone);
  EndLoopCounters();
  c.cursor.keep_cursor_strings = keep;
}

void VerbWhile(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  const char* cond = NextToken(call.start, call.end);
  if (!cond) return;
  const char* cond_end = ArgumentEnd(cond, call.end);
  const Span condition_text = SpanOf(cond, cond_end);
  const Span body = RestFrom(cond_end, call.end);
  // The pass limit is the site's: a visitor's "maxloop" cannot lift it.
  const Span max = GetTrustedVar("maxloop");
  int64_t limit = IsNone(max) ? 500 : AtoiSpan(max);
  const uint8_t keep = c.cursor.keep_cursor_strings;
  c.cursor.keep_cursor_strings = 0;
  for (;;) {
    c.break_count = 0;
    c.condition = 1;
    ScriptToString(condition_text);  // decides through the condition flag only
    if (!c.condition || c.return_count != 0 || c.break_count > 0) break;
    if (!Empty(body)) RunStatement(body);
    if (c.return_count != 0 || c.break_count > 0) break;
    // One pass at least, also for a limit of 0 or below.
    if (--limit <= 0) break;
  }
  if (c.return_count == 0) c.condition = 1;
  EndLoopCounters();
  c.cursor.keep_cursor_strings = keep;
}

void VerbEachcapsule(const VerbCall& call) {
  // Raw mode as the verb found it: reading TEXT ends the one-shot flag.
  const bool raw = g_ctx->raw_mode != 0;
  const char* arg = NextToken(call.start, call.end);
  std::optional<std::string> text;
  const char* after = NextArgBracketed(call.start, call.end, call.suffix, &text);
  if (!text) return;
  const Span body = RestFrom(after, call.end);
  if (Empty(body)) return;
  // Attribute texts of elements that came from a visitor are data: they are
  // copied, never run (likewise under raw mode).
  const bool plain = raw || ArgumentReadsInputVar(SpanOf(arg, after));
  const char suffix = SuffixOf(call);
  const char* p = text->data();
  const char* end = p + text->size();
  while (p < end) {
    const char* tag = NextTag(p, end);
    if (!tag) break;
    Span element_body;
    const char* element_end = SkipElement(tag, end, &element_body);
    if (element_end <= tag) break;  // a tag without its '>' (tolerant scanning)
    const Span name = TagName(tag, end);
    std::optional<std::string> attributes = TagAttributeText(tag, end, plain);
    SetVar("capsule", SpanOf(tag, element_end));
    SetVar("capsule_name", name);
    SetVar("capsule_body", attributes ? Span(*attributes) : kNone);
    SetVar("capsule_object", element_body);
    RunArgument(body, suffix);
    p = element_end;
  }
}

// --- Rule verbs of document mode ---

void VerbEachverb(const VerbCall& call) {
  const char* body = NextToken(call.start, call.end);
  if (!body) return;
  EachVerb(CurrentRuleTag(), SpanOf(body, call.end), SuffixOf(call));
}

void VerbIterateDoVerbs(const VerbCall&) {
  const TagState* tag = CurrentRuleTag();
  if (!tag || !tag->body) return;
  IterateDoVerbs(SpanOf(tag->body, tag->body_end ? tag->body_end : tag->body));
}

void VerbDorule(const VerbCall& call) {
  std::optional<std::string> name, type, xtype;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &name);
  if (!name) return;
  p = NextArgBracketed(p, call.end, call.suffix, &type);
  if (!type) return;
  NextArgBracketed(p, call.end, call.suffix, &xtype);
  if (!xtype) return;
  DoRule(*name, *type, *xtype);
}

// --- Conditionals ---

void VerbWhen(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  c.condition = 0;
  const char* cond = NextToken(call.start, call.end);
  if (!cond) return;
  const char* cond_end = ArgumentEnd(cond, call.end);
  const Span body = RestFrom(cond_end, call.end);
  if (Empty(body)) return;
  const bool markup = SuffixOf(call) == ':';
  c.condition = 1;
  if (markup)
    MarkupToString(SpanOf(cond, cond_end));
  else
    ScriptToString(SpanOf(cond, cond_end));
  const uint8_t taken = c.condition;
  if (taken) {
    if (!markup)
      RunStatement(body);
    else if (c.document_mode)
      RunRuleMarkup(body);
    else
      RunMarkup(body);
  }
  // A following whelse sees the outcome of COND, not of BODY.
  c.condition = taken;
}

void VerbWhelse(const VerbCall& call) {
  if (g_ctx->condition) return;
  std::optional<std::string> value;
  ArgBySuffix(call.start, call.end, call.suffix, &value);
  if (value) EmitSpan(*value);
}

// --- Evaluation ---

void VerbEvaluate(const VerbCall&) {
  g_ctx->evaluate = 1;
  g_ctx->raw_mode = 0;
}

void VerbRem(const VerbCall&) {}

void VerbNow(const VerbCall& call) {
  std::optional<std::string> value;
  NextArgSigilMarkup(call.start, call.end, call.suffix, &value);
  if (!value) return;
  if (value->empty() || Span("$%&'?@~").find((*value)[0]) == Span::npos) {
    EmitSpan(*value);
    return;
  }
  const std::string markup = ScriptToString(*value);
  RunMarkup(markup);
}

void VerbVell(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  const uint8_t condition = c.condition;
  const uint8_t echo = c.echo_mode, lookup = c.lookup_only;
  c.echo_mode = c.lookup_only = 0;
  std::optional<std::string> value;
  ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &value);
  c.echo_mode = echo;
  c.lookup_only = lookup;
  if (!value) return;
  size_t i = 0;
  while (i < value->size() && ((*value)[i] == ';' || IsBlank((*value)[i]))) ++i;
  c.condition = condition;
  if (i >= value->size()) return;
  RunStatement(Span(*value).substr(i));
}

// --- Areas of block tags ---

namespace {

// The call word of a frame without its verb-suffix characters.
Span CallWordName(const CallFrame* f) {
  const char* e = f->verb_end;
  while (e > f->start && (CharClass(e[-1]) & kClsVerbSuffix)) --e;
  return SpanOf(f->start, e);
}

}  // namespace

void VerbSkiparea(const VerbCall&) {
  const CallFrame* f = CurrentFrame();
  const char* p = f->markup_pos;
  const char* q = f->markup_end;
  if (!f->start || !p || !q || p >= q) return;
  const char* close = q;
  FindVellClose(CallWordName(f), p, q, &close);
  g_ctx->interp.area_claimed = p;
  g_ctx->interp.area_resume = close;
}

// --- Positional verbs ---

namespace {

// One run of a positional verb: a loop frame is pushed for it, and it works
// on the caller frame F that the loop frame links to.
struct Positional {
  CallFrame* f = nullptr;
  bool raw = false;  // raw mode: arguments are taken without evaluation
};

Positional Begin() {
  Positional p;
  p.raw = g_ctx->raw_mode != 0;
  PushLoopFrame(&p.f);
  return p;
}

void End() {
  PopFrameReturn();
  g_ctx->evaluate = 0;
  g_ctx->raw_mode = 0;
}

void EndDot() {
  g_ctx->saved_condition = g_ctx->condition;
  End();
}

bool HasText(const CallFrame* f) { return f->start && f->end && f->start < f->end; }

// The token after F's current position, or null.
const char* NextArgument(const CallFrame* f) {
  return HasText(f) && f->cur ? NextToken(f->cur, f->end) : nullptr;
}

// Argument n of F (0 is the call word), or null.
const char* ArgumentN(const CallFrame* f, int n) {
  if (!HasText(f) || n < 0) return nullptr;
  return SkipArguments(f->start, f->end, n);
}

Span ArgumentAt(const CallFrame* f, const char* a) { return SpanOf(a, SkipToken(a, f->end)); }

void Use(CallFrame* f, const char* a) {
  if (a > f->mark) f->mark = a;
}

void Missing() {
  g_ctx->found = 0;
  g_ctx->condition = 0;
}

// The number written after the verb's name ('.#2', ':lit3').
int NumberAfter(const VerbCall& call, size_t name_length) {
  const char* s = call.start + name_length;
  return s < call.end ? EvalToInt(SpanOf(s, call.end)) : 0;
}

// Literal depth raised by `extra` (and by one more under raw mode) around an
// evaluation.
struct Depth {
  int16_t by;
};
Depth Raise(const Positional& p, int extra) {
  Depth d{static_cast<int16_t>(extra + (p.raw ? 1 : 0))};
  g_ctx->out.literal_depth = static_cast<int16_t>(g_ctx->out.literal_depth + d.by);
  return d;
}
void Lower(Depth d) { g_ctx->out.literal_depth = static_cast<int16_t>(g_ctx->out.literal_depth - d.by); }

// The '.' rule: evaluated as an operand when the call word's suffix is '!'
// or k is within its dots, else written in its bracket form.
void WriteOrEvaluate(const Positional& p, const char* a, int k, bool always_write, int extra_depth = 0) {
  const Span arg = ArgumentAt(p.f, a);
  Depth d = Raise(p, extra_depth);
  if (!always_write && (p.f->suffix == '!' || k <= p.f->dots))
    EvalOperand(arg);
  else
    EmitBracketed(arg);
  Lower(d);
}

enum class MarkupRun { kBracketed, kPage };

// The ':' rule on the text from the argument to F's end.
void RunFrom(const Positional& p, const char* a, int k, MarkupRun how) {
  Depth d = Raise(p, 0);
  if (p.f->dots != 0 && k <= p.f->dots) {
    EvalOperand(ArgumentAt(p.f, a));
  } else {
    const Span text = SpanOf(a, p.f->end);
    if (p.f->suffix == '!')
      RunStatement(text);
    else if (how == MarkupRun::kBracketed)
      EvalBracketed(text);
    else if (g_ctx->document_mode)
      RunRuleMarkup(text);
    else
      RunMarkup(text);
  }
  Lower(d);
}

// '.+' and '.-' on an argument that is not taken.
void DotUntaken(Positional& p, const char* a, int k) {
  RequestContext& c = *g_ctx;
  if (!a) {
    Missing();
  } else if (c.test_only) {
    c.found = 1;
  } else {
    Use(p.f, a);
    WriteOrEvaluate(p, a, k, p.f->args_taken == 0);
    c.found = 1;
  }
}

// '.#' N and '.lit' N.
void DotNumbered(const VerbCall& call, size_t name_length, bool literal) {
  RequestContext& c = *g_ctx;
  Positional p = Begin();
  const int n = NumberAfter(call, name_length);
  const char* a = ArgumentN(p.f, n);
  if (!a) {
    Missing();
  } else if (c.test_only || n == 0) {
    c.found = 1;
  } else {
    Use(p.f, a);
    WriteOrEvaluate(p, a, n, false, literal ? 1 : 0);
    c.found = 1;
    if (literal) c.condition = 1;
  }
  EndDot();
}

// The markup that follows F's calling block tag, up to the close tag of
// F's call word, runs as page markup; the block-tag runner then resumes at
// that close tag.
void RunArea(const Positional& p) {
  RequestContext& c = *g_ctx;
  const char* from = p.f->markup_pos;
  const char* to = p.f->markup_end;
  if (!HasText(p.f) || !from || !to || from >= to) {
    Missing();
    return;
  }
  const char* close = to;
  FindVellClose(CallWordName(p.f), from, to, &close);
  if (close < to) {
    Depth d = Raise(p, 0);
    RunMarkup(SpanOf(from, close));
    Lower(d);
    // Claimed after the run: a block tag inside the area clears any claim
    // it finds while it runs.
    c.interp.area_claimed = from;
    c.interp.area_resume = close;
  }
  c.found = 1;
}

}  // namespace

// Takes the caller's next argument for "." and ".lit": it becomes the
// current one and counts as taken. Null when there is none (reported as
// missing) or while only its existence is tested (found then set).
const char* TakeNextArgument(Positional& p) {
  const char* a = NextArgument(p.f);
  if (!a) {
    Missing();
    return nullptr;
  }
  if (g_ctx->test_only) {
    g_ctx->found = 1;
    return nullptr;
  }
  p.f->cur = a;
  ++p.f->args_taken;
  Use(p.f, a);
  return a;
}

void VerbDot(const VerbCall&) {
  Positional p = Begin();
  if (const char* a = TakeNextArgument(p)) {
    WriteOrEvaluate(p, a, p.f->args_taken, false);
    g_ctx->found = 1;
  }
  EndDot();
}

void VerbDotPlus(const VerbCall&) {
  Positional p = Begin();
  DotUntaken(p, NextArgument(p.f), p.f->args_taken + 1);
  EndDot();
}

void VerbDotMinus(const VerbCall&) {
  Positional p = Begin();
  DotUntaken(p, HasText(p.f) ? p.f->cur : nullptr, p.f->args_taken);
  EndDot();
}

void VerbDotLit(const VerbCall&) {
  Positional p = Begin();
  if (const char* a = TakeNextArgument(p)) {
    Depth d = Raise(p, 1);
    EvalOperand(ArgumentAt(p.f, a));
    Lower(d);
    g_ctx->found = 1;
  }
  EndDot();
}

void VerbDotNumber(const VerbCall& call) { DotNumbered(call, 2, false); }

void VerbDotLitNumber(const VerbCall& call) { DotNumbered(call, 4, true); }

void VerbColon(const VerbCall&) {
  Positional p = Begin();
  const char* a = NextArgument(p.f);
  if (!a) {
    Missing();
  } else {
    Use(p.f, a);
    RunFrom(p, a, p.f->args_taken, MarkupRun::kBracketed);
    g_ctx->found = 1;
  }
  End();
}

void VerbColonNumber(const VerbCall& call) {
  Positional p = Begin();
  const int n = NumberAfter(call, 2);
  const char* a = ArgumentN(p.f, n);
  if (!a) {
    Missing();
  } else {
    Use(p.f, a);
    RunFrom(p, a, n, MarkupRun::kPage);
    g_ctx->found = 1;
  }
  End();
}

void VerbColonXmp(const VerbCall&) {
  RequestContext& c = *g_ctx;
  Positional p = Begin();
  const char* a = ArgumentN(p.f, 1);
  if (!a) {
    Missing();
  } else {
    EmitSpan(SpanOf(a, p.f->end));  // unevaluated; the mark stays
    c.found = 1;
    c.condition = 1;
  }
  End();
}

void VerbColonLit(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  Positional p = Begin();
  const bool numbered = call.start + 4 < call.end;
  const char* a = numbered ? ArgumentN(p.f, NumberAfter(call, 4)) : NextArgument(p.f);
  if (!a) {
    Missing();
  } else {
    Use(p.f, a);
    Depth d = Raise(p, 1);
    EvalBracketed(SpanOf(a, p.f->end));
    Lower(d);
    c.found = 1;
    c.condition = 1;
  }
  End();
}

void VerbColonArea(const VerbCall& call) {
  Positional p = Begin();
  const int n = NumberAfter(call, 5);
  const char* a = n != 0 ? ArgumentN(p.f, n) : nullptr;
  if (a) {
    Use(p.f, a);
    RunFrom(p, a, n, MarkupRun::kPage);
    g_ctx->found = 1;
  } else {
    RunArea(p);
  }
  End();
}
