// The control verbs the language core stands on: definitions ("define!",
// "define:") and the return and break counters ("exit", "ex", "ex.",
// "break", "cx", "cx.", "continue"). The loops and the positional verbs of
// the same family live in control.cpp.
#include <string>

#include "engine/evaluate.h"
#include "engine/verbs/families.h"
#include "runtime/context.h"
#include "runtime/definitions.h"
#include "runtime/file_objects.h"
#include "runtime/scanner.h"
#include "runtime/writer.h"

namespace {

// The definition's mode byte lives as long as the definition does.
const char kStatementMode = '!';
const char kMarkupMode = ':';

}  // namespace

void VerbDefine(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  InterpState& in = c.interp;
  const char* end = call.end;
  in.define_start = call.start;
  const char* name = NextToken(call.start, end);
  if (!name) {
    in.define_start = nullptr;
    return;
  }
  const char* mode = call.start[6] == ':' ? &kMarkupMode : &kStatementMode;
  if (*name == '{') {
    // A computed name: the braces' output followed by the rest of the
    // operand becomes the definition's text, kept for the whole request.
    const char* group_end = SkipToken(name, end);
    uint8_t library_mode = c.library_mode;
    c.library_mode = 0;
    std::string text =
        ScriptToBuffer(static_cast<size_t>(end - name) + 64, SpanOf(name + 1, group_end > name + 1 ? group_end - 1 : group_end));
    c.library_mode = library_mode;
    text.append(group_end, static_cast<size_t>(end - group_end));
    Span kept = KeepText(std::move(text));
    name = kept.data();
    end = SpanEnd(kept);
  }
  const char* name_end = SkipToken(name, end);
  Span defined = SpanOf(name, name_end);
  if (SpanEquals(defined, "library_init")) {
    const char* body = SkipBlanksOrEnd(name_end, end);
    in.library_init_start = body;
    in.library_init_end = end;
    in.library_init_mode = mode;
  } else {
    DefinitionIndex* index = in.definition_target;
    if (!index && c.objects.formtags) index = c.objects.formtags->definitions;
    if (index && !defined.empty()) DefIndexInsert(index, defined, end, mode);
  }
  in.define_start = nullptr;
}

void VerbExit(const VerbCall&) { g_ctx->return_count = 30000; }

void VerbEx(const VerbCall&) { ++g_ctx->return_count; }

void VerbExDot(const VerbCall& call) {
  int n = 0;
  NextWordInt(call.start + 3, call.end, &n);
  g_ctx->return_count = n;
}

void VerbBreak(const VerbCall&) { g_ctx->return_count = -1; }

void VerbCx(const VerbCall&) { ++g_ctx->break_count; }

void VerbCxDot(const VerbCall& call) {
  int n = 0;
  NextWordInt(call.start + 3, call.end, &n);
  g_ctx->break_count = n;
}

void VerbContinue(const VerbCall&) { g_ctx->break_count = -1; }
