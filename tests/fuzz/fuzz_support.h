// What the fuzz targets share: a scratch copy of the fuzz site that is put
// back after every input, whole requests served in this process (the
// environment, standard input and standard output of a CGI process), the
// sandbox of the page targets, a per-input time limit, and the check that a
// reply's header is well formed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reply_check.h"

namespace fuzz {

struct Setup {
  // Copy the fuzz site into a scratch folder and serve requests there.
  bool site = false;
  // Confine the process before the first input: files may be changed only
  // under the scratch folder and the fuzzer's own output folders; commands,
  // forks and sockets fail at once.
  bool sandbox = false;
  // Page code may run long on purpose (a loop of a billion passes): past a
  // fifth of the time limit it is told to exit, as "exit" would; only what
  // does not stop then counts as a hang.
  bool stop_long_pages = false;
};

// Once per process, from LLVMFuzzerInitialize (which may add flags to argv).
void Init(int* argc, char*** argv, const Setup& setup);

// The scratch site's root (its cgi-bin, web, global and mirror folders).
const std::string& SiteRoot();

// `text` with every "@ROOT@" replaced by the scratch site's root, as the
// fixture files are copied.
std::string WithSiteRoot(std::string text);

// Puts every file and folder of the scratch site back as it was copied:
// what an input added is removed, what it changed or removed is rewritten.
void RestoreSite();

using Env = std::vector<std::pair<std::string, std::string>>;

// Serves one request in this process as the program would: exactly this
// environment (PATH added), `body` on standard input, the site's cgi-bin as
// the working directory and its vell.cgi as the program. Returns what was
// written to standard output.
std::string Serve(const Env& env, std::string_view body, const std::string& program = "vell.cgi");

// Stops the process with a report when `ok` is false.
void Require(bool ok, const std::string& what);

// Stops the process with a report, the reply's start included, when `reply`
// is not a well-formed CGI reply to a request of `method`.
void RequireWellFormedReply(std::string_view reply, std::string_view method);

// Decodes the escapes \n, \r, \t, \\ and \xHH of a value of a fuzz input.
std::string Unescape(std::string_view text);

}  // namespace fuzz
