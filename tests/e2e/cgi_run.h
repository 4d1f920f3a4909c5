// Running a built program as a CGI process: a temporary site tree made from
// a fixture, a clean environment, standard input, and the captured output
// and exit status. Shared by the end-to-end cases and the web-server test.
#pragma once

#include <optional>
#include <string>
#include <vector>

// A temporary directory that is removed when the object goes away (unless
// `keep` was set, so that a failing case can be looked at).
struct TempTree {
  std::string root;
  bool keep = false;
  explicit TempTree(const std::string& prefix);
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
};

// Copies a fixture directory into `to`, replacing "@ROOT@" in every file
// with `root`. Returns an error text, or empty on success.
std::string CopyFixture(const std::string& from, const std::string& to, const std::string& root);

// Writes a file (making its directories). Returns an error text or empty.
std::string WriteFile(const std::string& path, const std::string& bytes);
std::optional<std::string> ReadFile(const std::string& path);

struct RunResult {
  int exit_status = -1;  // exit code, or -1 when it ended by a signal
  int signal = 0;
  bool timed_out = false;
  std::string out, err;
  std::string error;  // the process could not be started
};

// Runs the program with exactly this environment (plus the sanitizer
// options of the caller's environment) in directory `cwd`, feeding
// `stdin_text`; kills its process group when it runs past the timeout.
RunResult RunProgram(const std::string& program, const std::string& argv0, const std::string& cwd,
                     const std::vector<std::string>& env, const std::string& stdin_text,
                     int timeout_seconds);

// True when stderr holds an AddressSanitizer/UndefinedBehaviorSanitizer report.
bool HasSanitizerReport(const std::string& err);
