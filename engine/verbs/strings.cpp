// String verbs. So far only the one-shot flag the comparisons read.
#include "engine/verbs/families.h"
#include "runtime/context.h"

void VerbNocase(const VerbCall&) { g_ctx->nocase = 1; }
