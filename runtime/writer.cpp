// Placeholder until the output writer lands.
#include <cstdio>

#include "runtime/context.h"
#include "runtime/writer.h"

const char* RealToText(double x) {
  std::snprintf(g_ctx->out.number_text, sizeof g_ctx->out.number_text, "%f", x);
  return g_ctx->out.number_text;
}
void EmitSpan(Span s) { EmitRaw(s); }
