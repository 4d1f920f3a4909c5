// Variable verbs: where a value came from (form input, verified input), the
// kept input value, fallbacks, setting, wiping, resizing and walking
// variables, their kinds and value handlers, and the one-shot flags of the
// next variable operation. Every store goes through the variable store's
// own routines, so the from-input marks stay exact.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/evaluate.h"
#include "engine/frames.h"
#include "engine/objects.h"
#include "engine/operands.h"
#include "engine/verbs/families.h"
#include "runtime/cells.h"
#include "runtime/codecs.h"
#include "runtime/context.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

using Arg = std::optional<std::string>;

// A NAME argument: a word starting '&' is its own text; one leading '&' is
// dropped.
const char* FetchName(const char* pos, const VerbCall& call, Arg* name) {
  const char* after = NextArgAmpMarkup(pos, call.end, call.suffix, name);
  if (*name && !(*name)->empty() && (**name)[0] == '&') (*name)->erase(0, 1);
  return after;
}

// A reference argument without one leading '&' and one enclosing pair of
// single quotes.
Span ReferenceText(Span r) {
  if (!r.empty() && r[0] == '&') r.remove_prefix(1);
  if (r.size() >= 2 && r.front() == '\'' && r.back() == '\'') r = r.substr(1, r.size() - 2);
  return r;
}

// A plain variable reference: '&' and a name that computes nothing and is
// none of the object forms.
bool IsPlainVarReference(Span r) {
  if (r.size() < 2 || r[0] != '&') return false;
  Span name = r.substr(1);
  if (name.find_first_of("{[") != Span::npos) return false;
  return name[0] != '\'' && name[0] != '.' && name[0] != '<' && name[0] != '-';
}

// The state of one variable record, to be put back as it was.
struct SavedVar {
  bool existed = false;
  Arg value;
  Arg input_copy;
  uint8_t input_flags = 0;
  uint8_t placeholder = 0;
  uint8_t handler = 0;
};

SavedVar SaveVar(Span name) {
  SavedVar s;
  const Variable* r = FindVar(name);
  if (!r) return s;
  s.existed = true;
  if (r->HasValue()) s.value = std::string(r->Value());
  s.input_copy = r->input_copy;
  s.input_flags = r->input_flags;
  s.placeholder = r->placeholder;
  s.handler = r->handler;
  return s;
}

void RestoreVar(Span name, const SavedVar& s) {
  RequestContext& c = *g_ctx;
  const uint8_t transfer = c.transfer, preserve = c.input_preserve;
  c.transfer = c.input_preserve = 0;
  Variable* r = SetVar(name, s.value ? Span(*s.value) : kNone);
  c.transfer = transfer;
  c.input_preserve = preserve;
  if (!r) return;
  if (!s.existed) {
    UnsetVar(name);
    r->input_flags = 0;
    r->input_copy.reset();
    return;
  }
  r->input_copy = s.input_copy;
  r->input_flags = s.input_flags;
  r->placeholder = s.placeholder;
  r->handler = s.handler;
}

}  // namespace

// --- Flags of the next variable operation ---

void VerbLiteral(const VerbCall&) {
  g_ctx->raw_mode = 1;
  g_ctx->evaluate = 0;
}

void VerbPrivate(const VerbCall&) { g_ctx->private_mode = 1; }
void VerbInputing(const VerbCall&) { g_ctx->input_mode = 1; }
void VerbIpreserve(const VerbCall&) { g_ctx->input_preserve = 1; }

// --- Existence and input marks ---

void VerbExists(const VerbCall& call) {
  const char* p = SkipBlanks(call.start + 7, call.end);  // after "exists."
  TestDefined(p ? SpanOf(p, call.end) : kNone);
}

void VerbIv(const VerbCall& call) {
  Arg name;
  FetchName(call.start, call, &name);
  if (!name) {
    g_ctx->condition = 0;
    return;
  }
  EmitSpan(GetVarInputCopy(*name));
}

