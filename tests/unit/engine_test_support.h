// Helpers for the language engine's tests: run a page text in the current
// TestRequest and read what it wrote, catch an error exit with its code, and
// give the request the three definition tables.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "runtime/context.h"
#include "runtime/definitions.h"
#include "runtime/engine_calls.h"
#include "runtime/file_objects.h"
#include "tests/unit/test_support.h"

// The page text written so far in the current request.
inline std::string PageSoFar() {
  SyncPageEnd();
  const OutputState& o = g_ctx->out;
  return std::string(o.page_start, static_cast<size_t>(o.page_end - o.page_start));
}

// Runs a page text (kept alive like a page file) and returns the page text
// written by it.
inline std::string RunPageText(const std::string& page) {
  size_t before = PageSoFar().size();
  RunPage(KeepText(page));
  return PageSoFar().substr(before);
}

struct ErrorRun {
  bool ended = false;  // the run ended through the error exit
  int code = -1;       // its error code, when the error page shows it
  std::string output;  // what the error exit wrote
};

// Runs `body`, which is expected to end the request through the error exit;
// the code is read from the error page.
template <typename F>
ErrorRun CatchError(F body) {
  RequestContext* ctx = g_ctx;
  // The error log goes to a scratch file, so the extra text that the log
  // row carries can be read back with the page.
  char log_path[] = "/tmp/vell-errlog-XXXXXX";
  int fd = mkstemp(log_path);
  if (fd >= 0) close(fd);
  SetVar("logfile", log_path);
  testing::internal::CaptureStdout();
  int status = EndsRequest(body);
  ErrorRun run;
  run.output = testing::internal::GetCapturedStdout();
  g_ctx = ctx;
  g_out = &ctx->out;
  run.output += PageSoFar();
  if (FILE* log = std::fopen(log_path, "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, log)) > 0) run.output.append(buf, n);
    std::fclose(log);
  }
  std::remove(log_path);
  if (status < 0) return run;
  run.ended = true;
  std::smatch m;
  static const std::regex code_text("(?:Exit: |Error )([0-9]+)");
  if (std::regex_search(run.output, m, code_text)) run.code = std::stoi(m[1]);
  return run;
}

inline ErrorRun RunExpectingError(const std::string& page) {
  Span text = KeepText(page);
  return CatchError([&] { RunPage(text); });
}

// The three definition tables of a request, as the set-up makes them.
struct DefinitionTables {
  FileObject formtags, alltags, static_tags;
  DefinitionTables() {
    FileObject* tables[] = {&formtags, &alltags, &static_tags};
    const char* names[] = {"formtags", "alltags", "static_tags"};
    for (int i = 0; i < 3; ++i) {
      tables[i]->name = names[i];
      tables[i]->has_text = true;
      tables[i]->text = "VIRTUAL";
      tables[i]->definitions = DefIndexNew();
    }
    g_ctx->objects.formtags = &formtags;
    g_ctx->objects.alltags = &alltags;
    g_ctx->objects.static_tags = &static_tags;
  }
  ~DefinitionTables() {
    for (FileObject* t : {&formtags, &alltags, &static_tags}) DefIndexFree(t->definitions);
  }
};

// Runs a page text in a fresh request: what it wrote, or "error N" when it
// ended through the error exit with code N.
inline std::string PageResult(const std::string& page) {
  TestRequest req;
  DefinitionTables definitions;
  std::string written;
  ErrorRun run = CatchError([&] { written = RunPageText(page); });
  return run.ended ? "error " + std::to_string(run.code) : written;
}
