// Serving one request with faults injected: the request runs as the program
// would (ServeRequests with its environment, standard input and output, in
// the site's cgi-bin) in a forked child of the test, with the test switches
// of the memory and file layers set there. A child that crashes, hangs or
// leaves a sanitizer report is told apart from one that replies.
#pragma once

#include <string>
#include <vector>

#include "runtime/files.h"

struct FaultPlan {
  long refuse_allocation = 0;  // the allocation refused with all its retries (1 = the first), 0: none
  FileFaultPlan file;          // the file operation that fails
  bool count = false;          // count allocations and file operations instead
};

struct FaultRun {
  std::string reply;         // standard output
  std::string err;           // standard error
  int status = -1;           // exit status, -1 when it did not exit
  int signal = 0;            // the signal that ended it
  bool timed_out = false;    // killed after the time limit
  long allocations = 0;      // with FaultPlan::count
  long file_operations = 0;  // with FaultPlan::count

  // Empty when the child replied and exited by itself; else what happened.
  std::string Trouble() const;
};

inline FaultPlan CountingPlan() {
  FaultPlan p;
  p.count = true;
  return p;
}
inline FaultPlan RefusingPlan(long n) {
  FaultPlan p;
  p.refuse_allocation = n;
  return p;
}

// Every kind of file operation the switch can make fail.
inline constexpr unsigned kAllFileOps = kFileOpWrite | kFileOpReserve | kFileOpTruncate | kFileOpFlush;

// Serves the request on the site tree at `root` (its cgi-bin/vell.cgi is
// the program's name). `env` holds "NAME=value" texts; PATH is added.
FaultRun ServeWithFaults(const std::string& root, const std::vector<std::string>& env, const std::string& body,
                         const FaultPlan& plan, int timeout_ms = 20000);
