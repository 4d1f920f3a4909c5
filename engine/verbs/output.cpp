// Output and HTML verbs: fixed characters, the one-shot flags of the next
// output verb, the page and its output marks, HTML escaping, the response
// header values, markup runs and output straight to the client.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/verbs/families.h"
#include "runtime/context.h"
#include "runtime/output.h"
#include "runtime/page_finish.h"
#include "runtime/writer.h"

// --- Fixed characters ---

void VerbLf(const VerbCall&) { EmitSpan("\n"); }
// "cr" writes a line feed too: pages use it for a new line.
void VerbCr(const VerbCall&) { EmitSpan("\n"); }
void VerbRt(const VerbCall&) { EmitSpan("\r"); }
void VerbNl(const VerbCall&) { EmitSpan("\n"); }
void VerbCrlf(const VerbCall&) { EmitSpan("\r\n"); }
void VerbTab(const VerbCall&) { EmitSpan("\t"); }

// --- One-shot and request flags ---

void VerbSoft(const VerbCall&) { g_ctx->soft = 1; }
void VerbUserly(const VerbCall&) { g_ctx->userly = 1; }
void VerbPrintout(const VerbCall&) { g_ctx->printout = 1; }
void VerbFulltail(const VerbCall&) { g_ctx->full_tail = 1; }
void VerbNohead(const VerbCall&) { g_ctx->response.header_written = 1; }
void VerbBrowserNocache(const VerbCall&) { g_ctx->response.no_cache = 1; }
void VerbImbk(const VerbCall&) { g_ctx->tolerant_scan = 1; }
void VerbImbkOff(const VerbCall&) { g_ctx->tolerant_scan = 0; }

void VerbXmp(const VerbCall&) {
  int16_t& depth = g_ctx->out.literal_depth;
  if (depth < INT16_MAX) ++depth;
}

// --- The page and its output marks ---

void VerbClear(const VerbCall&) { ResetPageOutput(); }

void VerbClose(const VerbCall&) { PopOutputMark('c'); }

void VerbPagebuff(const VerbCall&) {
  Span so_far = PageTextSoFar();
  if (IsNone(so_far)) return;
  // A copy first: writing it grows the very buffer it lies in.
  const std::string copy(so_far);
  EmitSpan(copy);
}