void VerbIsInput(const VerbCall& call) {
  Arg name;
  FetchName(call.start, call, &name);
  g_ctx->condition = name && TestVarFlags(*name, kWasInput) == 1;
}

void VerbIsFromInput(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  const uint8_t private_mode = c.private_mode;
  Arg name, list;
  const char* p = FetchName(call.start, call, &name);
  if (name) ArgBySuffix(p, call.end, call.suffix, &list);
  c.private_mode = private_mode;
  if (!name) {
    c.condition = 0;
    return;
  }
  const bool listed = !list || FindWordInList(*name, *list) != nullptr;
  c.condition = listed && TestVarFlags(*name, kFromInput) == 1;
}

void VerbIsVsafe(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  Arg argument;
  NextArgAmpMarkup(call.start, call.end, call.suffix, &argument);
  if (!argument) {
    c.condition = 0;
    return;
  }
  Span name = *argument;
  if (!name.empty() && name[0] == '&') name.remove_prefix(1);
  switch (TestVarFlags(name, kVerified)) {
    case 1:
      c.condition = 1;
      break;
    case 2:
      c.condition = 0;
      break;
    default:
      // The site's own "vunsafe" decides what an unverified value means.
      SetVar("vunsafe", *argument);
      RunStatement("vunsafe");
      break;
  }
}

// --- Setting and references ---

void VerbSet(const VerbCall& call) {
  const char* a = NextToken(call.start, call.end);
  if (!a) return;
  const char* e = ArgumentEnd(a, call.end);
  // The '&' goes onto the target as written, so that a bare name is a
  // variable; then the target is markup: braces in it compute the name.
  std::string written(a, e);
  if (!(CharClass(written[0]) & kClsSigil)) written.insert(0, 1, '&');
  const std::string target = MarkupToString(written);
  Arg value;
  ArgBySuffixNonEmpty(e, call.end, call.suffix, &value);
  const Span v = value ? Span(*value) : kNone;
  if (target.empty()) return;
  if (SameAsWritten(written, target))
    Assign(target, v);
  else
    AssignTo(target, v, false, false);  // a computed target is data: nothing of it runs
}

void VerbRefvalue(const VerbCall& call) {
  Arg v;
  const char* after = ArgBySuffix(call.start, call.end, call.suffix, &v);
  if (!v) return;
  Span r = ReferenceText(*v);
  if (r.empty()) return;
  // "The reference held in x" is data: a computed cell reference is read
  // with its parts as they stand, never run as a statement.
  ReferenceValue(r, AsWritten(call.start, after, v));
}

void VerbRefname(const VerbCall& call) {
  Arg v;
  ArgBySuffix(call.start, call.end, call.suffix, &v);
  if (v) EmitSpan(ReferenceText(*v));
}

void VerbVarname(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  const uint8_t echo = c.echo_mode;
  c.echo_mode = 1;
  c.echo_reads_cells = 1;
  Arg v;
  ArgBySuffix(call.start, call.end, call.suffix, &v);
  c.echo_mode = echo;
  c.echo_reads_cells = 0;
  if (v) EmitSpan(SkipSigil(*v));
}

void VerbWipe(const VerbCall& call) {
  const char* p = call.start;
  for (;;) {
    Arg v;
    p = NextArgAmpMarkup(p, call.end, call.suffix, &v);
    if (!v) return;
    const char* end = v->data() + v->size();
    for (const char* t = SkipBlanks(v->data(), end); t; t = SkipBlanks(t, end)) {
      const char* e = SkipToken(t, end);
      Span name = SpanOf(t, e);
      if (!name.empty() && (name[0] == '&' || name[0] == '\'')) name.remove_prefix(1);
      UnsetVar(name);
      t = e;
    }
  }
}

// --- Fallbacks ---

