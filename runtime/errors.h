// The fatal error exit: every subsystem ends a failing request here with a
// numbered code. The exit never returns: it writes the log row and the error
// page on the live state, releases the request, and throws RequestExit,
// which main (and the test harness) catch.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/text.h"

// The engine's release, "4.105": the error page's release text and "vers".
inline constexpr char kReleaseMajor[] = "4";
inline constexpr char kReleaseMinor[] = "105";

struct ErrorState {
  int32_t error_rows = 0;   // error-log rows written by this request
  int32_t error_depth = 0;  // nesting of the error exit
  int saved_errno = 0;      // errno at the entry of the first error exit
  bool releasing = false;   // the request is being released
};

// Thrown to end the request once it has been released; carries the exit status.
struct RequestExit {
  int status = 0;
};

[[noreturn]] void ErrorExit(int code, Span extra = kNone);

// The information page alone (the CGI input checks: codes 26, 27 and 28),
// then the end of the request; no log row. Never returns.
[[noreturn]] void InfoPageExit(int code);
// The install form (install mode, no map file yet), then the end of the
// request. Never returns.
[[noreturn]] void InstallForm();
// The HTTP header and the head of the information page for a code.
void WriteInfoPage(int code);

// Opens of the error log's own files must never end the request. While a
// QuietOpenScope is alive, the file layer's error 4 (retries used up, lock
// failed) throws QuietOpenFailed instead of ending the request, and the
// opener treats the file as one that cannot be opened.
struct QuietOpenFailed {};
struct QuietOpenScope {
  QuietOpenScope();
  ~QuietOpenScope();
  QuietOpenScope(const QuietOpenScope&) = delete;
  QuietOpenScope& operator=(const QuietOpenScope&) = delete;
};
bool QuietOpenActive();
