// Placeholder error exit until the error pages and log land: a short
// built-in page, then the request is released and ended.
#include <cstdio>
#include <string>

#include "runtime/context.h"
#include "runtime/driver.h"
#include "runtime/errors.h"
#include "runtime/page_finish.h"

void ErrorExit(int code, Span extra) {
  if (!g_ctx || RequestReleasing()) throw RequestExit{0};
  RequestContext& c = *g_ctx;
  if (++c.errors.error_depth >= 3) throw RequestExit{0};
  ResetPageOutput();
  std::string page = "<html><body><h1>Error " + std::to_string(code) + "</h1>";
  if (!IsNone(extra)) page.append(extra.data(), extra.size());
  EmitRaw(page);
  PrintHttpHeader();
  std::fwrite(page.data(), 1, page.size(), stdout);
  std::fflush(stdout);
  ExitRequest(0);
}
