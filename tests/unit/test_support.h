// A request context for in-process unit tests: a fresh RequestContext with
// its page sink and variable table, freed again when the test ends.
#pragma once

#include <string>

#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/output.h"
#include "runtime/variables.h"

struct TestRequest {
  RequestContext* ctx;
  TestRequest() {
    ctx = new RequestContext();
    g_ctx = ctx;
    g_out = &ctx->out;
    ctx->out.page_sink = PushSink(kPageBufferSize);
    ctx->out.page_start = ctx->out.page_end = ctx->out.page_sink->start;
    ctx->out.output_stream = stdout;
    VarTableNew();
  }
  ~TestRequest() {
    g_ctx = ctx;
    g_out = &ctx->out;
    FreeSinks();
    VarTableFree();
    delete ctx;
    g_ctx = nullptr;
    g_out = nullptr;
  }
  // The page text written so far.
  std::string Page() const {
    SyncPageEnd();
    return std::string(ctx->out.page_start, ctx->out.page_end - ctx->out.page_start);
  }
};

// Runs `body`; returns the status when it ended the request through the
// error exit, or -1 when it returned normally.
template <typename F>
int EndsRequest(F body) {
  try {
    body();
  } catch (const RequestExit& e) {
    return e.status;
  }
  return -1;
}
