// User-defined tags: lookup in the definition tables, the run of a body with
// its call frame, and the libraries that serve words not yet defined.
#include "engine/user_tags.h"

#include <string>

#include "engine/evaluate.h"
#include "engine/frames.h"
#include "engine/rules.h"
#include "runtime/context.h"
#include "runtime/definitions.h"
#include "runtime/engine_calls.h"
#include "runtime/file_objects.h"
#include "runtime/files.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"

namespace {

bool IsDefinitionTable(const FileObject* t) { return t && t->has_text && t->definitions; }

// The definition of the name in the table, and its body (none when empty).
const DefinitionEntry* Lookup(FileObject* table, Span name, Span* body) {
  if (!IsDefinitionTable(table) || IsNone(name) || name.empty()) return nullptr;
  const DefinitionEntry* entry = DefIndexLookup(table->definitions, name);
  if (!entry) return nullptr;
  if (entry->mode) g_ctx->definition_mode = *entry->mode;
  const char* b = NextToken(entry->key, entry->value_end);
  *body = b ? SpanOf(b, entry->value_end) : Span();
  return entry;
}

// The call word of an operand without its dots and then its ':' or '!'.
Span CallName(Span operand) {
  const char* s = operand.data();
  return Span(s, NameLength(s, SpanEnd(operand)));
}

}  // namespace

bool FindTagDefinitionIn(FileObject* table, Span name, Span* body) {
  Span b;
  const DefinitionEntry* entry = Lookup(table, name, &b);
  if (!entry || IsNone(b) || b.empty()) {
    *body = kNone;
    return false;
  }
  *body = b;
  return true;
}

bool FindTagDefinition(Span name, Span* body) {
  FileObjectState& o = g_ctx->objects;
  for (FileObject* t : {o.formtags, o.alltags, o.static_tags})
    if (FindTagDefinitionIn(t, name, body)) return true;
  return false;
}

const char* CallTagDefinitionIn(FileObject* table, Span operand) {
  RequestContext& c = *g_ctx;
  c.found = 0;
  if (!IsDefinitionTable(table) || IsNone(operand) || operand.empty()) return nullptr;
  Span body;
  const DefinitionEntry* entry = Lookup(table, CallName(operand), &body);
  if (!entry) {
    c.found = 0;
    return nullptr;
  }
  if (c.lookup_only) {
    c.found = 1;
    return c.empty_text;
  }
  if (IsNone(body) || body.empty()) return c.empty_text;
  PushFrame(operand.data(), SpanEnd(operand));
  CurrentFrame()->flags |= kFrameDefinition;
  if (entry->mode && *entry->mode == ':') {
    if (c.document_mode)
      RunRuleMarkup(body);
    else
      RunMarkup(body);
  } else {
    RunStatement(body);
  }
  // A definition call consumes one return level.
  if (c.return_count > 0) --c.return_count;
  PopFrame();
  c.found = 1;
  return body.data();
}

bool CallTag(Span operand) {
  RequestContext& c = *g_ctx;
  // The quiet mode of an end tag reaches into the body of the definition
  // that serves it, and no further.
  if (c.end_tag) c.end_tag = c.end_tag == 100 ? 0 : 100;
  FileObjectState& o = c.objects;
  for (FileObject* t : {o.formtags, o.alltags, o.static_tags})
    if (CallTagDefinitionIn(t, operand)) return true;
  return false;
}

namespace {

bool RetryLibraryTables(Span operand) {
  FileObjectState& o = g_ctx->objects;
  return CallTagDefinitionIn(o.alltags, operand) || CallTagDefinitionIn(o.static_tags, operand);
}

}  // namespace

bool CallLibraryTag(Span dir, Span file, Span operand) {
  RequestContext& c = *g_ctx;
  if (c.lookup_only) return false;
  std::optional<std::string> path = PathJoinNew(dir, file);
  if (!path) return false;
  if (FileObjectFind(*path)) return false;  // loaded before in this request
  LoadAndRunFile(nullptr, *path);
  if (!RetryLibraryTables(operand)) return false;
  uint8_t condition = c.condition;
  const char* s = operand.data();
  AppendVar(file, SpanOf(s, SkipToken(s, SpanEnd(operand))), " ");
  c.condition = condition;
  return true;
}

bool CallFileTag(Span path, Span operand) {
  if (g_ctx->lookup_only || IsNone(path) || path.empty()) return false;
  if (!LoadAndRunFile(nullptr, path)) return false;
  return RetryLibraryTables(operand);
}

void RunLoadedFile(FileObject* file) {
  RequestContext& c = *g_ctx;
  if (!file || !file->has_text) return;
  // The text runs from a kept copy, since definitions point into it for the
  // rest of the request (the record's own text may be edited or released).
  if (IsNone(file->kept_text) || file->kept_text != Span(file->text)) file->kept_text = KeepText(file->text);
  DefinitionIndex* target = c.interp.definition_target;
  std::string page_path = c.paths.page_path;
  c.paths.page_path = file->name;
  c.interp.definition_target = c.objects.alltags ? c.objects.alltags->definitions : nullptr;
  // The library runs for its definitions; its output is discarded. In
  // document mode it runs through the rule runner (its "class" elements
  // define classes), otherwise as page markup.
  if (c.document_mode)
    RuleMarkupToString(file->kept_text);
  else
    MarkupToString(file->kept_text);
  c.interp.definition_target = target;
  c.paths.page_path = std::move(page_path);
}
