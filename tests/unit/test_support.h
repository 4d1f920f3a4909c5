// A request context for in-process unit tests: a fresh RequestContext with
// its page sink and variable table, freed again when the test ends.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "runtime/context.h"
#include "runtime/definitions.h"
#include "runtime/engine_calls.h"
#include "runtime/errors.h"
#include "runtime/file_objects.h"
#include "runtime/output.h"
#include "runtime/page_finish.h"
#include "runtime/variables.h"

struct TestRequest {
  RequestContext* ctx;
  FileObject tables[3];  // "formtags", "alltags", "static_tags", as the set-up makes them
  TestRequest() {
    ctx = new RequestContext();
    g_ctx = ctx;
    g_out = &ctx->out;
    ctx->out.page_sink = PushSink(kPageBufferSize);
    ctx->out.page_start = ctx->out.page_end = ctx->out.page_sink->start;
    ctx->out.output_stream = stdout;
    VarTableNew();
    const char* names[] = {"formtags", "alltags", "static_tags"};
    for (int i = 0; i < 3; ++i) {
      tables[i].name = names[i];
      tables[i].has_text = true;
      tables[i].text = "VIRTUAL";
      tables[i].definitions = DefIndexNew();
    }
    ctx->objects.formtags = &tables[0];
    ctx->objects.alltags = &tables[1];
    ctx->objects.static_tags = &tables[2];
  }
  ~TestRequest() {
    g_ctx = ctx;
    g_out = &ctx->out;
    FreeSinks();
    VarTableFree();
    for (FileObject& t : tables) DefIndexFree(t.definitions);
    delete ctx;
    g_ctx = nullptr;
    g_out = nullptr;
    ReleaseTerminationSignals();  // a reply written by the test holds them
  }
  // Runs a statement of page code, such as a definition of a site routine.
  void Run(const std::string& statement) { RunStatement(KeepText(statement)); }
  // Defines the page-finish routines that every site must define, empty.
  void DefineFinishRoutines() {
    Run("define! make_body_top");
    Run("define! make_body_end");
  }
  // The page text written so far.
  std::string Page() const {
    SyncPageEnd();
    return std::string(ctx->out.page_start, ctx->out.page_end - ctx->out.page_start);
  }
};

// Stores a value as the form decoder does, with its input marks.
inline void FormValue(Span name, Span value) {
  g_ctx->input_mode = 1;
  SetVarFromInput(name, value);
  g_ctx->input_mode = 0;
}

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

// Runs `body` with the process's standard output going to a temporary file
// and returns what was written there.
template <typename F>
std::string CaptureStdout(F body) {
  std::fflush(stdout);
  int saved = dup(1);
  FILE* tmp = std::tmpfile();
  dup2(fileno(tmp), 1);
  try {
    body();
  } catch (...) {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::fclose(tmp);
    throw;
  }
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out;
  std::rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}
