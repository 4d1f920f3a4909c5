// The site a server test serves: a copy of a fixture site in a fresh tree,
// with one of the two built programs as its cgi-bin/vell.cgi, and the name
// that a test parameterised by the program carries.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../e2e/cgi_run.h"

// The built program of that name: "vellcgi" (with the SQL bridge) or
// "vellcgi-nosql".
inline const char* ProgramPath(const std::string& name) {
  return name == "vellcgi" ? VELL_PROGRAM_SQL : VELL_PROGRAM_NOSQL;
}

// "sql" or "nosql": the test name of a program parameter.
inline std::string ProgramName(const testing::TestParamInfo<const char*>& info) {
  return std::string(info.param) == "vellcgi" ? "sql" : "nosql";
}

// Copies the fixture site `fixture` (a folder of tests/sites) into the tree
// and links its cgi-bin/vell.cgi to the program `program`. Returns an error
// text, or empty.
inline std::string MakeSite(const TempTree& tree, const std::string& fixture, const std::string& program) {
  std::string error = CopyFixture(VELL_SITES_DIR "/" + fixture, tree.root, tree.root);
  if (!error.empty()) return error;
  std::error_code ec;
  std::filesystem::create_symlink(ProgramPath(program), tree.root + "/cgi-bin/vell.cgi", ec);
  return ec ? ec.message() : "";
}
