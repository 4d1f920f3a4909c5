// The debug and information verbs: raising and logging errors, the wait and
// error tests, standard error redirected or closed, the process ended at
// once, and the dumps of the engine's state (call frames, rule objects,
// definition tables, file objects, environment, program arguments). Every
// dump masks passwords and escapes what it shows.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "engine/verbs/families.h"
#include "runtime/context.h"
#include "runtime/debug_dumps.h"
#include "runtime/driver.h"
#include "runtime/error_log.h"
#include "runtime/errors.h"
#include "runtime/output.h"
#include "runtime/page_finish.h"
#include "runtime/paths.h"
#include "runtime/writer.h"

namespace {

// Puts the descriptor on standard error (descriptor 2 is never left free:
// children and later writes use whatever it now names) and closes it.
void OntoStderr(int fd) {
  if (fd < 0) return;
  if (fd == 2) {
    fcntl(2, F_SETFD, 0);
    return;
  }
  dup2(fd, 2);
  close(fd);
}

int OpenDevNull() { return open("/dev/null", O_RDWR | O_CLOEXEC); }

}  // namespace

void VerbError(const VerbCall& call) {
  std::optional<std::string> code;
  ArgBySuffix(call.start, call.end, call.suffix, &code);
  if (!code) return;
  ErrorExit(AtoiSpan(*code));
}

void VerbLogError(const VerbCall& call) {
  std::optional<std::string> code, text;
  const char* after = NextArgBracketed(call.start, call.end, call.suffix, &code);
  if (!code || !after) return;
  ArgBySuffix(after, call.end, call.suffix, &text);
  if (!text || text->empty()) return;
  LogError(AtoiSpan(*code), *text);
}

void VerbIsWarnings(const VerbCall&) { g_ctx->condition = g_ctx->had_to_wait ? 1 : 0; }

void VerbIsErrors(const VerbCall&) { g_ctx->condition = g_ctx->errors.error_rows != 0 ? 1 : 0; }

void VerbSendStderr(const VerbCall& call) {
  std::optional<std::string> file;
  const char* taken = ArgBySuffix(call.start, call.end, call.suffix, &file);
  if (!file) return;
  // The name as the page wrote it is used as it stands, from the working
  // directory; a computed one must pass the guard, else nothing changes.
  std::string path = *file;
  if (!AsWritten(call.start, taken, file)) {
    std::optional<std::string> guarded = GuardComputedPath(*file);
    if (!guarded) return;
    path = std::move(*guarded);
  }
  std::fflush(stderr);
  int fd = -1;
  if (!path.empty() && path.find('\0') == std::string::npos)
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);  // "w+" under the engine's mask
  if (fd < 0) fd = OpenDevNull();
  OntoStderr(fd);
  clearerr(stderr);
}

void VerbFlushStderr(const VerbCall&) { std::fflush(stderr); }

void VerbNostderr(const VerbCall&) {
  // Closed for the page: later writes go nowhere, and descriptor 2 is not
  // left free for a file to take.
  std::fflush(stderr);
  OntoStderr(OpenDevNull());
}

void VerbShowenv(const VerbCall&) { DumpEnvironment(); }

void VerbXPrinthead(const VerbCall&) {
  // Content-Length is still 0 here, so the header has no such line; the
  // page finish later writes the page without a second header.
  HoldTerminationSignals();
  PrintHttpHeader();
}

void VerbXExit1(const VerbCall&) {
  // The request's changes are saved before the process (and with it the
  // reply) ends; no page finish.
  SaveBeforeReply();
  ExitRequest(0);
}

void VerbXOut(const VerbCall& call) {
  std::optional<std::string> text;
  ArgBySuffix(call.start, call.end, call.suffix, &text);
  if (!text) return;
  // A file sent as the whole reply ends it: nothing more may follow its
  // Content-Length.
  if (g_ctx->response.reply_complete) return;
  // Straight to standard output, ahead of the header when it is not written
  // yet; the termination signals are held from the first byte.
  HoldTerminationSignals();
  if (!text->empty()) std::fwrite(text->data(), 1, text->size(), stdout);
  std::fflush(stdout);
}

void VerbXExit2(const VerbCall&) {
  std::fflush(stdout);
  _exit(0);
}

void VerbXFiles(const VerbCall&) { DumpFileObjects(); }

void VerbXArgs(const VerbCall&) {
  RequestContext& c = *g_ctx;
  for (int i = 0; i < c.argc && c.argv_ref && c.argv_ref[i]; ++i) {
    EmitChar('[');
    EmitShown(SpanOfC(c.argv_ref[i]));
    EmitRaw("] ");
  }
}

void VerbXTags(const VerbCall&) { DumpCallFrames(); }

void VerbXClasses(const VerbCall&) { DumpRuleObjects(); }

void VerbXAlltags(const VerbCall&) { DumpTagSets(); }

void VerbVers(const VerbCall&) {
  EmitString(kReleaseMajor);
  EmitChar('.');
  EmitString(kReleaseMinor);
}

void VerbUnix(const VerbCall&) {}

void VerbFault(const VerbCall&) {}
