// Placeholder engine until the markup runner and evaluator land: page text
// is copied as it is and statements do nothing.
#include "runtime/engine_calls.h"
#include "runtime/output.h"

const char* RunPage(Span text) {
  EmitRaw(text);
  return SpanEnd(text);
}
const char* RunMarkup(Span text) {
  EmitRaw(text);
  return SpanEnd(text);
}
const char* RunStatement(Span text) { return SpanEnd(text); }
bool RunStatementText(Span) { return false; }
std::string MarkupToString(Span text) { return std::string(text); }
std::string ScriptToString(Span) { return std::string(); }
