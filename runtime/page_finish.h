// Page finish and the HTTP header: Content-Length, the last site hooks, the
// header written once, and the page written with its three insert texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/text.h"

struct ResponseState {
  std::string http_status = "200 OK";
  std::string content_type = "text/html";
  std::optional<std::string> extra_headers;  // extra header lines that pages set
  int64_t content_length = 0;                // 0 = no Content-Length line
  uint8_t no_cache = 0;
  uint8_t header_written = 0;
  uint8_t body_sent = 0;       // page text went straight to the client before the finish
  uint8_t reply_complete = 0;  // a file was sent as the whole reply: nothing more goes out
};

// --- The reply rules ---
// A web server may end the program as soon as it has the whole reply
// (lighttpd sends SIGTERM then), so whatever the visitor can have seen must
// be on disk before the reply's last byte, and no save may be cut in half.

// Blocks SIGTERM, SIGHUP, SIGINT and SIGQUIT from here until the process
// ends; one that arrives meanwhile takes effect then. Every writer of
// standard output calls it before its first byte. Idempotent.
void HoldTerminationSignals();
// Lets them through again, as they were before the hold (the driver, before
// a restart serves the request again).
void ReleaseTerminationSignals();
bool TerminationSignalsHeld();
// Keeps the termination signals waiting while one save or log row is
// written, so a signal never leaves a file half-written. The mask before the
// outermost scope comes back at its end, unless the signals are held for
// good by then. Touches no request state.
struct TerminationSignalsScope {
  TerminationSignalsScope();
  ~TerminationSignalsScope();
  TerminationSignalsScope(const TerminationSignalsScope&) = delete;
  TerminationSignalsScope& operator=(const TerminationSignalsScope&) = delete;
};
// Saves every modified file object and releases every file lock of the
// request, before the reply is written; holds the termination signals from
// here on. A save that fails ends the request with error 4 naming the table
// (while an error page is not already being written for an earlier failure);
// the release of the request does not try that save again.
void SaveBeforeReply();

void PrintHttpHeader();
void WriteBody(Span text);
void FlushPage(char* from, Span body_top, Span body_end);
void FinishPage();
// The page finish for a reply whose body goes on with `following` more
// bytes that the caller writes itself (a file sent after the page): they
// count in Content-Length, and an empty page is then no error.
void FinishPageBefore(int64_t following);
void ResetPageOutput();
// Writes the page so far straight to the client (the verbs print and
// write), after the header when that has not been written yet (then
// without a Content-Length line). Nothing once the reply is complete.
void FlushPageToClient();
