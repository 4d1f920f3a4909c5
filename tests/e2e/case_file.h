// End-to-end cases as data: the parser of the ".cases" files (the format is
// described in tests/e2e/README.md) and the matcher of expected output with
// its placeholders.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct CaseFileSpec {
  std::string path;     // relative to the site tree
  std::string content;  // escapes decoded; @ROOT@ replaced when written
};

struct ExpectedFile {
  std::string path;
  bool absent = false;   // the file must not exist afterwards
  std::string pattern;   // expected content (with placeholders)
};

struct E2eCase {
  std::string area;  // the case file's name without ".cases"
  std::string name;
  int line = 0;
  std::string site;                       // fixture under tests/sites, or empty
  std::vector<std::string> programs = {"vellcgi-nosql", "vellcgi"};
  std::string argv0 = "@ROOT@/cgi-bin/vell.cgi";
  std::string cwd = "cgi-bin";
  // The environment in order; a value of none removes a default.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string stdin_text;
  std::vector<CaseFileSpec> files;
  std::vector<std::string> removes;
  int status = 0;
  std::optional<std::string> stdout_pattern;
  std::vector<ExpectedFile> expected_files;
  std::string pending;  // what the case waits for; empty when it must pass
  int timeout_seconds = 30;

  // The environment as NAME=value strings, later entries overriding earlier.
  std::vector<std::string> Environment() const;
};

struct CaseFile {
  std::string area;
  std::vector<E2eCase> cases;
  std::string error;  // "line N: ..." when the file cannot be read as cases
};

CaseFile ParseCaseFile(const std::string& area, const std::string& text);

// Decodes \r \n \t \0 \\ \xHH; any other backslash sequence is an error.
std::optional<std::string> DecodeEscapes(const std::string& text, std::string* error);

// Replaces every "@ROOT@" with the root directory.
std::string SubstituteRoot(const std::string& text, const std::string& root);

// Expands {{FILE:path}} placeholders with the bytes that `read_file` gives
// for the path (none: the placeholder stays and cannot match).
template <typename ReadFile>
std::string ExpandFilePlaceholders(const std::string& pattern, ReadFile read_file) {
  std::string out;
  size_t i = 0;
  for (;;) {
    size_t open = pattern.find("{{FILE:", i);
    size_t close = open == std::string::npos ? open : pattern.find("}}", open);
    if (close == std::string::npos) break;
    out.append(pattern, i, open - i);
    std::optional<std::string> bytes = read_file(pattern.substr(open + 7, close - open - 7));
    out += bytes ? *bytes : pattern.substr(open, close + 2 - open);
    i = close + 2;
  }
  out.append(pattern, i, std::string::npos);
  return out;
}

// Matches the actual bytes against a pattern in which {{*}} stands for any
// text within one line, {{...}} for any text at all and {{DATE}} for an HTTP
// date ("Sun, 06 Nov 1994 08:49:37 GMT").
bool MatchesPattern(const std::string& pattern, const std::string& actual);

// Shows bytes readably: \r, \t and other control bytes escaped, line breaks kept.
std::string ShowBytes(const std::string& bytes, size_t limit = 4000);
