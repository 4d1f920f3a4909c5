// The fatal error exit: every subsystem ends a failing request here with a
// numbered code. The exit never returns: it writes the log row and the error
// page on the live state, releases the request, and throws RequestExit,
// which main (and the test harness) catch.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/text.h"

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
