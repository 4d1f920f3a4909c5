// The forms the dispatcher serves itself: '%' comma lists, '&' and '\''
// references, '@' cells, '?' cell cursors, '~' paths and table sources, '$'
// environment words, and xext.
#include <cstdlib>
#include <string>

#include "engine/evaluate.h"
#include "engine/objects.h"
#include "engine/verbs/families.h"
#include "runtime/cells.h"
#include "runtime/context.h"
#include "runtime/output.h"
#include "runtime/paths.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

// After "%%" the operand is written from its second '%' on, without being evaluated. Otherwise
// each item is evaluated by itself, and the commas are written even around items that give no
// value, so the others keep their places in the list.
void VerbPercent(const VerbCall& call) {
  Span op = CallOperand(call);
  if (op.size() >= 2 && op[1] == '%') {
    EmitSpan(op.substr(1));
    return;
  }
  EmitChar('%');
  const char* p = call.start + 1;
  const char* end = call.end;
  while (p < end) {
    const char* q = SkipToComma(p, end);
    if (std::optional<std::string> value = EvalCommaItem(SpanOf(p, q))) EmitSpan(*value);
    if (q >= end) break;
    EmitChar(',');
    p = q + 1;
  }
}

void VerbReference(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  Span op = CallOperand(call);
  const char sigil = op[0];
  Span rest = op.substr(1);
  std::string computed;
  Span name = rest;
  const bool as_written = rest.empty() || (rest[0] != '{' && rest[0] != '[');
  if (!as_written) {
    // The modes in force are meant for the outer reference. They are cleared so that the inner
    // text is evaluated in the ordinary way, then put back before the name is looked up.
    uint8_t context = c.var_context_mode, echo = c.echo_mode, lookup = c.lookup_only, priv = c.private_mode;
    c.var_context_mode = c.echo_mode = c.lookup_only = c.private_mode = 0;
    computed = ScriptToString(rest);
    c.var_context_mode = context;
    c.echo_mode = echo;
    c.lookup_only = lookup;
    c.private_mode = priv;
    name = computed;
    c.saved_condition = c.condition;
  } else {
    c.saved_condition = 0;
  }
  if (c.echo_mode) {
    EmitChar(sigil);
    EmitSpan(name);
  } else {
    // The first byte chooses the kind of reference. Anything above '@', letters included, goes
    // straight to the variables; quotes, '.', '<' and '-' lead to the other lookups, and the rest
    // fall back to a variable.
    const char first = name.empty() ? '\0' : name[0];
    if (Byte(first) > '@') {
      EmitSpan(GetVar(name));
    } else if (first == '\'' && name.size() >= 2 && name.back() == '\'') {
      ReferenceValue(name.substr(1, name.size() - 2), as_written);
    } else if (first == '.') {
      TagAttributeValue(name.substr(1));
    } else if (first == '<') {
      ObjectMember(name.substr(1), true, as_written);
    } else if (first == '-') {
      TagProperty(name.substr(1));
    } else {
      EmitSpan(GetVar(name));
    }
  }
  // These modes last for one reference, so they are cleared in echo mode too.
  c.evaluate = 0;
  c.raw_mode = 0;
  c.private_mode = 0;
}

void VerbCell(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  Span op = CallOperand(call);
  std::string computed;
  Span ref = op.substr(1);
  const bool as_written = !(op.size() >= 2 && op[1] == '@');
  if (!as_written) {
    // With '@@' the text after both signs is computed first, with echo off so that it gives values
    // and not its own source.
    uint8_t echo = c.echo_mode;
    c.echo_mode = 0;
    computed = MarkupToString(op.substr(2));
    c.echo_mode = echo;
    ref = computed;
  }
  if (c.echo_mode && !c.echo_reads_cells) {
    EmitChar('@');
    EmitSpan(ref);
    return;
  }
  // The items of a reference the page wrote are evaluated; one computed by
  // '@@' is data, so a value it holds is not run again.
  EmitCell(ref, as_written);
}

namespace {

// Whether none of the reference's parts would be evaluated: the '?' form
// evaluates every part that begins with a sigil, '.', '{' or '['.
bool CursorPartsArePlain(Span ref) {
  const char* p = ref.data();
  const char* end = SpanEnd(ref);
  for (;;) {
    const char* q = SkipToComma(p, end);
    // An empty item counts as plain. So "a,b" passes, while "a,.b" fails on its second part.
    if (q > p && ((CharClass(*p) & kClsSigil) || *p == '.' || *p == '{' || *p == '['))
      return false;
    if (q >= end) return true;
    p = q + 1;
  }
}

}  // namespace

void VerbCellCursor(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  Span op = CallOperand(call);
  std::string computed;
  Span ref = op.substr(1);
  const bool as_written = !(op.size() >= 2 && op[1] == '{');
  if (!as_written) {
    uint8_t echo = c.echo_mode, lookup = c.lookup_only;
    c.echo_mode = c.lookup_only = 0;
    // The brace stays in the text to be evaluated, unlike '@@', where both signs are dropped.
    computed = MarkupToString(op.substr(1));
    c.echo_mode = echo;
    c.lookup_only = lookup;
    ref = computed;
  }
  if (c.echo_mode) {
    EmitChar('?');
    EmitSpan(ref);
    return;
  }
  // A computed reference is data: one whose parts would run again is not read.
  if (!as_written && !CursorPartsArePlain(ref)) return;
  EmitSpan(CellCursor(ref));
}

void VerbTilde(const VerbCall& call) {
  Span op = CallOperand(call);
  Span rest = op.substr(1);
  if (!g_ctx->document_mode) {
    // Outside document mode these table sources are written without the '~' and are neither
    // evaluated nor mapped to a path.
    bool locator = StartsWithNoCase(rest, "SQL:") || StartsWithNoCase(rest, "FILE:") ||
                   StartsWithNoCase(rest, "ODBC:") || StartsWithNoCase(rest, "WGREP:");
    if (locator) {
      EmitSpan(rest);
      return;
    }
  }
  std::string path = MarkupToString(op);
  if (std::optional<std::string> mapped = PathMap(path)) EmitSpan(*mapped);
}

void VerbEnvironment(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  Span op = CallOperand(call);
  if (c.echo_mode) {
    EmitSpan(op);
    return;
  }
  std::string name = MarkupToString(op.substr(1));
  if (IsRequestEnvironmentName(name)) NoteOutsideInput();
  const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
  // A variable that is set but empty still counts as found. Finding one leaves the condition
  // alone; only a missing one, or an empty name, sets it to 0.
  if (value) {
    EmitString(value);
    c.found = 1;
  } else {
    c.found = 0;
    c.condition = 0;
  }
}

void VerbXext(const VerbCall&) {
  if (g_ctx->site.x_mode) EmitString(".x");
}