void VerbVo(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  const uint8_t end_tag = c.end_tag, echo = c.echo_mode, lookup = c.lookup_only;
  // An undefined word inside a candidate ends quietly.
  c.end_tag = 1;
  c.echo_mode = c.lookup_only = 0;
  EnterRuleRun();
  const char* p = call.start;
  for (;;) {
    Arg v;
    p = NextArgBracketed(p, call.end, call.suffix, &v);
    if (!v) break;
    if (!v->empty() && (*v)[0] != '\0') {
      EmitSpan(*v);
      break;
    }
  }
  LeaveRuleRun();
  c.end_tag = end_tag;
  c.echo_mode = echo;
  c.lookup_only = lookup;
  c.found = 1;
}

void VerbVoe(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  const uint8_t echo = c.echo_mode, lookup = c.lookup_only;
  EnterRuleRun();
  const char* p = call.start;
  for (;;) {
    c.echo_mode = c.lookup_only = 0;
    Arg v;
    const char* before = p;
    p = NextArgBracketed(p, call.end, call.suffix, &v);
    if (!v) break;
    if (AsWritten(before, p, v)) {
      // The page's own candidate: tested, and the winner run.
      if (TestDefined(*v)) {
        RunStatement(*v);
        break;
      }
    } else if (IsPlainVarReference(*v)) {
      // A computed candidate is data: it counts only as a plain variable
      // reference, whose value is written as it is.
      Span name = Span(*v).substr(1);
      c.condition = IsVarSet(name);
      if (c.condition) {
        EmitSpan(GetVar(name));
        break;
      }
    }
  }
  LeaveRuleRun();
  c.echo_mode = echo;
  c.lookup_only = lookup;
}

// --- Kinds, handlers and sizes ---

void VerbVtype(const VerbCall& call) {
  Arg name, type, context;
  const char* p = NextArgAmpMarkup(call.start, call.end, call.suffix, &name);
  if (!name) return;
  const Span target = SkipSigil(*name);
  p = NextArgBracketed(p, call.end, call.suffix, &type);
  uint16_t kind = 0;
  if (type) {
    if (IsNumber(*type))
      kind = static_cast<uint16_t>(AtoiSpan(*type));
    else if (EqualsNoCase(*type, "number"))
      kind = 32;
    else if (EqualsNoCase(*type, "currency"))
      kind = 33;
    else if (EqualsNoCase(*type, "date"))
      kind = 4;
  }
  SetVarKind(target, kind);
  if (!type) return;
  p = NextArgBracketed(p, call.end, call.suffix, &context);
  if (!context) return;
  // The handler is the page's own text, from the next token to the end.
  if (const char* handler = NextToken(p, call.end)) SetHandler(target, *context, SpanOf(handler, call.end));
}

void VerbVsize(const VerbCall& call) {
  Arg name, length;
  const char* p = FetchName(call.start, call, &name);
  if (!name) return;
  NextArgBracketed(p, call.end, call.suffix, &length);
  const int n = length ? AtoiSpan(*length) : 0;
  VarSize(*name, n > 0 ? static_cast<size_t>(n) : 0);
}

void VerbVctx(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  Arg context, value;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &context);
  if (!context) return;
  const SavedVar saved = SaveVar("var_ctx");
  const uint8_t transfer = c.transfer;
  c.transfer = 0;
  SetVar("var_ctx", *context);
  c.transfer = transfer;
  const uint8_t mode = c.var_context_mode;
  c.var_context_mode = 1;
  ArgBySuffixNonEmpty(p, call.end, call.suffix, &value);
  c.var_context_mode = mode;
  RestoreVar("var_ctx", saved);
  if (value) EmitSpan(*value);
}

// --- Walking ---

void VerbEachvar(const VerbCall& call) {
  const char* body = NextToken(call.start, call.end);
  if (!body) return;
  const Span text = SpanOf(body, call.end);
  // Every record is visited: a return or a break only keeps the rest of
  // the passes from running anything.
  EachVar([&](Variable*) { RunMarkup(text); });
}
