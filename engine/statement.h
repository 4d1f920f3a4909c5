// The statement evaluator: tokens, keywords, clause ends and the condition
// flag. RunStatement and RunStatementText are declared in
// runtime/engine_calls.h.
#pragma once

#include <cstdint>

#include "runtime/engine_calls.h"
#include "runtime/text.h"

// TokenEnd is declared in runtime/engine_calls.h.
const char* StatementEnd(const char* p, const char* end);
const char* StatementEndTrimmed(const char* p, const char* end);
const char* SkipToThenElse(const char* p, const char* end);
void EndClause(bool keep, uint8_t echo);
